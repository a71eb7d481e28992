# Instrumented builds, each in a build folder of its own:
#   -DBRIMORA_SANITIZE=ON  everything with AddressSanitizer and UndefinedBehaviorSanitizer (gcc or clang)
#   -DBRIMORA_FUZZ=ON      libFuzzer targets in fuzz/ (clang only)
option(BRIMORA_SANITIZE "Build everything with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(BRIMORA_FUZZ "Build the libFuzzer targets in fuzz/ (needs clang)" OFF)

if(BRIMORA_SANITIZE AND BRIMORA_FUZZ)
    message(FATAL_ERROR "BRIMORA_SANITIZE and BRIMORA_FUZZ want separate build folders")
endif()

# Any undefined behaviour ends the process, so a test cannot pass over it.
set(brimora_sanitizer_flags -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)

if(BRIMORA_SANITIZE)
    add_compile_options(${brimora_sanitizer_flags})
    add_link_options(-fsanitize=address,undefined)
    # ctest includes this file before it runs any test, so every test process inherits the options,
    # whether ctest was started by make or by hand.
    set(BRIMORA_LSAN_SUPPRESSIONS ${CMAKE_SOURCE_DIR}/tests/sanitizer-suppressions/lsan.supp)
    set(BRIMORA_ASAN_SUPPRESSIONS ${CMAKE_SOURCE_DIR}/tests/sanitizer-suppressions/asan.supp)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/SanitizerEnvironment.cmake.in
                   ${CMAKE_BINARY_DIR}/SanitizerEnvironment.cmake @ONLY)
    set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES
                 ${CMAKE_BINARY_DIR}/SanitizerEnvironment.cmake)
endif()

if(BRIMORA_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "BRIMORA_FUZZ needs clang (configure with -DCMAKE_CXX_COMPILER=clang++)")
    endif()
    # The library code gets coverage instrumentation; only the fuzz targets link libFuzzer's main.
    add_compile_options(-fsanitize=fuzzer-no-link ${brimora_sanitizer_flags})
    add_link_options(-fsanitize=address,undefined)
    add_subdirectory(${CMAKE_SOURCE_DIR}/fuzz ${CMAKE_BINARY_DIR}/fuzz)
endif()
