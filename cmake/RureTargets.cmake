# Helpers shared by every library and program of the tree.

set(RURE_WARNINGS -Wall -Wextra -Wpedantic)
if(RURE_WERROR)
  list(APPEND RURE_WARNINGS -Werror)
endif()

if(RURE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# rure_library(<target> [SOURCES ...] [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# One library per folder; headers live in <folder>/include, sources in <folder>/src.
function(rure_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${target} STATIC ${ARG_SOURCES})
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                         PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_compile_options(${target} PRIVATE ${RURE_WARNINGS})
    target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${target} INTERFACE ${ARG_PUBLIC_LIBS})
  endif()
endfunction()

# rure_tests(<library> SOURCES ... [LIBS ...] [ENVIRONMENT ...])
# Builds <library>-tests from GoogleTest sources and registers each test with CTest,
# labelled with the library's name.
function(rure_tests library)
  if(NOT RURE_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  set(target ${library}-tests)
  add_executable(${target} ${ARG_SOURCES})
  target_compile_options(${target} PRIVATE ${RURE_WARNINGS})
  target_link_libraries(${target} PRIVATE ${library} ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE
    RURE_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
    RURE_TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}")
  set(props LABELS ${library} TIMEOUT 600)
  if(ARG_ENVIRONMENT)
    list(APPEND props ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST PROPERTIES ${props})
endfunction()

# rure_benchmark(<name> SOURCES ... [LIBS ...]): a Google Benchmark program under the `bench` target.
function(rure_benchmark name)
  if(NOT RURE_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} EXCLUDE_FROM_ALL ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${RURE_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main)
  add_dependencies(bench ${name})
endfunction()

# rure_component(<target> [PUBLIC_LIBS ...] [PRIVATE_LIBS ...] [TEST_LIBS ...] [TEST_ENVIRONMENT ...])
# A library whose sources are every src/**/*.cpp of its folder, whose tests are every
# tests/**/*.cpp (one <target>-tests program) and whose benchmarks are every bench/**/*.cpp
# (one <target>-bench program under the `bench` target). New files join on the next build.
function(rure_component target)
  cmake_parse_arguments(ARG "" "" "PUBLIC_LIBS;PRIVATE_LIBS;TEST_LIBS;TEST_ENVIRONMENT" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  file(GLOB_RECURSE benches CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bench/*.cpp)
  rure_library(${target} SOURCES ${sources} PUBLIC_LIBS ${ARG_PUBLIC_LIBS} PRIVATE_LIBS ${ARG_PRIVATE_LIBS})
  if(tests)
    rure_tests(${target} SOURCES ${tests} LIBS ${ARG_TEST_LIBS} ENVIRONMENT ${ARG_TEST_ENVIRONMENT})
  endif()
  if(benches)
    rure_benchmark(${target}-bench SOURCES ${benches} LIBS ${target} ${ARG_TEST_LIBS})
  endif()
endfunction()
