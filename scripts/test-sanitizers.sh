#!/usr/bin/env bash
# Builds every test with AddressSanitizer and UndefinedBehaviorSanitizer in
# build-san/ and runs them all; the first finding stops the test that made
# it. Expects the packages of setup.sh.
#
# Leak checking is off: the FFT plans that the convolvers share (and FFTW's
# own planner memory) are kept for the life of the process and are not freed
# when the plug-in module is unloaded, which LeakSanitizer reports at the exit
# of every host that unloads it. Pass LEAKS=1 to check for leaks anyway.
#
# Usage: bash scripts/test-sanitizers.sh [ctest arguments, e.g. -R Vst3]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

export CCACHE_BASEDIR="$root"
jobs="$(nproc 2>/dev/null || echo 2)"
leaks="${LEAKS:-0}"

export ASAN_OPTIONS="halt_on_error=1:detect_leaks=$leaks"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

cmake -S . -B build-san -DCMAKE_BUILD_TYPE=Release -DORBISONA_ASAN=ON -DORBISONA_UBSAN=ON -DORBISONA_BENCH=OFF
cmake --build build-san -j"$jobs"

cd build-san
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j"$jobs" "$@"
