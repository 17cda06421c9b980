#!/usr/bin/env bash
# Installs the Debian 12 packages Orbisona needs to build and test.
# Idempotent: when everything is installed it does nothing (no network).
# Runs apt-get directly as root, through sudo otherwise.
set -euo pipefail

packages=(
    # compilers and build tools
    g++ make cmake pkg-config ccache patch
    # JUCE 7.0.5 with the VST3 SDK and the Unity wrapper (pulls in its own -dev dependencies)
    juce-modules-source
    # audio codecs JUCE's audio formats link (FLAC, Ogg Vorbis)
    libflac-dev libvorbis-dev libogg-dev
    # JUCE's image and font libraries
    libpng-dev libjpeg-dev libfreetype-dev
    # SOFA files (libmysofa1 ships the measured KEMAR set), netCDF, FFT, linear algebra, zlib
    libmysofa-dev libmysofa1 libnetcdf-dev libfftw3-dev libeigen3-dev zlib1g-dev
    # tests and benchmarks
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    # the fuzz targets: clang with libFuzzer and its sanitizer runtimes, and
    # llvm-symbolizer for the stacks of their findings
    clang libclang-rt-14-dev llvm
    # a virtual display for tests that need one, and a font for the editor's text
    # (the hosted editor test reads its captions' pixels)
    xvfb xauth fonts-dejavu-core
    # an OSC peer for the remote-query tests (oscsend, oscdump) and ss to see the bound sockets
    liblo-tools iproute2
)

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if [[ ${#missing[@]} -eq 0 ]]; then
    echo "setup: all ${#packages[@]} packages are installed"
    exit 0
fi

if [[ $(id -u) -eq 0 ]]; then
    as_root=()
elif command -v sudo >/dev/null 2>&1; then
    as_root=(sudo)
else
    echo "setup: these packages are missing and neither root nor sudo is available: ${missing[*]}" >&2
    exit 1
fi

echo "setup: installing ${missing[*]}"
"${as_root[@]}" apt-get update
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
