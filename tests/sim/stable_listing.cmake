# Lists a test binary's tests twice; the two listings must be the same, since
# CTest takes its test names from them. TEST_EMULATOR (words joined by '|') runs a
# cross-built binary.
string(REPLACE "|" ";" emulator "${TEST_EMULATOR}")
foreach(run 1 2)
  execute_process(COMMAND ${emulator} ${TEST_BINARY} --gtest_list_tests OUTPUT_VARIABLE listing${run} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${TEST_BINARY} --gtest_list_tests failed: ${rc}")
  endif()
endforeach()
if(NOT listing1 STREQUAL listing2)
  message(FATAL_ERROR "the test listing of ${TEST_BINARY} changes between runs:\n${listing1}\n---\n${listing2}")
endif()
