#!/usr/bin/env bash
# Builds the unit tests, the hosted update-path tests (the VST3 and its host)
# and the state fuzz target's replay with ThreadSanitizer in build-tsan/ and
# runs the tests where threads meet: the processor under concurrent changes,
# the SOFA store, its loader threads, cancellable opens and resampler, the
# convolvers' kernel builds, the update path through the built VST3, and saved
# states loaded while audio plays. (The opens of the shipped files one by one,
# single-threaded and slow under the sanitizer, are left out.) The first
# report fails the test that made it. Expects the packages of setup.sh and the
# plain build's data folder (build/data), which it copies instead of running
# an instrumented sofa-kit.
#
# Usage: bash scripts/test-tsan.sh [ctest arguments, e.g. -R SofaHandler]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

export CCACHE_BASEDIR="$root"
jobs="$(nproc 2>/dev/null || echo 2)"
[[ -f build/data/.stamp ]] || bash scripts/build.sh orbisona_data

export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORBISONA_TSAN=ON -DORBISONA_BENCH=OFF \
    -DORBISONA_DATA_FROM="$root/build/data"
cmake --build build-tsan -j"$jobs" --target orbisona-tests orbisona-update-path-test orbisona-fuzz-state

tests='ProcessorConcurrency|SofaHandler|SofaLoaderThread|OpenRefuses|OpenCancel|Resample|AlertWindowLoadingError|IrConvolver|UpdatePath|Fuzz.state'
cd build-tsan
if [[ $# -eq 0 ]]; then
    set -- -R "$tests"
fi
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j"$jobs" "$@"
