#!/usr/bin/env bash
# Configures and builds Orbisona in <repo>/build (Release).
# Usage: bash scripts/build.sh [cmake targets...]   (default: everything)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

export CCACHE_BASEDIR="$root"
jobs="$(nproc 2>/dev/null || echo 2)"

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
if [[ $# -eq 0 ]]; then
    cmake --build build -j"$jobs"
else
    cmake --build build -j"$jobs" --target "$@"
fi
