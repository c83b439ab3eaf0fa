#!/usr/bin/env bash
# Times vesk-render beside SoX running the TAP Stereo Echo (a LADSPA plug-in) over
# the same two minutes of stereo noise, end to end: each program reads the file,
# processes it and writes the result. SoX copying the file alone shows what reading
# and writing cost by themselves.
#
#     bench/compare.sh [--runs] [RUNS]    each command runs RUNS times (default 5),
#                                         the four in turn, and the fastest run counts
#     VESK_RENDER=path bench/compare.sh   times that vesk-render instead of
#                                         build/release's, which is built when absent
#
# Prints the machine, SoX's version and a Markdown table for docs/performance.md.
set -euo pipefail
root_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

if [ "${1:-}" = --runs ]; then shift; fi
runs="${1:-5}"
if [ $# -gt 1 ] || ! [[ $runs =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: $0 [--runs] [RUNS]" >&2
    exit 2
fi

# The table's figures take a decimal point whatever the user's locale (awk follows it).
export LC_ALL=C

# Debian's tap-plugins installs into /usr/lib/ladspa, but Debian's SoX looks only in
# the multiarch folder unless told where else to look.
export LADSPA_PATH=/usr/lib/ladspa
if ! command -v sox >/dev/null || [ ! -f "$LADSPA_PATH/tap_echo.so" ]; then
    echo "compare: SoX or the TAP plug-ins are missing; run scripts/setup.sh --tests" >&2
    exit 1
fi

render="${VESK_RENDER:-$root_dir/build/release/vesk-render}"
if [ -z "${VESK_RENDER:-}" ] && [ ! -x "$render" ]; then
    (cd "$root_dir" && cmake --preset release >/dev/null && cmake --build --preset release --target vesk-render)
fi
if [ ! -x "$render" ]; then
    echo "compare: no vesk-render at $render" >&2
    exit 1
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Two minutes, so that starting a program is lost in the time spent on the audio.
# -R seeds the noise alike on every run, one whitenoise per channel gives the sides
# different noise (a single one repeats on both), and peaks of 0.25 leave the TAP
# echo's feedback room below full scale, past which SoX would clip.
sox -R -n -r 48000 -c 2 -b 32 -e floating-point "$tmp/in.wav" synth 120 whitenoise whitenoise vol 0.25

# The table's ratios take the first command as the copy and the second as SoX + TAP.
labels=(
    "sox: copy"
    "sox: TAP Stereo Echo"
    "vesk-render: initial settings"
    "vesk-render: most expensive settings"
    "vesk-render: initial settings, one thread"
)
# run N: the Nth command, every one writing 32-bit float WAV (SoX keeps the input's
# encoding). TAP: 500 ms and 50 % feedback on each side, echoes and dry signal at
# 0 dB, no cross feed, Haas effect or swap. The most expensive settings are the
# window's: 16 taps with decay 0.95 on every voice, pitch +12 / -12 / +7. The last
# runs the three voices on one thread, as on a machine with one core.
run() {
    local in="$tmp/in.wav" out="$tmp/out-$1.wav"
    case $1 in
        0) sox "$in" "$out" ;;
        1) sox "$in" "$out" ladspa tap_echo tap_stereo_echo 500 50 500 50 0 0 0 0 0 0 ;;
        2) "$render" "$in" "$out" --tail 0 ;;
        3) "$render" "$in" "$out" --tail 0 --repeats 16,16,16 --decay 0.95,0.95,0.95 --pitch 12,-12,7 ;;
        4) "$render" "$in" "$out" --tail 0 --threads 1 ;;
    esac
}

# In turn rather than one command's runs in a row, so that a busy spell on a shared
# machine slows every command alike instead of one.
fastest=()
for ((round = 1; round <= runs; round++)); do
    for i in "${!labels[@]}"; do
        start=${EPOCHREALTIME//[!0-9]/}
        run "$i" >/dev/null || { echo "compare: ${labels[i]} failed" >&2; exit 1; }
        took=$((${EPOCHREALTIME//[!0-9]/} - start))
        if [ -z "${fastest[i]:-}" ] || [ "$took" -lt "${fastest[i]}" ]; then fastest[i]=$took; fi
    done
done

echo "Machine: $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1), $(nproc) cores"
echo "SoX: $(sox --version | sed 's/^.*SoX //')"
echo
for i in "${!labels[@]}"; do
    printf '%s\t%s\n' "${labels[i]}" "${fastest[i]}"
done | awk -F '\t' -v runs="$runs" '
    { label[NR] = $1; seconds[NR] = $2 / 1e6 }
    END {
        printf "| command | fastest of %d runs | vs sox + TAP | vs sox copy |\n", runs
        print "| --- | ---: | ---: | ---: |"
        for (i = 1; i <= NR; i++)
            printf "| %s | %.3f s | %.2fx | %.2fx |\n", label[i], seconds[i], seconds[i] / seconds[2], seconds[i] / seconds[1]
    }'
