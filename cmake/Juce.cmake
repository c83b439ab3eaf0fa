# Brings JUCE 8.0.6 into the build, and nothing else.
#
# VESK_JUCE_DIR names a local JUCE tree. scripts/setup.sh unpacks Debian's
# source package into .deps/juce, the default; where that tree is absent (macOS,
# other Linux), the official 8.0.6 release is fetched instead. Any tree whose
# version is not exactly 8.0.6 stops the configure step.

set(VESK_JUCE_VERSION 8.0.6)
set(VESK_JUCE_DIR "${PROJECT_SOURCE_DIR}/.deps/juce" CACHE PATH "A JUCE ${VESK_JUCE_VERSION} source tree")

function(vesk_check_juce_version juce_dir)
    file(STRINGS "${juce_dir}/CMakeLists.txt" project_line REGEX "^project\\(JUCE VERSION")
    string(REGEX MATCH "[0-9]+\\.[0-9]+\\.[0-9]+" found "${project_line}")
    if(NOT found STREQUAL VESK_JUCE_VERSION)
        message(FATAL_ERROR
            "The JUCE tree in '${juce_dir}' is version '${found}'; this plug-in is built on "
            "JUCE ${VESK_JUCE_VERSION} exactly. Run scripts/setup.sh or point VESK_JUCE_DIR "
            "at a ${VESK_JUCE_VERSION} tree.")
    endif()
endfunction()

if(EXISTS "${VESK_JUCE_DIR}/CMakeLists.txt")
    vesk_check_juce_version("${VESK_JUCE_DIR}")
    add_subdirectory("${VESK_JUCE_DIR}" "${PROJECT_BINARY_DIR}/juce" EXCLUDE_FROM_ALL)
else()
    message(STATUS "No JUCE tree in '${VESK_JUCE_DIR}': fetching the JUCE ${VESK_JUCE_VERSION} release")
    include(FetchContent)
    FetchContent_Declare(juce
        GIT_REPOSITORY https://github.com/juce-framework/JUCE.git
        GIT_TAG ${VESK_JUCE_VERSION}
        GIT_SHALLOW TRUE)
    FetchContent_GetProperties(juce)
    if(NOT juce_POPULATED)
        FetchContent_Populate(juce)
    endif()
    vesk_check_juce_version("${juce_SOURCE_DIR}")
    add_subdirectory("${juce_SOURCE_DIR}" "${juce_BINARY_DIR}" EXCLUDE_FROM_ALL)
endif()
