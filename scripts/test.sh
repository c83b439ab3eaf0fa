#!/usr/bin/env bash
# Builds everything in Release (plug-in, vesk-render, tests, benchmarks) and runs
# the whole test suite, the test of the Debian package included, and the plug-in
# validators where VESK_VALIDATORS_DIR names their folder (else their tests report
# a skip).
set -euo pipefail
root_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root_dir"

validators=()
if [ -n "${VESK_VALIDATORS_DIR:-}" ]; then validators=("-DVESK_VALIDATORS_DIR=$VESK_VALIDATORS_DIR"); fi

scripts/setup.sh --tests
cmake --preset release "${validators[@]}" >/dev/null
cmake --build --preset release
built=$SECONDS
ctest --preset release -j "$(nproc)" "$@"
echo "test: built in $built s, tested in $((SECONDS - built)) s"
