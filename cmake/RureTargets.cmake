# Helpers shared by every library and program of the tree.
#
# Build speed. CI builds the whole tree with the sanitizers on every run, on as few as two
# cores, so the build is kept cheap where that costs no checking:
# - Unity builds (RURE_UNITY_BUILD): the .cpp files of one library, test program or benchmark
#   program are compiled in batches, each batch as one translation unit, so the headers of a
#   batch are read once. A library unit spends about half its time reading headers, so a batch
#   of sixteen files costs little more than one of eight. Test programs take batches of the same
#   size (RURE_TEST_UNITY_BATCH_SIZE): their files share most of what they instantiate, so two
#   of them in one unit cost a third less.
# - Precompiled headers: GoogleTest, nlohmann/json, spdlog/fmt and the standard headers the tests
#   use most are precompiled once (rure-test-pch) and reused by every test program; a program
#   that names headers of its own (rure_tests(PRECOMPILE)) precompiles its own set. In the
#   sanitizer build a unit gains only a few seconds from it, so precompiling one per program
#   cost more than it saved.
# - A sanitizer build writes line tables only (RURE_SANITIZE_DEBUG_INFO, default -g1): enough
#   for the file:line of every frame of a sanitizer report, a third of the compile time of -g.
# - The undefined-behaviour checks that instrument every memory access a second time are off
#   (RURE_SANITIZE_UB_OFF, below): half the compile time.
# - In a sanitizer build, test and benchmark sources are compiled without optimisation, and the
#   code under test (the libraries and programs) at -Og: every sanitizer check stays, the
#   optimiser passes that make an instrumented unit cost twice as much to compile do not run
#   (the checks find at least as much with less optimisation). The benchmarks are only built
#   there, their own sources without instrumentation or debug information; scripts/bench.sh runs
#   them from a Release build.
#
# The unity-build rule for every source file. The .cpp files of one target may share a
# translation unit with any other file of that target, in any combination, so:
# - A name with internal linkage (in an anonymous namespace, or `static` at namespace scope) is
#   unique among the files of its target. Name a file-local helper after what it does in that
#   file (`registry_log`, `kRecoveryNow`), not with a name a second file will want too
#   (`logger`, `kNow`, `at`, `Fixture`). A file with many such names (a benchmark with its
#   Fixture, kEntries, ...) keeps them in a namespace named after the file inside the anonymous
#   one: `namespace { namespace store_reads { ... } }`. A helper that two files need lives once,
#   in a header of the library's src/ or in the tests' support header.
# - A using-directive (`using namespace x;`) or a namespace alias at namespace scope reaches the
#   later files of the unit too: keep it inside such a file namespace, or make sure that what it
#   brings in collides with no name of another file (the compiler reports the ones that do).
# - A macro defined in a .cpp file is #undef'd at the end of that file.
# A build with -DRURE_UNITY_BATCH_SIZE=0 puts all files of each target into one unit and shows
# every clash at once.

set(RURE_WARNINGS -Wall -Wextra -Wpedantic)
if(RURE_WERROR)
  list(APPEND RURE_WARNINGS -Werror)
  # GCC 12 at -O3 warns from inside libstdc++ where nothing is wrong (a literal prepended to a
  # string, the destructor of an optional string or of a variant): in a Release build those stay
  # warnings, so that asking for errors does not stop it.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    list(APPEND RURE_WARNINGS
         $<$<CONFIG:Release>:-Wno-error=restrict;-Wno-error=maybe-uninitialized;-Wno-error=free-nonheap-object>)
  endif()
endif()

option(RURE_UNITY_BUILD "Compile the sources of each target in unity batches" ON)
set(RURE_UNITY_BATCH_SIZE 16 CACHE STRING "Source files per unity translation unit (0: all of a target)")
set(RURE_TEST_UNITY_BATCH_SIZE 16 CACHE STRING
    "Source files per unity translation unit of a test program (0: all of the program)")
option(RURE_PRECOMPILE_HEADERS "Precompile the heavy headers of the test programs" ON)

# Test and benchmark sources of a sanitizer build, on top of the warnings.
set(RURE_TEST_CODE_OPTIONS)
if(RURE_SANITIZE)
  set(RURE_SANITIZE_DEBUG_INFO -g1 CACHE STRING
      "Debug information of the sanitizer build (-g1: line tables for sanitizer reports; -g for a debugger)")
  # Every undefined-behaviour check stops the program, except the vptr check: the web engine
  # binds to the program's copies of inline standard-library functions, whose vptr check meets
  # the engine's objects without type data. There UBSAN_OPTIONS decides (scripts/test.sh halts
  # on every report; the WebDriver scenarios run on and fail on every report but the engine's).
  #
  # Four undefined-behaviour checks are off (RURE_SANITIZE_UB_OFF). `null` and `object-size`
  # look at the same accesses as AddressSanitizer, which finds a dereference of a null pointer or
  # a read past an object there itself; `alignment` and `pointer-overflow` check every access and
  # every pointer step once more. With AddressSanitizer the four made each unit cost twice as much
  # to compile (a storage unit 65 s of processor time against 37 s, a test unit 150 s against
  # 80 s); the other checks together cost next to nothing. An empty value turns all of them on.
  set(RURE_SANITIZE_UB_OFF alignment,null,object-size,pointer-overflow CACHE STRING
      "Undefined-behaviour checks the sanitizer build leaves off (empty: every check on)")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined
                      -fsanitize-recover=vptr ${RURE_SANITIZE_DEBUG_INFO})
  if(RURE_SANITIZE_UB_OFF)
    add_compile_options(-fno-sanitize=${RURE_SANITIZE_UB_OFF})
  endif()
  add_link_options(-fsanitize=address,undefined)
  set(RURE_TEST_CODE_OPTIONS -O0)
  set(RURE_SANITIZE_CODE_OPTIONS -Og CACHE STRING
      "Optimisation of library and program code in the sanitizer build")
endif()

# The thread sanitizer, for a tree of its own that looks for data races in the threaded
# libraries. It cannot share a build with the address sanitizer, and CI does not build it. GLib,
# GIO, WebKit and SQLite are not instrumented: a hand-off through their locks or main contexts
# (g_main_context_invoke, a GDBus filter, a signal subscription) is reported as a race, so a
# report counts only where our own code is on both sides of it without such a hand-off.
if(RURE_TSAN)
  if(RURE_SANITIZE)
    message(FATAL_ERROR "RURE_TSAN and RURE_SANITIZE cannot be on in one build tree")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -g1)
  add_link_options(-fsanitize=thread)
endif()

# lld links the large sanitizer test programs several times faster than the default linker.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld RURE_HAVE_LLD)
if(RURE_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# The unity-build and warning settings every target of ours gets.
function(rure_target_defaults target)
  if(RURE_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${RURE_UNITY_BATCH_SIZE})
    # The sources of a unity unit are included files, so GCC takes every class of a .cpp that
    # holds a member of an anonymous-namespace type for one of a header; it is not.
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
  endif()
  target_compile_options(${target} PRIVATE ${RURE_WARNINGS})
  if(RURE_SANITIZE)
    # Test code adds its own -O0 after this one.
    target_compile_options(${target} PRIVATE ${RURE_SANITIZE_CODE_OPTIONS})
  endif()
endfunction()

# rure_headers_of(<target> <imported library>...): compiles <target> against the libraries'
# headers (include folders, definitions, options) without linking them, for a library the code
# opens on first use (rerud/base/shared_library.hpp) so that the program starts without it.
function(rure_headers_of target)
  foreach(library ${ARGN})
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:${library},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:${library},INTERFACE_COMPILE_DEFINITIONS>)
    target_compile_options(${target} PRIVATE $<TARGET_PROPERTY:${library},INTERFACE_COMPILE_OPTIONS>)
  endforeach()
endfunction()

# rure_library(<target> [SOURCES ...] [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# One library per folder; headers live in <folder>/include, sources in <folder>/src.
function(rure_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${target} STATIC ${ARG_SOURCES})
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                         PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    rure_target_defaults(${target})
    target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${target} INTERFACE ${ARG_PUBLIC_LIBS})
  endif()
endfunction()

# rure_test_program(<target> SOURCES ... [LIBS ...]): a helper program that tests start (a
# second process, a peer); built like the test programs.
function(rure_test_program target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  rure_target_defaults(${target})
  target_compile_options(${target} PRIVATE ${RURE_TEST_CODE_OPTIONS})
  # Not position-independent: every test is a process of its own, and a PIE of this size spends
  # a good part of its start relocating itself.
  target_link_options(${target} PRIVATE -no-pie)
  # -pthread for every test program (some get it from their libraries already): it defines
  # _REENTRANT, and GCC refuses a precompiled header built with other macros (rure-test-pch).
  target_compile_options(${target} PRIVATE -pthread)
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} Threads::Threads)
endfunction()

# The headers every test program precompiles.
set(RURE_TEST_PRECOMPILED
  <algorithm> <chrono> <filesystem> <fstream> <functional> <map> <memory> <optional> <set>
  <sstream> <string> <string_view> <thread> <vector>
  <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp> <fmt/format.h>
  <rerud/base/expected.hpp> <rerud/base/log.hpp>)

# rure-test-pch: the one precompiled header that every test program without headers of its own
# to precompile reuses (REUSE_FROM). Precompiling it once per test program cost as much as a
# unit of tests each time. GCC takes a precompiled header only where the code generation options
# and the macros it uses match, so this target is compiled like a test program: position-
# independent executable code (-fPIE, not a library's -fPIC), the test code options, -pthread,
# GoogleTest and the include directories of rerud-base. A test program compiled otherwise fails
# with "not used because ..." (-Winvalid-pch, an error with RURE_WERROR): give it headers of its
# own to precompile (PRECOMPILE).
function(rure_test_pch)
  if(TARGET rure-test-pch)
    return()
  endif()
  set(source ${CMAKE_BINARY_DIR}/rure-test-pch.cpp)
  if(NOT EXISTS ${source})
    file(WRITE ${source} "// The translation unit that builds the test programs' precompiled header.\n")
  endif()
  # An object library nobody links: building it builds the header only, with no link step for
  # the test programs to wait for.
  add_library(rure-test-pch OBJECT ${source})
  set_target_properties(rure-test-pch PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  rure_target_defaults(rure-test-pch)
  target_compile_options(rure-test-pch PRIVATE -fPIE ${RURE_TEST_CODE_OPTIONS} -pthread)
  target_link_libraries(rure-test-pch PRIVATE rerud-base GTest::gtest GTest::gmock Threads::Threads)
  target_precompile_headers(rure-test-pch PRIVATE ${RURE_TEST_PRECOMPILED})
endfunction()

# rure-test-main: the main every test program links (cmake/test_main.cpp).
function(rure_test_main)
  if(TARGET rure-test-main)
    return()
  endif()
  add_library(rure-test-main STATIC ${PROJECT_SOURCE_DIR}/cmake/test_main.cpp)
  rure_target_defaults(rure-test-main)
  target_compile_options(rure-test-main PRIVATE ${RURE_TEST_CODE_OPTIONS})
  target_link_libraries(rure-test-main PUBLIC GTest::gtest GTest::gmock)
endfunction()

# rure_tests(<library> SOURCES ... [LIBS ...] [ENVIRONMENT <VAR=value>...] [PRECOMPILE <header>...]
#            [WAITING <test-name regex>...] [SERIAL <test-name regex>...] [ALONE <test-name regex>...])
# Builds <library>-tests from GoogleTest sources and registers its tests with CTest, labelled
# with the library's name (cmake/RureTestList.cmake lists them when CTest starts). ENVIRONMENT
# is set for every test. PRECOMPILE adds heavy headers of the library's own dependencies (e.g.
# <gtk/gtk.h>) to the precompiled ones.
#
# The regular expressions below are matched against the whole "Suite.Test" name; CTest warns
# when one matches no test. Each of these tests runs in a process of its own, also where the
# tests of a suite otherwise share one (RURE_TESTS_BY_SUITE, see cmake/RureTestList.cmake).
# WAITING names the tests that spend their time waiting rather than computing (a lock held to
# its deadline, a debounce window, a process that must time out): they get the label `waits`,
# and scripts/test.sh runs them in a pass of their own with more tests at once than there are
# cores. A new test that mostly sleeps joins this list.
# SERIAL names tests that CTest runs with no other test beside them: a test that types into a
# real window of the shared display, where another test's window could take the focus.
# ALONE names tests that need a fresh process: state of the process that an earlier test of the
# suite would leave behind changes what they check.
# The leak-check options of a test program that starts GTK or a web view in its own process: the
# toolkit's, fontconfig's and the web engine's caches live until exit.
set(RURE_WEB_VIEW_LSAN_OPTIONS
    "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/webview/tests/lsan.supp:print_suppressions=0")

function(rure_tests library)
  if(NOT RURE_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;ENVIRONMENT;PRECOMPILE;WAITING;SERIAL;ALONE" ${ARGN})
  set(target ${library}-tests)
  rure_test_main()
  rure_test_program(${target} SOURCES ${ARG_SOURCES}
                    LIBS ${library} ${ARG_LIBS} GTest::gtest GTest::gmock rure-test-main)
  if(RURE_UNITY_BUILD)
    # Test files share most of what they instantiate (GoogleTest, the fixtures, the library's
    # types): two files in one unit cost little more than one.
    set_target_properties(${target} PROPERTIES UNITY_BUILD_BATCH_SIZE ${RURE_TEST_UNITY_BATCH_SIZE})
  endif()
  target_compile_definitions(${target} PRIVATE
    RURE_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
    RURE_TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}")
  if(RURE_PRECOMPILE_HEADERS)
    if(ARG_PRECOMPILE)
      target_precompile_headers(${target} PRIVATE ${RURE_TEST_PRECOMPILED} ${ARG_PRECOMPILE})
    else()
      rure_test_pch()
      target_precompile_headers(${target} REUSE_FROM rure-test-pch)
    endif()
  endif()

  # The CTest file of the program: its tests are listed when CTest loads it. The arguments are
  # written as bracket arguments, which keep backslashes and semicolons as they are.
  string(CONCAT call "rure_add_listed_tests(PROGRAM [==[$<TARGET_FILE:${target}>]==] LIBRARY ${library}\n"
         "  WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==]")
  foreach(kind ENVIRONMENT WAITING SERIAL ALONE)
    if(ARG_${kind})
      string(APPEND call "\n  ${kind}")
      foreach(item IN LISTS ARG_${kind})
        string(APPEND call " [==[${item}]==]")
      endforeach()
    endif()
  endforeach()
  set(test_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_tests.cmake)
  file(GENERATE OUTPUT ${test_file}
       CONTENT "include([==[${PROJECT_SOURCE_DIR}/cmake/RureTestList.cmake]==])\n${call})\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${test_file})
endfunction()

# rure_benchmark(<name> SOURCES ... [LIBS ...]): a Google Benchmark program under the `bench` target.
# scripts/bench.sh runs every program of that target from a Release build and prints one table.
function(rure_benchmark name)
  if(NOT RURE_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} EXCLUDE_FROM_ALL ${ARG_SOURCES})
  rure_target_defaults(${name})
  target_compile_options(${name} PRIVATE ${RURE_TEST_CODE_OPTIONS})
  if(RURE_SANITIZE)
    # Built, never run, in the sanitizer build: the benchmark's own sources are compiled without
    # instrumentation or debug information. It still links with the sanitizers' runtime, which
    # the instrumented libraries need.
    target_compile_options(${name} PRIVATE -fno-sanitize=all -g0)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main)
  add_dependencies(bench ${name})
  set_property(GLOBAL APPEND PROPERTY RURE_BENCHMARKS ${name})
endfunction()

# rure_component(<target> [PUBLIC_LIBS ...] [PRIVATE_LIBS ...] [TEST_LIBS ...]
#                [TEST_ENVIRONMENT <VAR=value>...] [TEST_PRECOMPILE <header>...]
#                [WAITING_TESTS <test-name regex>...] [SERIAL_TESTS <test-name regex>...]
#                [ALONE_TESTS <test-name regex>...])
# A library whose sources are every src/**/*.cpp of its folder, whose tests are every
# tests/**/*.cpp (one <target>-tests program) and whose benchmarks are every bench/**/*.cpp
# (one <target>-bench program under the `bench` target). New files join on the next build.
# The TEST_ options, WAITING_TESTS, SERIAL_TESTS and ALONE_TESTS are rure_tests' ENVIRONMENT,
# PRECOMPILE, WAITING, SERIAL and ALONE.
function(rure_component target)
  cmake_parse_arguments(ARG "" ""
    "PUBLIC_LIBS;PRIVATE_LIBS;TEST_LIBS;TEST_ENVIRONMENT;TEST_PRECOMPILE;WAITING_TESTS;SERIAL_TESTS;ALONE_TESTS"
    ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  file(GLOB_RECURSE benches CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bench/*.cpp)
  rure_library(${target} SOURCES ${sources} PUBLIC_LIBS ${ARG_PUBLIC_LIBS} PRIVATE_LIBS ${ARG_PRIVATE_LIBS})
  if(tests)
    rure_tests(${target} SOURCES ${tests} LIBS ${ARG_TEST_LIBS} ENVIRONMENT ${ARG_TEST_ENVIRONMENT}
               PRECOMPILE ${ARG_TEST_PRECOMPILE} WAITING ${ARG_WAITING_TESTS} SERIAL ${ARG_SERIAL_TESTS}
               ALONE ${ARG_ALONE_TESTS})
  endif()
  if(benches)
    rure_benchmark(${target}-bench SOURCES ${benches} LIBS ${target} ${ARG_TEST_LIBS})
  endif()
endfunction()

# rure_fuzz_targets(<prefix> LINK <library> NAMES <name>... [INCLUDE <dir>...] [SANITIZE <kind>...])
# One libFuzzer program <prefix>-fuzz-<name> for each <name>_fuzz.cpp of the calling fuzz folder,
# linked with <library>. Built by hand with clang (RURE_FUZZ, scripts/fuzz.sh), never by CI; the
# sanitizers come from the build's flags, or from SANITIZE beside `fuzzer`.
function(rure_fuzz_targets prefix)
  cmake_parse_arguments(FUZZ "" "LINK" "NAMES;INCLUDE;SANITIZE" ${ARGN})
  set(kinds fuzzer ${FUZZ_SANITIZE})
  list(JOIN kinds "," kinds)
  foreach(name IN LISTS FUZZ_NAMES)
    set(target ${prefix}-fuzz-${name})
    add_executable(${target} ${name}_fuzz.cpp)
    target_link_libraries(${target} PRIVATE ${FUZZ_LINK})
    if(FUZZ_INCLUDE)
      target_include_directories(${target} PRIVATE ${FUZZ_INCLUDE})
    endif()
    target_compile_options(${target} PRIVATE -fsanitize=${kinds})
    target_link_options(${target} PRIVATE -fsanitize=${kinds})
  endforeach()
endfunction()
