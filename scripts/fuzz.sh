#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz/ and fuzzes each one for SECONDS
# (default 60), starting from its seed corpus in tests/fuzz/corpus:
#   orbisona-fuzz-state  saved states through setStateInformation
#   orbisona-fuzz-sofa   SOFA files opened through the store, in libFuzzer's
#                        fork mode: each job is a child process, so a file
#                        the store never gives up on ends as a time-out
#                        finding instead of a stuck run
# New inputs go to build-fuzz/corpus/<target>, findings (crash-*, timeout-*,
# leak-*) to build-fuzz/findings/<target>; the first finding fails the run.
# Expects the packages of setup.sh and the plain build's data folder
# (build/data, from scripts/build.sh), which the state target reads.
#
# Usage: bash scripts/fuzz.sh [SECONDS] [state|sofa]...   (0 s: build, replay the seeds)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

seconds="${1:-60}"
shift || true
targets=("$@")
[[ ${#targets[@]} -gt 0 ]] || targets=(state sofa)

export CCACHE_BASEDIR="$root"
jobs="$(nproc 2>/dev/null || echo 2)"
[[ -f build/data/.stamp ]] || bash scripts/build.sh orbisona_data

# -O1, as usual for fuzzing (through RelWithDebInfo: JUCE adds -O3 to Release
# builds): most of the speed of -O3 at a fraction of its compile time under
# the sanitizers.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" \
    -DORBISONA_FUZZ=ON -DORBISONA_ASAN=ON -DORBISONA_UBSAN=ON -DORBISONA_BENCH=OFF \
    -DORBISONA_DATA_FROM="$root/build/data"
cmake --build build-fuzz -j"$jobs" --target "${targets[@]/#/orbisona-fuzz-}"

export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1"
export LSAN_OPTIONS="suppressions=$root/scripts/sanitizer-suppressions/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

status=0
for t in "${targets[@]}"; do
    corpus="build-fuzz/corpus/$t"
    findings="build-fuzz/findings/$t"
    mkdir -p "$corpus" "$findings"
    # 0 s: the seeds only, once.
    if [[ "$seconds" -gt 0 ]]; then duration=(-max_total_time="$seconds"); else duration=(-runs=0); fi
    options=("${duration[@]}" -timeout=30 -rss_limit_mb=8192 -print_final_stats=1
             -artifact_prefix="$findings/")
    case "$t" in
        state) options+=(-max_len=4096) ;;
        # Each job a child process (see above); an abandoned read's thread
        # ends with its job.
        sofa) options+=(-fork=1 -max_len=65536) ;;
    esac
    echo "fuzz: $t for $seconds s"
    if ! "build-fuzz/tests/fuzz/orbisona-fuzz-$t" "${options[@]}" "$corpus" "tests/fuzz/corpus/$t"; then
        echo "fuzz: $t found a fault; the input is in $findings" >&2
        status=1
    fi
done
exit $status
