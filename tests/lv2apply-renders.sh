#!/usr/bin/env bash
# Renders a file through the LV2 bundle in lilv's command-line host, which gives
# the plug-in no features and leaves its atom ports unconnected, and checks that
# the samples are vesk-render's own, bit for bit; for ctest:
#
#     tests/lv2apply-renders.sh LV2APPLY VESK_RENDER SOX LV2_DIR BUNDLE
set -euo pipefail

lv2apply=$1 render=$2 sox=$3 lv2_dir=$4 bundle=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Material of its own: the demonstration, whatever it holds, is a float WAV.
"$render" --demo "$work/in.wav" >/dev/null
"$render" "$work/in.wav" "$work/render.wav" --tail 0 >/dev/null

LV2_PATH="$(dirname "$bundle"):$lv2_dir" "$lv2apply" -i "$work/in.wav" -o "$work/lv2apply.wav" \
    urn:wendlebox:vesk-vesk-vesk

# The samples alone, as raw floats: the two files' headers differ.
"$sox" "$work/render.wav" -t f32 "$work/render.raw"
"$sox" "$work/lv2apply.wav" -t f32 "$work/lv2apply.raw"
[ -s "$work/render.raw" ] || { echo "vesk-render wrote no samples" >&2; exit 1; }
cmp "$work/render.raw" "$work/lv2apply.raw"
echo "lv2apply renders what vesk-render does, $(stat -c %s "$work/render.raw") bytes"
