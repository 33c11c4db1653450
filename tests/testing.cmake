# How test programs become CTest tests. Every test gets a TIMEOUT, so a test
# that hangs (a program waiting for a key that never comes, a lock that is
# never released) fails on its own instead of stalling the whole run;
# `timeouts_check` fails the run when some test got none.
include_guard(GLOBAL)

set(KAV_TEST_TIMEOUT 60)        # seconds a unit test may take
set(KAV_E2E_TEST_TIMEOUT 300)   # an end-to-end test: real programs, some over long lists

# kav_discover_tests(<target> [E2E] [TIMEOUT <seconds>] [LABELS <label>...])
# The GoogleTest cases of <target>, each a test of its own. E2E marks the
# end-to-end cases: they get the longer timeout and the label e2e.
function(kav_discover_tests target)
  cmake_parse_arguments(arg "E2E" "TIMEOUT" "LABELS" ${ARGN})
  set(timeout ${KAV_TEST_TIMEOUT})
  set(labels ${arg_LABELS})
  if(arg_E2E)
    set(timeout ${KAV_E2E_TEST_TIMEOUT})
    list(APPEND labels e2e)
  endif()
  if(arg_TIMEOUT)
    set(timeout ${arg_TIMEOUT})
  endif()
  set(properties TIMEOUT ${timeout})
  if(labels)
    list(APPEND properties LABELS "${labels}")
  endif()
  gtest_discover_tests(${target} PROPERTIES ${properties} DISCOVERY_TIMEOUT 60)
endfunction()

# kav_add_test(NAME <name> COMMAND <command>... [TIMEOUT <seconds>])
# A test that is one command, with its timeout.
function(kav_add_test)
  cmake_parse_arguments(arg "" "NAME;TIMEOUT" "COMMAND" ${ARGN})
  set(timeout ${KAV_TEST_TIMEOUT})
  if(arg_TIMEOUT)
    set(timeout ${arg_TIMEOUT})
  endif()
  add_test(NAME ${arg_NAME} COMMAND ${arg_COMMAND})
  set_tests_properties(${arg_NAME} PROPERTIES TIMEOUT ${timeout})
endfunction()

kav_add_test(NAME timeouts_check
             COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DCTEST=${CMAKE_CTEST_COMMAND}
                     -P ${CMAKE_CURRENT_LIST_DIR}/check_timeouts.cmake)
