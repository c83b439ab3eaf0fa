# The voices' sample loops, compiled once for each instruction set: for the
# baseline every machine of the target architecture runs and, on x86-64 with
# GCC or clang, for AVX2. Each copy is an object library of the one source,
# named by VESK_LOOPS_TABLE, and goes into the plug-in's shared code beside the
# other; source/VoiceLoopPaths.cpp chooses between them at run time.
#
# Every copy is built with -fno-trapping-math: the loops never enable
# floating-point traps, and without the promise that they do not, GCC refuses
# to vectorise their branch-free loops (the soft clip above all). None is built
# with FMA, which would change the output's bits with the blocks' lengths.

function(vesk_add_voice_loops target)
    set(copies baseline)
    if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$" AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
        list(APPEND copies avx2)
    endif()

    foreach(copy IN LISTS copies)
        set(library ${target}_loops_${copy})
        add_library(${library} OBJECT "${PROJECT_SOURCE_DIR}/source/VoiceLoops.cpp")
        target_compile_definitions(${library} PRIVATE VESK_LOOPS_TABLE=${copy}Loops)
        target_link_libraries(${library} PRIVATE juce::juce_recommended_config_flags
                                                 juce::juce_recommended_warning_flags)
        set_target_properties(${library} PROPERTIES POSITION_INDEPENDENT_CODE ON)
        if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
            target_compile_options(${library} PRIVATE -fno-trapping-math)
        endif()
        if(copy STREQUAL "avx2")
            target_compile_options(${library} PRIVATE -mavx2)
        endif()
        target_sources(${target} PRIVATE $<TARGET_OBJECTS:${library}>)
    endforeach()

    if("avx2" IN_LIST copies)
        set_source_files_properties("${PROJECT_SOURCE_DIR}/source/VoiceLoopPaths.cpp"
                                    PROPERTIES COMPILE_DEFINITIONS VESK_HAS_AVX2_LOOPS=1)
    endif()
endfunction()
