#!/usr/bin/env bash
# Cross-builds the plug-in, vesk-render and the tests of the kernel, the
# processor, the bundle and vesk-render for 64-bit ARM Linux, and runs those
# tests under qemu-user (the arm64 preset; cmake/toolchains/aarch64-linux-gnu.cmake).
set -euo pipefail
root_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root_dir"

scripts/setup.sh --tests --arm64
cmake --preset arm64 >/dev/null
cmake --build --preset arm64
built=$SECONDS
ctest --preset arm64 -j "$(nproc)" "$@"
echo "arm64: built in $built s, tested in $((SECONDS - built)) s"
