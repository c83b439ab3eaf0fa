#!/usr/bin/env bash
# Fuzzes what the project reads from outside (tests/fuzz): files handed to
# vesk-render, and the plug-in's share of a saved project. Builds the fuzz
# targets in the asan preset (clang's libFuzzer with AddressSanitizer and
# UndefinedBehaviorSanitizer; after scripts/sanitizers.sh nothing is left to
# build) and runs every input that ever failed (tests/fuzz/regressions), then:
#
#     scripts/fuzz.sh --fixed      what CI runs: each target from the corpus kept in
#                                  tests/fuzz/corpus, with a fixed seed and a fixed
#                                  number of runs, so that every run starts from the
#                                  same inputs (docs/testing.md says where they still
#                                  drift apart)
#     scripts/fuzz.sh SECONDS      exploration: vesk-render's input stage for SECONDS
#                                  and the saved state for a third of it, from the kept
#                                  corpus and fresh seeds of every kind, with a seed of
#                                  the moment; inputs that reach code the kept corpus
#                                  does not are merged into tests/fuzz/corpus, to be
#                                  committed
#
# A failing input is written to build/asan/fuzz-run/ (crash-*, leak-*, oom-*, timeout-*);
# once mended, it belongs in tests/fuzz/regressions/. Memory counts as a failure, and in
# exploration so does slowness:
#
# - exploration gives an input 5 s: the slowest valid seed takes well under a second
#   under the sanitizers, so a reader that works in proportion to what a header claims,
#   or loops at the end of the file, shows as a timeout. The fixed pass gives 60 s, so
#   that a slow or busy machine never turns an input of the kept corpus into a
#   timeout; a reader that loops still ends it, through vesk-render's own limit of
#   10 s on reading a header;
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

usage() {
    echo "usage: $0 --fixed | SECONDS" >&2
    exit 2
}
[ $# -eq 1 ] || usage
case "$1" in
    --fixed) mode=fixed ;;
    *[!0-9]* | '') usage ;;
    *) mode=explore seconds=$1 ;;
esac

# The fixed pass: its seed and its runs per target (the state fuzzer's inputs are
# smaller and quicker). Changing either changes which inputs CI runs.
fixed_seed=20261218
declare -A fixed_runs=([render-input]=40000 [state]=40000)

scripts/setup.sh --tests --fuzz
cmake --preset asan >/dev/null
cmake --build --preset fuzz

bin_dir=build/asan/tests/fuzz
corpus_dir=tests/fuzz/corpus
memory=(-rss_limit_mb=224 -max_len=16384)
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=64"
run_dir=build/asan/fuzz-run

# The regressions of that kind of input once each (libFuzzer stops at the first that fails).
replay() {
    local target=$1 fuzzer=$2
    local regressions=()
    [ -d "tests/fuzz/regressions/$target" ] &&
        mapfile -t regressions < <(find "tests/fuzz/regressions/$target" -type f | sort)
    if [ ${#regressions[@]} -gt 0 ]; then
        echo "fuzz: $target: ${#regressions[@]} inputs that once failed"
        "$fuzzer" -timeout=60 "${memory[@]}" "${regressions[@]}"
    fi
}

# What the fixed pass finds goes to a folder emptied first, so that every run
# starts from the kept corpus alone. It mutates without the values the code
# compared (-use_cmp=0): those hold addresses and times, which differ from run
# to run and would steer the mutations apart. Its inputs are named by their
# content, so the digest of their names that it prints tells two runs apart.
fixed() {
    local target=$1 fuzzer=$2
    local found="$run_dir/fixed/$target"
    rm -rf "$found"
    mkdir -p "$found"
    echo "fuzz: $target: ${fixed_runs[$target]} runs from $corpus_dir/$target, seed $fixed_seed"
    "$fuzzer" -seed="$fixed_seed" -runs="${fixed_runs[$target]}" -use_cmp=0 -timeout=60 "${memory[@]}" \
        -print_final_stats=1 -artifact_prefix="$run_dir/$target-" "$found" "$corpus_dir/$target"
    echo "fuzz: $target: $(find "$found" -type f | wc -l) inputs kept, digest of their names" \
        "$(find "$found" -type f -printf '%f\n' | sort | sha256sum | cut -c1-16)"
}

explore() {
    local target=$1 fuzzer=$2 time=$3
    local found="$run_dir/corpus/$target"
    mkdir -p "$found"
    echo "fuzz: $target: exploring for $time s"
    "$fuzzer" -max_total_time="$time" -timeout=5 "${memory[@]}" -print_final_stats=1 \
        -artifact_prefix="$run_dir/$target-" "$found" "$corpus_dir/$target" "$run_dir/seeds/$target"
    echo "fuzz: $target: merging what reached new code into $corpus_dir/$target"
    "$fuzzer" -merge=1 -timeout=60 "${memory[@]}" "$corpus_dir/$target" "$found" "$run_dir/seeds/$target"
}

if [ "$mode" = explore ]; then
    rm -rf "$run_dir/seeds"
    "$bin_dir/vesk_fuzz_seeds" "$run_dir/seeds/render-input" "$run_dir/seeds/state"
fi
for target in render-input state; do
    case "$target" in
        render-input) fuzzer="$bin_dir/vesk_render_fuzzer" share=1 ;;
        state) fuzzer="$bin_dir/vesk_state_fuzzer" share=3 ;;
    esac
    mkdir -p "$corpus_dir/$target"
    replay "$target" "$fuzzer"
    if [ "$mode" = fixed ]; then
        fixed "$target" "$fuzzer"
    else
        explore "$target" "$fuzzer" "$((seconds / share))"
    fi
done
