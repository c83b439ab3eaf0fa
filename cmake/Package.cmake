# What `cmake --install` puts where, and the Debian package that CPack builds
# from the same rules (scripts/package.sh).
#
#     lib/vst3/Vesk Vesk Vesk.vst3       the plug-in as VST3 and as LV2, where Linux
#     lib/lv2/Vesk Vesk Vesk.lv2         hosts look for each format
#     bin/vesk-render                    the command-line renderer
#     share/man/man1/vesk-render.1.gz    its manual page
#     share/doc/vesk-vesk-vesk/          README, licence, docs, Debian's copyright and changelog
#
# The framework's own install rules (its CMake package, its helper programs)
# stay out: its tree is added EXCLUDE_FROM_ALL. Every rule here belongs to the
# component "vesk", which is all that CPack packs.

set(VESK_DOC_DIR share/doc/vesk-vesk-vesk)
set(VESK_PACKAGE_FILES "${PROJECT_BINARY_DIR}/package-files")

install(DIRECTORY "${VESK_VST3_BUNDLE}" DESTINATION lib/vst3 USE_SOURCE_PERMISSIONS COMPONENT vesk)
install(DIRECTORY "${VESK_LV2_BUNDLE}" DESTINATION lib/lv2 USE_SOURCE_PERMISSIONS COMPONENT vesk)
# CMake strips what install(TARGETS) installs, when asked to (cmake --install
# --strip, CPack): the bundles are folders, so their binaries are stripped here.
install(CODE "set(vesk_strip \"${CMAKE_STRIP}\")" COMPONENT vesk)
install(CODE [[
    if(CMAKE_INSTALL_DO_STRIP AND vesk_strip)
        file(GLOB_RECURSE binaries "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/vst3/*.so"
                                   "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/lv2/*.so")
        foreach(binary IN LISTS binaries)
            execute_process(COMMAND "${vesk_strip}" "${binary}" COMMAND_ERROR_IS_FATAL ANY)
        endforeach()
    endif()
]] COMPONENT vesk)
install(TARGETS vesk-render RUNTIME DESTINATION bin COMPONENT vesk)
install(FILES README.md LICENSE DESTINATION ${VESK_DOC_DIR} COMPONENT vesk)
install(DIRECTORY docs/ DESTINATION ${VESK_DOC_DIR}/docs COMPONENT vesk
        FILES_MATCHING PATTERN "*.md" PATTERN "*.png")

# Debian keeps manual pages and changelogs compressed, without a time stamp in
# the compressed file, so that the same sources give the same package.
function(vesk_add_compressed_file source compressed)
    find_program(VESK_GZIP gzip REQUIRED)
    add_custom_command(OUTPUT "${compressed}"
        COMMAND "${VESK_GZIP}" -9 -n -c "${source}" > "${compressed}"
        DEPENDS "${source}"
        VERBATIM)
    get_filename_component(name "${compressed}" NAME)
    add_custom_target(vesk_compress_${name} ALL DEPENDS "${compressed}")
endfunction()

# The copyright file in Debian's format: the project's own licence and every
# licence of the code compiled into the binaries, with the full text of the
# AGPL (which Debian systems do not carry) taken from LICENSE.
function(vesk_write_debian_copyright output)
    file(READ LICENSE licence)
    string(FIND "${licence}" "GNU AFFERO GENERAL PUBLIC LICENSE" start)
    string(SUBSTRING "${licence}" ${start} -1 text)
    string(REGEX REPLACE "[ \t]*\n" "\n " text "${text}")
    string(REGEX REPLACE "\n \n" "\n .\n" text "${text}")
    string(REGEX REPLACE "\n \n" "\n .\n" text "${text}")
    string(REGEX REPLACE "[\n .]+$" "" text "${text}")
    set(VESK_AGPL_TEXT " ${text}")
    configure_file(packaging/debian/copyright.in "${output}" @ONLY)
endfunction()

if(UNIX AND NOT APPLE)
    vesk_add_compressed_file("${PROJECT_SOURCE_DIR}/docs/vesk-render.1" "${VESK_PACKAGE_FILES}/vesk-render.1.gz")
    vesk_add_compressed_file("${PROJECT_SOURCE_DIR}/packaging/debian/changelog" "${VESK_PACKAGE_FILES}/changelog.gz")
    vesk_write_debian_copyright("${VESK_PACKAGE_FILES}/copyright")

    install(FILES "${VESK_PACKAGE_FILES}/vesk-render.1.gz" DESTINATION share/man/man1 COMPONENT vesk)
    install(FILES "${VESK_PACKAGE_FILES}/changelog.gz" "${VESK_PACKAGE_FILES}/copyright"
            DESTINATION ${VESK_DOC_DIR} COMPONENT vesk)
else()
    install(FILES docs/vesk-render.1 DESTINATION share/man/man1 COMPONENT vesk)
endif()

# The Debian package: vesk-vesk-vesk_1.0.0_amd64.deb, its dependencies worked
# out from the binaries by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vesk-vesk-vesk)
set(CPACK_PACKAGE_VENDOR Wendlebox)
set(CPACK_PACKAGE_CONTACT "Wendlebox <packages@wendlebox.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};vesk;/")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "three-voice stereo echo plug-in (VST3, LV2)")
set(CPACK_PACKAGE_DESCRIPTION "Vesk Vesk Vesk runs audio through a chain of three echo voices. Each voice
records into a half-second stereo line, adds up to sixteen evenly spaced taps
that fade geometrically, reads the line back with a head transposed by up to
an octave either way, blends the result with the dry signal and soft-clips
it. Ten knobs set the taps, their decay and the transposition of each voice,
and the mix.
.
This package holds the plug-in in the VST3 and LV2 formats, each installed
where Linux hosts look for it, and vesk-render, a command-line tool that runs
the plug-in's own processor over WAV, AIFF, FLAC and Ogg Vorbis files.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
