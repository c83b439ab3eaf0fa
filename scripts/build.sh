#!/usr/bin/env bash
# Builds the plug-in and vesk-render in Release, and nothing else, installs
# "Vesk Vesk Vesk.vst3" where hosts look for it, and renders a short
# demonstration through the effect to build/plugin/vesk-demo.wav.
set -euo pipefail
root_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root_dir"

scripts/setup.sh
cmake --preset plugin >/dev/null
cmake --build --preset plugin

bundle=$(find build/plugin/VeskVeskVesk_artefacts -maxdepth 3 -name 'Vesk Vesk Vesk.vst3' -type d | head -n 1)
case "$(uname -s)" in
    Darwin) vst3_dir="$HOME/Library/Audio/Plug-Ins/VST3" ;;
    *) vst3_dir="$HOME/.vst3" ;;
esac
mkdir -p "$vst3_dir"
rm -rf "$vst3_dir/Vesk Vesk Vesk.vst3"
cp -R "$bundle" "$vst3_dir/"
echo "Installed $vst3_dir/Vesk Vesk Vesk.vst3"

# Something to listen to straight away: the built-in demonstration through the effect.
build/plugin/vesk-render --demo build/plugin/vesk-demo.wav
