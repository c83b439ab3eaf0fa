#!/usr/bin/env bash
# Builds the plug-in and vesk-render in Release, and nothing else, installs
# "Vesk Vesk Vesk.vst3" and "Vesk Vesk Vesk.lv2" where hosts look for them, and
# renders a short demonstration through the effect to build/plugin/vesk-demo.wav.
set -euo pipefail
root_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root_dir"

scripts/setup.sh
cmake --preset plugin >/dev/null
cmake --build --preset plugin

# Each format's bundle into the folder where hosts look for that format.
install_bundle() {
    local bundle=$1 target_dir=$2
    mkdir -p "$target_dir"
    rm -rf "${target_dir:?}/$(basename "$bundle")"
    cp -R "$bundle" "$target_dir/"
    echo "Installed $target_dir/$(basename "$bundle")"
}

case "$(uname -s)" in
    Darwin) vst3_dir="$HOME/Library/Audio/Plug-Ins/VST3" lv2_dir="$HOME/Library/Audio/Plug-Ins/LV2" ;;
    *) vst3_dir="$HOME/.vst3" lv2_dir="$HOME/.lv2" ;;
esac
artefacts=build/plugin/VeskVeskVesk_artefacts/Release
install_bundle "$artefacts/VST3/Vesk Vesk Vesk.vst3" "$vst3_dir"
install_bundle "$artefacts/LV2/Vesk Vesk Vesk.lv2" "$lv2_dir"

# Something to listen to straight away: the built-in demonstration through the effect.
build/plugin/vesk-render --demo build/plugin/vesk-demo.wav
