# libsndfile, which vesk-render and its tests read and write audio files with:
# Debian's libsndfile1-dev, Homebrew's libsndfile, or any install pkg-config finds.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET GLOBAL sndfile>=1.1)
