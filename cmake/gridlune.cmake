# Common compile settings for our own code.

set(GRIDLUNE_WARNINGS -Wall -Wextra -Wshadow -Wconversion -Wpedantic)
# GCC 12 at -O3 reports overlapping copies inside std::string for plain assignments and
# concatenations of literals (GCC bugs 105329 and 105651); the warning means nothing in our code there.
# Its -O3 flow analysis also takes std::string members of aggregates built in braces for
# uninitialised: that one stays a warning, never an error.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND GRIDLUNE_WARNINGS -Wno-restrict -Wno-error=maybe-uninitialized)
endif()
if(GRIDLUNE_WERROR)
  list(APPEND GRIDLUNE_WARNINGS -Werror)
endif()
# Reproducible 32-bit float results: never contract a*b+c into an FMA.
add_compile_options(-ffp-contract=off)
# Source places the program reports (crash reports name file:line:column) are relative to the
# repository, never the builder's own folders.
add_compile_options(-fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=)

# Linking with LLVM's lld where the compiler can use it: several times quicker than the default
# linker for the many test programs, with the same result.
option(GRIDLUNE_LLD "Link native builds with lld when it is available" ON)
if(GRIDLUNE_LLD AND NOT WIN32)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld GRIDLUNE_HAVE_LLD)
  if(GRIDLUNE_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

if(GRIDLUNE_SANITIZE)
  set(_san -fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${_san})
  add_link_options(${_san})
endif()

if(GRIDLUNE_FUZZ)
  # GCC cannot emit the pc-guard counters libFuzzer prefers; comparison tracing is enough for
  # its value-profile mode, and keeps us on GCC (clang 14's headers lack std::expected).
  # The libraries under libs/ (what the fuzz targets feed) are traced (gridlune_target_defaults),
  # and the fuzz targets share the sanitizer build with the tests and programs: outside a fuzzer
  # the comparison hooks are the sanitizer runtime's no-ops, and the two floating-point hooks
  # (which neither runtime defines) come from a small stub library linked into every target.
  set(_fuzz -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${_fuzz})
  add_link_options(-fsanitize=address,undefined)
  add_library(gridlune_cov_float_stubs STATIC ${CMAKE_SOURCE_DIR}/fuzz/cov_float_stubs.cpp)
  link_libraries(gridlune_cov_float_stubs)
endif()

# gridlune_target_defaults(<target>): our warnings (errors with GRIDLUNE_WERROR) for a target of ours.
# In the instrumented build (sanitizers, fuzzing) the ground libraries keep the build's
# optimisation, and comparison tracing for the fuzzers; everything above them (services, programs,
# tests, fuzz harnesses) compiles at -O0, which halves that build and costs the tests little.
function(gridlune_target_defaults target)
  target_compile_options(${target} PRIVATE ${GRIDLUNE_WARNINGS})
  if(GRIDLUNE_SANITIZE OR GRIDLUNE_FUZZ)
    get_target_property(_dir ${target} SOURCE_DIR)
    string(FIND "${_dir}/" "${CMAKE_SOURCE_DIR}/libs/" _at)
    if(_at EQUAL 0)
      if(GRIDLUNE_FUZZ)
        target_compile_options(${target} PRIVATE -fsanitize-coverage=trace-cmp)
      endif()
    else()
      target_compile_options(${target} PRIVATE -O0)
    endif()
  endif()
endfunction()

# gridlune_add_library(<name> SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# Creates a static library whose public headers live in <dir>/include.
function(gridlune_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  gridlune_target_defaults(${name})
endfunction()

# gridlune_add_test(<name> SOURCES ... [LIBS ...])
# One GoogleTest executable; natively each case is a test of its own, discovered when ctest runs.
# In the cross build under Wine, where starting a process costs about a second, the program is
# one test that runs all its cases and writes their results to <name>.gtest.xml beside it
# (tools/ci counts the cases from those files).
function(gridlune_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  # Under Wine the host's file system is drive Z:, whatever the current drive of a test.
  set(_src "${CMAKE_SOURCE_DIR}")
  if(WIN32 AND CMAKE_CROSSCOMPILING)
    set(_src "Z:${_src}")
  endif()
  target_compile_definitions(${name} PRIVATE GRIDLUNE_SOURCE_DIR="${_src}")
  gridlune_target_defaults(${name})
  # NO_PRETTY_VALUES: a case is named by its suite's name generator (or its index), never by
  # the bytes of its parameter, which change from run to run.
  if(GRIDLUNE_TEST_PER_PROGRAM OR (WIN32 AND CMAKE_CROSSCOMPILING))
    add_test(NAME ${name} COMMAND ${name} --gtest_output=xml:${name}.gtest.xml)
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 NO_PRETTY_VALUES)
  endif()
endfunction()

# gridlune_test_program(<test> <DEFINE> <program>): gives a test the path of a program it starts
# (as the compile definition DEFINE; a Z: path under Wine) and builds the program first.
function(gridlune_test_program test define program)
  add_dependencies(${test} ${program})
  if(WIN32 AND CMAKE_CROSSCOMPILING)
    target_compile_definitions(${test} PRIVATE ${define}="Z:$<TARGET_FILE:${program}>")
  else()
    target_compile_definitions(${test} PRIVATE ${define}="$<TARGET_FILE:${program}>")
  endif()
endfunction()
