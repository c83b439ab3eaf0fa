# libsndfile, through which vesk-render reads and writes its audio files and
# its tests and the fuzz seeds make theirs: Debian's build of it (libsndfile1-dev),
# found through pkg-config, as vesk::sndfile for every target that uses it.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile>=1.1)
add_library(vesk::sndfile ALIAS PkgConfig::SNDFILE)
