#!/usr/bin/env bash
# Builds the suite with AddressSanitizer + UndefinedBehaviorSanitizer and runs all
# of it but the package test, then builds with ThreadSanitizer what runs on several
# threads (the thread-safety and window reliability tests, vesk-render and its
# tests) and runs those tests.
# Each build compiles the framework once, with its sanitizer (docs/reliability.md);
# the first is clang's, with the coverage libFuzzer needs, so that the fuzz
# targets (scripts/fuzz.sh) come from the same build.
set -euo pipefail
root_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root_dir"

scripts/setup.sh --tests --fuzz
for preset in asan tsan; do
    start=$SECONDS
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
    built=$SECONDS
    ctest --preset "$preset" -j "$(nproc)" "$@"
    echo "sanitizers: $preset built in $((built - start)) s, tested in $((SECONDS - built)) s"
done
