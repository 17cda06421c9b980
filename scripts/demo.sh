#!/usr/bin/env bash
# Installs what is needed, builds the VST3 and Unity plug-ins and the renderer,
# and renders a demo: a burst of noise circling the head once at 1 m.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/setup.sh
bash scripts/build.sh Orbisona_VST3 Orbisona_Unity orbisona-render

mkdir -p build/demo
out="$root/build/demo/orbisona-circle.wav"
build/tools/orbisona-render/orbisona-render \
    --seconds 8 --tail 1 --realtime \
    --set Distance=1 --sweep Azimuth=-180:180 \
    -o "$out" >/dev/null

echo
echo "VST3 plug-in:  $root/build/Orbisona_artefacts/Release/VST3/Orbisona.vst3"
echo "Unity plug-in: $root/build/Orbisona_artefacts/Release/Unity/audioplugin_Orbisona.so"
echo "Demo render (listen on headphones):"
echo "$out"
