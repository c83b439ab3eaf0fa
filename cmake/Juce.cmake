# Brings JUCE 8.0.6 into the build, and nothing else.
#
# VESK_JUCE_DIR names a local JUCE tree. scripts/setup.sh unpacks Debian's
# source package, or the tree given with --juce, into .deps/juce, the default;
# where that tree is absent (macOS, other Linux), the official 8.0.6 release is
# fetched instead. Any tree whose version is not exactly 8.0.6 stops the
# configure step.
#
# cmake/juce-patches holds fixes to faults in the framework that the plug-in's
# own code cannot reach; each is applied once to the tree in use, before it is
# built. A tree they do not fit stops the configure step too.
#
# The framework's helper program, juceaide, is built once for every build
# folder of the clone (below), not once in each.

set(VESK_JUCE_VERSION 8.0.6)
set(VESK_JUCE_DIR "${PROJECT_SOURCE_DIR}/.deps/juce" CACHE PATH "A JUCE ${VESK_JUCE_VERSION} source tree")

function(vesk_check_juce_version juce_dir)
    file(STRINGS "${juce_dir}/CMakeLists.txt" project_line REGEX "^project\\(JUCE VERSION")
    string(REGEX MATCH "[0-9]+\\.[0-9]+\\.[0-9]+" found "${project_line}")
    if(NOT found STREQUAL VESK_JUCE_VERSION)
        message(FATAL_ERROR
            "The JUCE tree in '${juce_dir}' is version '${found}'; this plug-in is built on "
            "JUCE ${VESK_JUCE_VERSION} exactly. Run scripts/setup.sh (with --juce PATH for a tree of "
            "your own) or point VESK_JUCE_DIR at a ${VESK_JUCE_VERSION} tree.")
    endif()
endfunction()

# The tree records the patches it carries, in the order they went in: patches
# that touch neighbouring lines cannot be told apart by trying them backwards on
# the tree. A tree patched before the record was kept is read the old way, once.
function(vesk_patch_juce juce_dir)
    find_program(VESK_PATCH patch REQUIRED)
    file(GLOB patches "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/juce-patches/*.patch")
    list(SORT patches)

    set(record "${juce_dir}/.vesk-juce-patches")
    set(applied "")
    set(has_record FALSE)
    if(EXISTS "${record}")
        file(STRINGS "${record}" applied)
        set(has_record TRUE)
    endif()
    list(LENGTH applied applied_count)

    set(index 0)
    foreach(patch_file IN LISTS patches)
        get_filename_component(name "${patch_file}" NAME)
        file(MD5 "${patch_file}" hash)
        set(entry "${name} ${hash}")

        if(index LESS applied_count)
            list(GET applied ${index} recorded)
            if(NOT recorded STREQUAL entry)
                message(FATAL_ERROR
                    "The JUCE tree in '${juce_dir}' carries '${recorded}' where cmake/juce-patches has "
                    "'${entry}'. Remove the tree and run scripts/setup.sh for a fresh one.")
            endif()
        else()
            set(not_applied TRUE)
            if(NOT has_record)
                execute_process(COMMAND "${VESK_PATCH}" -p1 --reverse --dry-run --force --silent -i "${patch_file}"
                                WORKING_DIRECTORY "${juce_dir}" RESULT_VARIABLE not_applied OUTPUT_QUIET ERROR_QUIET)
            endif()
            if(not_applied)
                # Tried first, so a patch that does not fit leaves the tree as it was.
                execute_process(COMMAND "${VESK_PATCH}" -p1 --forward --dry-run --silent -i "${patch_file}"
                                WORKING_DIRECTORY "${juce_dir}" RESULT_VARIABLE does_not_fit OUTPUT_QUIET ERROR_QUIET)
                if(NOT does_not_fit)
                    execute_process(COMMAND "${VESK_PATCH}" -p1 --forward --silent -i "${patch_file}"
                                    WORKING_DIRECTORY "${juce_dir}" RESULT_VARIABLE does_not_fit)
                endif()
                if(does_not_fit)
                    message(FATAL_ERROR "cmake/juce-patches/${name} does not apply to the JUCE tree in '${juce_dir}'.")
                endif()
                message(STATUS "JUCE: applied ${name}")
            endif()
            file(APPEND "${record}" "${entry}\n")
        endif()
        math(EXPR index "${index} + 1")
    endforeach()

    if(applied_count GREATER index)
        message(FATAL_ERROR
            "The JUCE tree in '${juce_dir}' carries patches that cmake/juce-patches no longer has. "
            "Remove the tree and run scripts/setup.sh for a fresh one.")
    endif()
endfunction()

# The tree is checked and patched before the build adds it, so FetchContent
# only fetches it: the SOURCE_SUBDIR it is given holds no CMakeLists.txt, and
# FetchContent_MakeAvailable then leaves adding the tree to the build to us.
if(EXISTS "${VESK_JUCE_DIR}/CMakeLists.txt")
    set(juce_dir "${VESK_JUCE_DIR}")
else()
    message(STATUS "No JUCE tree in '${VESK_JUCE_DIR}': fetching the JUCE ${VESK_JUCE_VERSION} release")
    include(FetchContent)
    FetchContent_Declare(juce
        GIT_REPOSITORY https://github.com/juce-framework/JUCE.git
        GIT_TAG ${VESK_JUCE_VERSION}
        GIT_SHALLOW TRUE
        SOURCE_SUBDIR fetch-only)
    FetchContent_MakeAvailable(juce)
    set(juce_dir "${juce_SOURCE_DIR}")
endif()

# juceaide writes the files that JUCE generates where a target asks for them: a
# JuceHeader.h, binary data and, on macOS and Windows, the bundles' plists, icons
# and resources (on Linux this plug-in asks for none). JUCE compiles it, in Debug
# and for the machine that builds, inside every build folder while configuring
# it: a minute or two, the same program each time. It is built once here instead, in build/juceaide-VERSION-KEY beside the
# build folders, and each build folder imports it as JUCE's installed CMake
# package does (JUCEConfig.cmake). The key follows what goes into it: the tree's
# own juceaide folder (Debian's links it differently from the official release's)
# and the patches that touch the modules it is compiled from.
set(VESK_JUCEAIDE_MODULES juce_build_tools juce_gui_basics juce_graphics juce_data_structures juce_events juce_core)

function(vesk_juceaide_folder juce_dir out)
    file(GLOB juceaide_sources LIST_DIRECTORIES false "${juce_dir}/extras/Build/juceaide/*")
    file(GLOB patches "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/juce-patches/*.patch")
    list(SORT juceaide_sources)
    list(SORT patches)
    list(JOIN VESK_JUCEAIDE_MODULES "|" modules)
    set(inputs "")
    foreach(source IN LISTS juceaide_sources)
        file(MD5 "${source}" hash)
        string(APPEND inputs "${hash}\n")
    endforeach()
    foreach(patch_file IN LISTS patches)
        file(STRINGS "${patch_file}" touching REGEX "^\\+\\+\\+ b/(modules|extras/Build)/(${modules})/")
        if(touching)
            file(MD5 "${patch_file}" hash)
            string(APPEND inputs "${hash}\n")
        endif()
    endforeach()
    string(MD5 key "${inputs}")
    string(SUBSTRING "${key}" 0 12 key)
    set(${out} "${PROJECT_SOURCE_DIR}/build/juceaide-${VESK_JUCE_VERSION}-${key}" PARENT_SCOPE)
endfunction()

# Built as JUCE builds it (extras/Build/juceaide/CMakeLists.txt), by a CMake of
# its own with JUCE_BUILD_HELPER_TOOLS: with the machine's own compiler (through
# the compiler cache, where there is one) and none of the environment's
# compilers or flags, so that the program is the same
# whichever build folder asks for it first, and a cross build gets a program
# that runs where it is built. The lock keeps two configure steps from building
# it at once; only the program is kept.
function(vesk_build_juceaide juce_dir program)
    get_filename_component(folder "${program}" DIRECTORY)
    file(LOCK "${folder}" DIRECTORY GUARD FUNCTION TIMEOUT 1200)
    if(EXISTS "${program}")
        return()
    endif()

    # On stderr, which the scripts leave on screen when they silence the configure step.
    message(NOTICE "JUCE: building its helper tool juceaide, once for every build folder; this takes a minute or two")
    set(tree "${folder}/build")
    file(REMOVE_RECURSE "${tree}")
    execute_process(
        COMMAND "${CMAKE_COMMAND}" -E env --unset=CC --unset=CXX --unset=CFLAGS --unset=CXXFLAGS --unset=LDFLAGS
                --unset=PKG_CONFIG_LIBDIR --unset=CMAKE_TOOLCHAIN_FILE
                "${CMAKE_COMMAND}" -S "${juce_dir}" -B "${tree}" -G "${CMAKE_GENERATOR}"
                "-DCMAKE_MAKE_PROGRAM=${CMAKE_MAKE_PROGRAM}" -DCMAKE_BUILD_TYPE=Debug -DJUCE_BUILD_HELPER_TOOLS=ON
                "-DCMAKE_C_COMPILER_LAUNCHER=${VESK_COMPILER_LAUNCHER}"
                "-DCMAKE_CXX_COMPILER_LAUNCHER=${VESK_COMPILER_LAUNCHER}"
        OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE failed)
    if(NOT failed)
        execute_process(COMMAND "${CMAKE_COMMAND}" --build "${tree}" --config Debug --target juceaide
                        OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE failed)
    endif()
    if(failed)
        message(FATAL_ERROR "Building juceaide in '${tree}' failed:\n${log}")
    endif()

    file(STRINGS "${tree}/JUCEToolsExport.cmake" location REGEX "IMPORTED_LOCATION_DEBUG")
    string(REGEX REPLACE ".*IMPORTED_LOCATION_DEBUG \"([^\"]+)\".*" "\\1" built "${location}")
    execute_process(COMMAND "${built}" version RESULT_VARIABLE failed OUTPUT_QUIET ERROR_QUIET)
    if(failed)
        message(FATAL_ERROR "The juceaide built in '${tree}' does not run.")
    endif()
    file(COPY_FILE "${built}" "${program}")
    file(REMOVE_RECURSE "${tree}")
endfunction()

vesk_check_juce_version("${juce_dir}")
vesk_patch_juce("${juce_dir}")
vesk_juceaide_folder("${juce_dir}" juceaide_folder)
set(juceaide "${juceaide_folder}/juceaide${CMAKE_EXECUTABLE_SUFFIX}")
vesk_build_juceaide("${juce_dir}" "${juceaide}")
message(STATUS "JUCE: juceaide is ${juceaide}")

# The modules alone (JUCE_MODULES_ONLY leaves juceaide out), then what the rest
# of the tree's CMakeLists.txt would add for this project: JUCE's CMake functions
# and juceaide, imported.
set(JUCE_MODULES_ONLY ON)
add_subdirectory("${juce_dir}" "${PROJECT_BINARY_DIR}/juce" EXCLUDE_FROM_ALL)
include("${juce_dir}/extras/Build/CMake/JUCEUtils.cmake")
add_executable(juce::juceaide IMPORTED GLOBAL)
set_target_properties(juce::juceaide PROPERTIES IMPORTED_LOCATION "${juceaide}")
