#!/usr/bin/env bash
# Runs the LV2 bundle in jalv, a real LV2 host, on a JACK server of its own with
# the dummy driver (no sound card): sixteen instances at once, all processing,
# each asked for the plug-in's presets and given its Default preset, then closed
# one after another; every one must list the preset and exit cleanly; for ctest:
#
#     tests/jalv-runs.sh JACKD JACK_WAIT JALV LV2_DIR BUNDLE
set -euo pipefail

jackd=$1 jack_wait=$2 jalv=$3 lv2_dir=$4 bundle=$5
uri=urn:wendlebox:vesk-vesk-vesk
instances=16
work=$(mktemp -d)
# A server of its own name, so that two suites running at once never share one.
export JACK_DEFAULT_SERVER=vesk-tests-$$ JACK_NO_AUDIO_RESERVATION=1 LV2_PATH="$(dirname "$bundle"):$lv2_dir"

pids=()
cleanup() {
    kill "${pids[@]}" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

"$jackd" --no-realtime -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
pids+=($!)
# Bounded: a server left behind by a run that was killed can stall the query.
server_running() { timeout 5 "$jack_wait" -c 2>/dev/null | grep -qx running; }
for _ in $(seq 100); do server_running && break; sleep 0.2; done
server_running || { echo "the JACK server did not start:" >&2; cat "$work/jackd.log" >&2; exit 1; }

# jalv's console takes commands on its input and exits once the input ends;
# each input is a pipe held open here until that instance is to close.
inputs=()
for i in $(seq "$instances"); do
    mkfifo "$work/in-$i"
    # Without the other instances' pipes, so that closing one ends that input alone.
    (
        for f in "${inputs[@]}"; do exec {f}>&-; done
        exec "$jalv" -x -n "vesk-$i" "$uri" <"$work/in-$i" >"$work/jalv-$i.log" 2>&1
    ) &
    pids+=($!)
    exec {fd}>"$work/in-$i"
    inputs+=("$fd")
    echo presets >&"$fd"
    echo "preset $uri:preset1" >&"$fd"
done

# All of them process side by side for a while; then they close one by one, as
# JACK's server, asked to close many clients at once, can leave one waiting.
sleep 2
failed=0
for i in $(seq "$instances"); do
    fd=${inputs[$((i - 1))]}
    exec {fd}>&-
    pid=${pids[$i]}
    for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$pid" 2>/dev/null && kill -9 "$pid"
    log="$work/jalv-$i.log"
    if ! wait "$pid"; then
        echo "jalv instance $i failed or hung:" >&2; cat "$log" >&2; failed=1
    elif ! grep -q "$uri:preset1 (Default)" "$log" || grep -qi "error\|failed" "$log"; then
        echo "jalv instance $i did not list the Default preset cleanly:" >&2; cat "$log" >&2; failed=1
    fi
done
[ "$failed" -eq 0 ] && echo "$instances jalv instances ran the plug-in and applied its Default preset"
exit "$failed"
