#!/usr/bin/env bash
# Times vesk-render beside SoX running the TAP Stereo Echo (a LADSPA plug-in) over
# the same stereo noise, end to end: each program reads the file, processes it and
# writes the result. SoX copying the file alone shows what reading and writing cost
# by themselves.
#
#     bench/compare.sh [--cores LIST] [--seconds S] [--runs] [RUNS]
#         RUNS         rounds (default 5): every command once a round, in turn
#         --cores      every command under taskset -c LIST (0,1: two cores)
#         --seconds    the input's length (default 120)
#     VESK_RENDER=path bench/compare.sh   times that vesk-render instead of
#                                         build/release's, which is built when absent
#
# For each command it prints the median over the rounds of its wall time, of its
# CPU time (user + system, all its threads) and of its peak resident memory, and
# the median of its wall time's ratio to SoX + TAP's and to SoX's copy taken round
# by round: the commands of one round run one right after the other, so a
# ratio holds while the machine's speed drifts. Prints the machine, SoX's
# version and a Markdown table for docs/performance.md.
set -euo pipefail
root_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

usage() {
    echo "usage: $0 [--cores LIST] [--seconds S] [--runs] [RUNS]" >&2
    exit 2
}
runs=5
cores=""
seconds=120
while [ $# -gt 0 ]; do
    case "$1" in
        --cores) [[ ${2:-} =~ ^[0-9]+([-,][0-9]+)*$ ]] || usage; cores=$2; shift 2 ;;
        --seconds) [[ ${2:-} =~ ^[1-9][0-9]*$ ]] || usage; seconds=$2; shift 2 ;;
        --runs) shift ;;
        *) [[ $1 =~ ^[1-9][0-9]*$ ]] && [ $# -eq 1 ] || usage; runs=$1; shift ;;
    esac
done

# The table's figures take a decimal point whatever the user's locale (awk follows it).
export LC_ALL=C

# Debian's tap-plugins installs into /usr/lib/ladspa, but Debian's SoX looks only in
# the multiarch folder unless told where else to look.
export LADSPA_PATH=/usr/lib/ladspa
if ! command -v sox >/dev/null || [ ! -f "$LADSPA_PATH/tap_echo.so" ]; then
    echo "compare: SoX or the TAP plug-ins are missing; run scripts/setup.sh --tests" >&2
    exit 1
fi
# GNU time gives each run's peak memory (Debian's package "time").
if [ ! -x /usr/bin/time ]; then
    echo "compare: /usr/bin/time is missing; apt-get install time" >&2
    exit 1
fi
# Held to those cores from here on, this shell and every command it starts.
if [ -n "$cores" ]; then
    command -v taskset >/dev/null || { echo "compare: --cores needs taskset (util-linux)" >&2; exit 1; }
    taskset -pc "$cores" $$ >/dev/null || { echo "compare: cannot hold it to cores $cores" >&2; exit 1; }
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

# Two minutes by default, so that starting a program is lost in the time spent on
# the audio. -R seeds the noise alike on every run, one whitenoise per channel gives
# the sides different noise (a single one repeats on both), and peaks of 0.25 leave
# the TAP echo's feedback room below full scale, past which SoX would clip.
sox -R -n -r 48000 -c 2 -b 32 -e floating-point "$tmp/in.wav" synth "$seconds" whitenoise whitenoise vol 0.25

# The table's ratios take the first command as the copy and the second as SoX + TAP.
labels=(
    "sox: copy"
    "sox: TAP Stereo Echo"
    "vesk-render: initial settings"
    "vesk-render: most expensive settings"
    "vesk-render: initial settings, one voice thread"
    "vesk-render: initial settings, three voice threads"
)
# pick N: the Nth command, into the array cmd, every one writing 32-bit float WAV
# (SoX keeps the input's encoding, and float is vesk-render's first depth for WAV).
# TAP: 500 ms and 50 % feedback on each side, echoes and dry signal at 0 dB, no
# cross feed, Haas effect or swap. The most expensive settings are the window's: 16
# taps with decay 0.95 on every voice, pitch +12 / -12 / +7. The last two set the
# voice threads that the others leave to the default (one per core the process may
# run on, up to three): one, as on a machine with one core, and three, one per
# voice.
pick() {
    local in="$tmp/in.wav" out="$tmp/out-$1.wav"
    case $1 in
        0) cmd=(sox "$in" "$out") ;;
        1) cmd=(sox "$in" "$out" ladspa tap_echo tap_stereo_echo 500 50 500 50 0 0 0 0 0 0) ;;
        2) cmd=("$render" "$in" "$out" --tail 0) ;;
        3) cmd=("$render" "$in" "$out" --tail 0 --repeats 16,16,16 --decay 0.95,0.95,0.95 --pitch 12,-12,7) ;;
        4) cmd=("$render" "$in" "$out" --tail 0 --threads 1) ;;
        5) cmd=("$render" "$in" "$out" --tail 0 --threads 3) ;;
    esac
}

# Sets cpu_now to the CPU time, in microseconds, that the finished children of this
# shell have taken (user + system, every thread): the builtin times' second line,
# which times gives only when run in this shell itself, not in a subshell.
children_cpu() {
    times >"$tmp/times"
    cpu_now=$(awk 'NR == 2 {
        total = 0
        for (i = 1; i <= 2; i++) { sub(/s$/, "", $i); split($i, part, "m"); total += part[1] * 60 + part[2] }
        printf "%d\n", total * 1e6 + 0.5
    }' "$tmp/times")
}

# In turn rather than one command's runs in a row, so that a busy spell on a shared
# machine slows every command alike instead of one. A first round, not counted,
# brings the programs and the input into memory. GNU time reads each run's peak
# memory; it is in every command's figures alike (about a millisecond).
: >"$tmp/runs.tsv"
for ((round = 0; round <= runs; round++)); do
    for i in "${!labels[@]}"; do
        pick "$i"
        children_cpu
        cpu_before=$cpu_now
        start=${EPOCHREALTIME//[!0-9]/}
        /usr/bin/time -f %M -o "$tmp/peak" "${cmd[@]}" >/dev/null 2>"$tmp/err" ||
            { cat "$tmp/err" >&2; echo "compare: ${labels[i]} failed" >&2; exit 1; }
        took=$((${EPOCHREALTIME//[!0-9]/} - start))
        children_cpu
        cpu=$((cpu_now - cpu_before))
        if [ "$round" -gt 0 ]; then
            printf '%d\t%d\t%d\t%d\t%d\n' "$round" "$i" "$took" "$cpu" "$(tail -n 1 "$tmp/peak")" >>"$tmp/runs.tsv"
        fi
    done
done

where="$(nproc) cores"
if [ -n "$cores" ]; then where="held to cores $cores of $(grep -c '^processor' /proc/cpuinfo)"; fi
echo "Machine: $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1), $where; load average $(cut -d ' ' -f 1 /proc/loadavg) at the end"
echo "SoX: $(sox --version | sed 's/^.*SoX //')"
echo "Input: $seconds s of stereo noise, 48 kHz, 32-bit float WAV"
echo

for i in "${!labels[@]}"; do printf '%d\t%s\n' "$i" "${labels[i]}"; done >"$tmp/labels.tsv"
awk -F '\t' -v runs="$runs" '
    function median(list, n,    sorted, i, j, t) {
        for (i = 1; i <= n; i++) sorted[i] = list[i]
        for (i = 2; i <= n; i++)
            for (j = i; j > 1 && sorted[j - 1] > sorted[j]; j--) { t = sorted[j]; sorted[j] = sorted[j - 1]; sorted[j - 1] = t }
        return n % 2 ? sorted[(n + 1) / 2] : (sorted[n / 2] + sorted[n / 2 + 1]) / 2
    }
    FILENAME ~ /labels/ { label[$1] = $2; count = $1 + 1; next }
    { wall[$1, $2] = $3; cpu[$1, $2] = $4; peak[$1, $2] = $5 }
    END {
        printf "| command | wall, median of %d | vs sox + TAP | vs sox copy | CPU (user + sys) | peak memory |\n", runs
        print "| --- | ---: | ---: | ---: | ---: | ---: |"
        for (i = 0; i < count; i++) {
            for (r = 1; r <= runs; r++) {
                w[r] = wall[r, i] / 1e6; c[r] = cpu[r, i] / 1e6; p[r] = peak[r, i] / 1024
                tap[r] = wall[r, i] / wall[r, 1]; copy[r] = wall[r, i] / wall[r, 0]
            }
            printf "| %s | %.3f s | %.2fx | %.2fx | %.3f s | %.1f MiB |\n", label[i], median(w, runs),
                median(tap, runs), median(copy, runs), median(c, runs), median(p, runs)
        }
    }' "$tmp/labels.tsv" "$tmp/runs.tsv"
