#!/usr/bin/env bash
# Builds the plug-in, vesk-render and the suite with clang 14 and LLVM's libc++,
# the compiler and standard library that macOS builds use, and runs the suite
# (the package test aside: the package is GCC's build). The fuzz targets stay
# with the asan preset: Debian's libFuzzer is built on GCC's libstdc++.
set -euo pipefail
root_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root_dir"

scripts/setup.sh --tests --libcxx
cmake --preset libcxx >/dev/null
cmake --build --preset libcxx
built=$SECONDS
ctest --preset libcxx -j "$(nproc)" "$@"
echo "libcxx: built in $built s, tested in $((SECONDS - built)) s"
