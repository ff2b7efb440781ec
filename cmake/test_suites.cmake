# Run by cmake -P after brindle_tests is built in a sanitizer build: writes
# OUTPUT, a ctest include file with one test per GoogleTest suite of PROGRAM
# (--gtest_filter=Suite.*). A sanitizer's start-up and the leak check at exit
# cost about 0.7 s a process, more than most tests take, so these builds start
# one process a suite rather than one a test; the normal build keeps one a test.
# SLOW_TESTS ("|"-separated Suite.Test names) run each in a process of their
# own, started first, so that a suite's slow tests run beside each other and
# beside the rest of their suite; every test gets SLOW_SECONDS.
cmake_minimum_required(VERSION 3.20)
execute_process(COMMAND "${PROGRAM}" --gtest_list_tests
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${status}): ${errors}")
endif()
string(REPLACE "|" ";" slow_tests "${SLOW_TESTS}")
# Brackets would join list elements; only the suite and test names are needed.
string(REGEX REPLACE "[][;]" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
get_filename_component(folder "${OUTPUT}" DIRECTORY)
set(text "")
# add(NAME FILTER COST): one ctest test running the tests FILTER selects.
macro(add name filter cost)
  string(APPEND text
    "add_test([=[${name}]=] [=[${PROGRAM}]=] [=[--gtest_filter=${filter}]=])\n"
    "set_tests_properties([=[${name}]=] PROPERTIES WORKING_DIRECTORY [=[${folder}]=]"
    " TIMEOUT ${SLOW_SECONDS} COST ${cost})\n")
endmacro()
# The suite seen last: its tests that are not slow run in one process.
macro(finish_suite)
  if(suite AND suite_has_rest)
    add("${suite}" "${suite}.*${suite_slow}" 0)
  endif()
endmacro()
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z_][^ .]*)\\.")
    finish_suite()
    set(suite "${CMAKE_MATCH_1}")
    set(suite_slow "")
    set(suite_has_rest FALSE)
  elseif(suite AND line MATCHES "^  ([^ ]+)")
    set(test "${suite}.${CMAKE_MATCH_1}")
    if(test IN_LIST slow_tests)
      add("${test}" "${test}" 1000)
      # Negative patterns follow the one "-" of a GoogleTest filter.
      if(suite_slow)
        string(APPEND suite_slow ":${test}")
      else()
        set(suite_slow ":-${test}")
      endif()
    else()
      set(suite_has_rest TRUE)
    endif()
  endif()
endforeach()
finish_suite()
file(WRITE "${OUTPUT}.new" "${text}")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
