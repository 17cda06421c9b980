#!/usr/bin/env bash
# Installs the built plug-ins (building them first if needed).
#
#   bash scripts/install.sh                  VST3 into ~/.vst3, renderer into ~/.local/bin,
#                                            Unity folder into build/unity/Orbisona
#   bash scripts/install.sh --prefix DIR     VST3 into DIR/lib/vst3, renderer into DIR/bin,
#                                            Unity folder into DIR/share/orbisona/unity/Orbisona
#
# The Unity folder holds audioplugin_Orbisona.so, its orbisona_plugin_data folder
# and the C# script; copy the whole folder under Assets/Plugins of a Unity project.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

prefix=""
while [[ $# -gt 0 ]]; do
    case "$1" in
        --prefix) prefix="${2:?--prefix needs a folder}"; shift 2 ;;
        --prefix=*) prefix="${1#--prefix=}"; shift ;;
        -h|--help) sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "install: unknown argument $1 (see --help)" >&2; exit 2 ;;
    esac
done

if [[ -n "$prefix" ]]; then
    prefix="$(mkdir -p "$prefix" && cd "$prefix" && pwd)"
    vst3_dir="$prefix/lib/vst3"
    bin_dir="$prefix/bin"
    unity_dir="$prefix/share/orbisona/unity/Orbisona"
else
    vst3_dir="$HOME/.vst3"
    bin_dir="$HOME/.local/bin"
    unity_dir="$root/build/unity/Orbisona"
fi

bash scripts/build.sh Orbisona_VST3 Orbisona_Unity orbisona-render

artefacts="$root/build/Orbisona_artefacts/Release"

# VST3: the whole bundle (module and its Resources data folder).
mkdir -p "$vst3_dir"
rm -rf "$vst3_dir/Orbisona.vst3"
cp -R "$artefacts/VST3/Orbisona.vst3" "$vst3_dir/"

# Renderer.
mkdir -p "$bin_dir"
install -m 755 build/tools/orbisona-render/orbisona-render "$bin_dir/orbisona-render"

# Unity: module, data folder and C# script in one folder.
rm -rf "$unity_dir"
mkdir -p "$unity_dir"
cp "$artefacts/Unity/audioplugin_Orbisona.so" "$unity_dir/"
cp -R "$artefacts/Unity/orbisona_plugin_data" "$unity_dir/"
cp "$artefacts/Unity/audioplugin_Orbisona_UnityScript.cs" "$unity_dir/"

echo "VST3 plug-in:   $vst3_dir/Orbisona.vst3"
echo "Renderer:       $bin_dir/orbisona-render"
echo "Unity plug-in:  $unity_dir  (copy this folder under Assets/Plugins)"
