set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
    set(CMAKE_BUILD_TYPE Release CACHE STRING "Build type" FORCE)
endif()

# The binaries are for distribution: code for the generic x86-64 baseline,
# whatever the build machine's processor (this overrides a -march=native
# that CXXFLAGS may carry).
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    add_compile_options(-march=x86-64 -mtune=generic)
endif()

option(KESTRUNE_WERROR "Treat warnings in kestrune's own code as errors" OFF)

# Warnings for the project's own sources. kestrune's libraries hold no JUCE
# module code (cmake/JuceModules.cmake), so the flags go on whole targets;
# where a target compiles JUCE's modules (the plug-in shared code, the test
# host), they go on its own files.
set(KESTRUNE_WARNING_FLAGS -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual
    -Wconversion -Wno-sign-conversion -Wunused -Wpedantic)
if(KESTRUNE_WERROR)
    list(APPEND KESTRUNE_WARNING_FLAGS -Werror)
endif()

# Per-sample DSP code must not promote float arithmetic to double by accident.
set(KESTRUNE_DSP_WARNING_FLAGS ${KESTRUNE_WARNING_FLAGS} -Wdouble-promotion)

# Sanitizer builds: KESTRUNE_SANITIZE=address (with undefined) or thread.
set(KESTRUNE_SANITIZE "" CACHE STRING "Sanitizer build: empty, address or thread")
# UBSan reports stay recoverable in the address build so that tests/ubsan.supp
# can name the few in JUCE's own code; UBSAN_OPTIONS=halt_on_error=1 (set by
# scripts/test.sh) makes every other report fatal.
if(KESTRUNE_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
elseif(KESTRUNE_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()

# A fuzzer build instruments every object for libFuzzer's coverage feedback and
# always runs with AddressSanitizer and UBSan; the fuzz targets link libFuzzer's
# main themselves (fuzz/CMakeLists.txt).
if(KESTRUNE_BUILD_FUZZERS)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "KESTRUNE_BUILD_FUZZERS needs clang (CC=clang-14 CXX=clang++-14)")
    endif()
    if(NOT KESTRUNE_SANITIZE STREQUAL "address")
        add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
        add_link_options(-fsanitize=address,undefined)
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()
