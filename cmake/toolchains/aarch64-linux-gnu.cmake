# 64-bit ARM Linux, cross-built on a Debian machine with Debian's cross
# toolchain (crossbuild-essential-arm64) and its arm64 libraries (dpkg
# --add-architecture arm64); scripts/setup.sh --arm64 installs both, and
# qemu-user. Whatever the build runs of its own products (the VST3 manifest
# helper, which loads the bundle; the tests' discovery; the tests) runs under
# qemu-aarch64.
#
# At run time everything comes from the arm64 packages, as on an arm64 Debian
# machine: "-L /" takes the dynamic loader of libc6:arm64. The cross
# toolchain's own copy of the C library (/usr/aarch64-linux-gnu) is for linking
# only: Debian updates it on its own schedule, and its loader with the other
# version's libc.so.6 hangs the first thread a program starts.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /)

# pkgconf called by this name reads the arm64 libraries' .pc files only.
set(PKG_CONFIG_EXECUTABLE aarch64-linux-gnu-pkg-config CACHE FILEPATH "pkg-config for the arm64 libraries")
