#!/usr/bin/env bash
# Builds and tests the plug-in on the other toolchains, one preset each:
#
#     scripts/portability.sh            both
#     scripts/portability.sh libcxx     clang 14 with LLVM's libc++, the compiler and
#                                       standard library that macOS builds use: the
#                                       plug-in, vesk-render and the whole suite but
#                                       the package test (the package is GCC's build)
#     scripts/portability.sh arm64      a cross-build for 64-bit ARM Linux: the plug-in,
#                                       vesk-render and the tests of the kernel, the
#                                       processor, the bundle and vesk-render, run
#                                       under qemu-user
#
# Each installs what it needs first (scripts/setup.sh --libcxx, --arm64). The fuzz
# targets stay with the asan preset: Debian's libFuzzer is built on GCC's libstdc++.
set -euo pipefail
root_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root_dir"

presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(libcxx arm64)
for preset in "${presets[@]}"; do
    case "$preset" in
        libcxx | arm64) ;;
        *)
            echo "usage: $0 [libcxx] [arm64]" >&2
            exit 2
            ;;
    esac
done

for preset in "${presets[@]}"; do
    start=$SECONDS
    scripts/setup.sh --tests "--$preset"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
    built=$SECONDS
    ctest --preset "$preset" -j "$(nproc)"
    echo "portability: $preset set up and built in $((built - start)) s, tested in $((SECONDS - built)) s"
done
