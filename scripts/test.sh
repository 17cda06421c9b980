#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test (ctest) under
# a virtual X display.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/setup.sh
bash scripts/build.sh

jobs="$(nproc 2>/dev/null || echo 2)"
cd build
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j"$jobs"
