#!/usr/bin/env bash
# Builds everything in Release (plug-in, vesk-render, tests, benchmarks) and runs
# the whole test suite, the test of the Debian package included.
set -euo pipefail
root_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root_dir"

scripts/setup.sh --tests
cmake --preset release >/dev/null
cmake --build --preset release
built=$SECONDS
ctest --preset release -j "$(nproc)" "$@"
echo "test: built in $built s, tested in $((SECONDS - built)) s"
