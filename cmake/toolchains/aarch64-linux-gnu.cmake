# 64-bit ARM Linux, cross-built on a Debian machine with Debian's cross
# toolchain (crossbuild-essential-arm64) and its arm64 libraries (dpkg
# --add-architecture arm64); scripts/setup.sh --arm64 installs both, and
# qemu-user. Whatever the build runs of its own products (the VST3 manifest
# helper where it is on; the tests' discovery; the tests) runs under
# qemu-aarch64, whose -L names the cross toolchain's C library.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/aarch64-linux-gnu)

# pkgconf called by this name reads the arm64 libraries' .pc files only.
set(PKG_CONFIG_EXECUTABLE aarch64-linux-gnu-pkg-config CACHE FILEPATH "pkg-config for the arm64 libraries")
