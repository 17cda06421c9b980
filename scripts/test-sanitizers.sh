#!/usr/bin/env bash
# Builds every test with AddressSanitizer and UndefinedBehaviorSanitizer in
# build-san/ and runs them all; the first finding stops the test that made
# it. Expects the packages of setup.sh.
#
# LeakSanitizer checks every test process at its exit, modules it unloaded
# included; LEAKS=0 turns it off. What it reports inside a dependency that
# the project cannot mend is listed, with the fault, in
# scripts/sanitizer-suppressions/lsan.supp.
#
# Usage: bash scripts/test-sanitizers.sh [ctest arguments, e.g. -R Vst3]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

export CCACHE_BASEDIR="$root"
jobs="$(nproc 2>/dev/null || echo 2)"
leaks="${LEAKS:-1}"

export ASAN_OPTIONS="halt_on_error=1:detect_leaks=$leaks"
export LSAN_OPTIONS="suppressions=$root/scripts/sanitizer-suppressions/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

# -O1 (through RelWithDebInfo: JUCE adds -O3 to Release builds): with
# UndefinedBehaviorSanitizer, -O3 compiles JUCE's large units several times
# slower, for little speed of the instrumented code.
cmake -S . -B build-san -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" \
    -DORBISONA_ASAN=ON -DORBISONA_UBSAN=ON -DORBISONA_BENCH=OFF
cmake --build build-san -j"$jobs"

cd build-san
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j"$jobs" "$@"
