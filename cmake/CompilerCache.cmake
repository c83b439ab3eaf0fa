# Compiles through Debian's ccache where it is installed (scripts/setup.sh
# installs it), so that a second build folder, a fresh clone or a rebuild
# after switching branches compiles only what changed.
#
# The cache is the user's own (ccache's default folder), shared by every clone
# on the machine. Paths inside the clone are hashed relative to the build
# folder (base_dir) and the build folder itself is left out (hash_dir), so a
# clone in another folder finds what this one compiled; the compiler still gets
# relative paths, so what it writes does not depend on the clone's place. The
# precompiled headers of the tests need the sloppiness ccache documents for
# them: their own macros and time stamps, and a header newer than the compile.
option(VESK_CCACHE "Compile through ccache where it is installed" ON)
find_program(VESK_CCACHE_PROGRAM ccache)

if(VESK_CCACHE AND VESK_CCACHE_PROGRAM)
    set(VESK_COMPILER_LAUNCHER
        "${CMAKE_COMMAND}" -E env
        "CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}"
        CCACHE_NOHASHDIR=1
        CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
        "${VESK_CCACHE_PROGRAM}")
    set(CMAKE_C_COMPILER_LAUNCHER ${VESK_COMPILER_LAUNCHER})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${VESK_COMPILER_LAUNCHER})
endif()
