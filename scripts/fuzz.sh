#!/usr/bin/env bash
# Fuzzes what the project reads from outside (tests/fuzz): files handed to
# vesk-render, and the plug-in's share of a saved project. Builds the fuzz
# targets in the asan preset (clang's libFuzzer with AddressSanitizer and
# UndefinedBehaviorSanitizer; after scripts/sanitizers.sh nothing is left to
# build), runs every input that ever failed, then fuzzes each target from small
# valid inputs of every kind.
#
#     scripts/fuzz.sh [SECONDS]    fuzz vesk-render's input stage for SECONDS
#                                  (default 180) and the saved state for a third of it
#
# A failing input is written to build/asan/fuzz-run/ (crash-*, leak-*, oom-*, timeout-*);
# once mended, it belongs in tests/fuzz/regressions/. Slowness and memory count as
# failures too:
#
# - an input may take 5 s: the slowest valid seed takes well under a second under the
#   sanitizers, so a reader that works in proportion to what a header claims, or
#   loops at the end of the file, shows as a timeout;
# - the process may hold 224 MB: docs/vesk-render.md bounds a render's memory by seven
#   chunks of 32768 frames of 64 float channels (56 MiB); the target reads into one of
#   them without processing it, and the reader decodes into an interleaved copy as large
#   (16 MiB in all). Its own footprint under AddressSanitizer is about 50 MB on the seeds,
#   plus the 64 MB of freed blocks AddressSanitizer keeps to catch their use (its
#   quarantine, a quarter of its default so that the limit stays tight), with a margin
#   for the decoders' state and the corpus (a 7-minute run peaked at about 100 MB). A
#   reader that sizes memory by a header's claim passes that at once.
set -euo pipefail
root_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root_dir"
seconds="${1:-180}"

scripts/setup.sh --tests --fuzz
cmake --preset asan >/dev/null
cmake --build --preset fuzz

bin_dir=build/asan/tests/fuzz
limits=(-timeout=5 -rss_limit_mb=224)
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=64"
run_dir=build/asan/fuzz-run
rm -rf "$run_dir/seeds"
"$bin_dir/vesk_fuzz_seeds" "$run_dir/seeds/render-input" "$run_dir/seeds/state"

# fuzz INPUTS FUZZER SECONDS: the regressions of that kind of input once each
# (libFuzzer stops at the first that fails), then fuzzing from its corpus and seeds.
fuzz() {
    local target=$1 fuzzer="$bin_dir/$2" time=$3
    local regressions=()
    [ -d "tests/fuzz/regressions/$target" ] &&
        mapfile -t regressions < <(find "tests/fuzz/regressions/$target" -type f | sort)
    if [ ${#regressions[@]} -gt 0 ]; then
        echo "fuzz: $target: ${#regressions[@]} inputs that once failed"
        "$fuzzer" "${limits[@]}" "${regressions[@]}"
    fi

    echo "fuzz: $target: fuzzing for $time s"
    mkdir -p "$run_dir/corpus/$target"
    "$fuzzer" -max_total_time="$time" "${limits[@]}" -max_len=16384 -print_final_stats=1 \
        -artifact_prefix="$run_dir/$target-" "$run_dir/corpus/$target" "$run_dir/seeds/$target"
}

fuzz render-input vesk_render_fuzzer "$seconds"
fuzz state vesk_state_fuzzer "$((seconds / 3))"
