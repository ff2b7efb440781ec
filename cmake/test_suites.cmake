# Run by cmake -P after brindle_tests is built in a sanitizer build: writes
# OUTPUT, a ctest include file with one test per GoogleTest suite of PROGRAM
# (--gtest_filter=Suite.*). A sanitizer's start-up and the leak check at exit
# cost about 0.7 s a process, more than most tests take, so these builds start
# one process a suite rather than one a test; the normal build keeps one a test.
# SLOW_SUITES ("|"-separated) start first; every suite gets SLOW_SECONDS.
cmake_minimum_required(VERSION 3.20)
execute_process(COMMAND "${PROGRAM}" --gtest_list_tests
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${status}): ${errors}")
endif()
string(REPLACE "|" ";" slow_suites "${SLOW_SUITES}")
# Brackets would join list elements; only the suite lines are needed.
string(REGEX REPLACE "[][;]" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
get_filename_component(folder "${OUTPUT}" DIRECTORY)
set(text "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z_][^ .]*)\\.")
    set(suite "${CMAKE_MATCH_1}")
    set(cost 0)
    if(suite IN_LIST slow_suites)
      set(cost 1000)
    endif()
    string(APPEND text
      "add_test([=[${suite}]=] [=[${PROGRAM}]=] [=[--gtest_filter=${suite}.*]=])\n"
      "set_tests_properties([=[${suite}]=] PROPERTIES WORKING_DIRECTORY [=[${folder}]=]"
      " TIMEOUT ${SLOW_SECONDS} COST ${cost})\n")
  endif()
endforeach()
file(WRITE "${OUTPUT}.new" "${text}")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
