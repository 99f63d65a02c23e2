# Read by CTest (not by the build): lists the tests of one GoogleTest program and adds them to
# CTest. rure_tests() writes, for each test program, a file that includes this one and calls
# rure_add_listed_tests().
#
# A test program's list (--gtest_list_tests) is kept beside the program and made again only when
# the program is newer. Each test is a CTest test of its own, run in a process of its own, unless
# the environment variable RURE_TESTS_BY_SUITE is 1: then the tests of
# one suite run in one process, as one CTest test named "<Suite>.*". A sanitizer build's test
# program spends a second or two starting and ending (shared libraries, the sanitizers' globals,
# the leak check), often more than its test takes. A test that waits (`waits`), that runs alone
# (RUN_SERIAL) or that needs a fresh process (ALONE) keeps a process of its own in either form.
#
# The programs' main (cmake/test_main.cpp) ends with 77 when every test it ran was skipped, so a
# skipped test, or a suite of skipped tests, shows as skipped (SKIP_RETURN_CODE).

# rure_add_listed_tests(PROGRAM <file> LIBRARY <label> WORKING_DIRECTORY <dir>
#                       [ENVIRONMENT <VAR=value>...] [WAITING <regex>...] [SERIAL <regex>...]
#                       [ALONE <regex>...])
# The regular expressions are matched against the whole "Suite.Test" name.
function(rure_add_listed_tests)
  cmake_parse_arguments(ARG "" "PROGRAM;LIBRARY;WORKING_DIRECTORY" "ENVIRONMENT;WAITING;SERIAL;ALONE" ${ARGN})
  get_filename_component(program_name "${ARG_PROGRAM}" NAME)
  if(NOT EXISTS "${ARG_PROGRAM}")
    add_test("${program_name}_NOT_BUILT" "${program_name}_NOT_BUILT")
    return()
  endif()

  set(list_file "${ARG_PROGRAM}.tests")
  if(EXISTS "${list_file}" AND "${list_file}" IS_NEWER_THAN "${ARG_PROGRAM}")
    file(READ "${list_file}" listed)
  else()
    execute_process(COMMAND "${ARG_PROGRAM}" --gtest_list_tests
                    WORKING_DIRECTORY "${ARG_WORKING_DIRECTORY}"
                    OUTPUT_VARIABLE listed RESULT_VARIABLE result TIMEOUT 120)
    if(NOT result EQUAL 0)
      # A test that fails with the program's own words.
      add_test("${program_name}_NOT_LISTED" "${ARG_PROGRAM}" --gtest_list_tests)
      return()
    endif()
    file(WRITE "${list_file}" "${listed}")
  endif()

  # Suites in their order, each with its tests ("Suite.Test").
  string(REPLACE ";" "\\;" listed "${listed}")
  string(REPLACE "\n" ";" lines "${listed}")
  set(suites "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^  ([^ ]+)")
      list(APPEND "tests_of_${suite}" "${suite}.${CMAKE_MATCH_1}")
    elseif(line MATCHES "^([^ ]+)\\.( +#.*)?$")
      set(suite "${CMAKE_MATCH_1}")
      list(APPEND suites "${suite}")
    endif()
  endforeach()

  set(by_suite FALSE)
  if("$ENV{RURE_TESTS_BY_SUITE}" STREQUAL "1")
    set(by_suite TRUE)
  endif()
  set(common WORKING_DIRECTORY "${ARG_WORKING_DIRECTORY}" SKIP_RETURN_CODE 77)
  set(matched "")
  foreach(suite IN LISTS suites)
    set(shared "")
    foreach(test IN LISTS "tests_of_${suite}")
      set(labels "${ARG_LIBRARY}")
      set(serial FALSE)
      set(alone TRUE)
      if(by_suite)
        set(alone FALSE)
      endif()
      foreach(kind WAITING SERIAL ALONE)
        foreach(pattern IN LISTS "ARG_${kind}")
          if(NOT test MATCHES "^(${pattern})$")
            continue()
          endif()
          set(alone TRUE)
          list(APPEND matched "${pattern}")
          if(kind STREQUAL "WAITING")
            list(APPEND labels waits)
          elseif(kind STREQUAL "SERIAL")
            set(serial TRUE)
          endif()
        endforeach()
      endforeach()
      if(alone)
        add_test("${test}" "${ARG_PROGRAM}" "--gtest_filter=${test}" --gtest_also_run_disabled_tests)
        set_tests_properties("${test}" PROPERTIES ${common} LABELS "${labels}" TIMEOUT 600 RUN_SERIAL ${serial}
                             ENVIRONMENT "${ARG_ENVIRONMENT}")
      else()
        list(APPEND shared "${test}")
      endif()
    endforeach()
    list(LENGTH shared count)
    if(count EQUAL 0)
      continue()
    endif()
    # The suite's tests that may share a process, as one test (named after its only test when
    # it has one); each test of it has the time it would have alone, up to half an hour.
    set(name "${suite}.*")
    if(count EQUAL 1)
      set(name "${shared}")
    endif()
    list(JOIN shared ":" filter)
    math(EXPR limit "600 * ${count}")
    if(limit GREATER 1800)
      set(limit 1800)
    endif()
    add_test("${name}" "${ARG_PROGRAM}" "--gtest_filter=${filter}" --gtest_also_run_disabled_tests)
    set_tests_properties("${name}" PROPERTIES ${common} LABELS "${ARG_LIBRARY}" TIMEOUT ${limit}
                         ENVIRONMENT "${ARG_ENVIRONMENT}")
  endforeach()

  foreach(kind WAITING SERIAL ALONE)
    foreach(pattern IN LISTS "ARG_${kind}")
      list(FIND matched "${pattern}" found)
      if(found EQUAL -1)
        message(WARNING "${program_name}: ${kind} expression matches no test: ${pattern}")
      endif()
    endforeach()
  endforeach()
endfunction()
