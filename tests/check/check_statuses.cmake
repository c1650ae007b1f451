# The exit statuses of qel-trace --check that keep the meaning they have in a
# plain run: 2 for an option --check refuses and for a library that does not
# load, 4 for a library that crashes (during the statistics' sweep, whose
# seeds reach the one it crashes on); 0 and 1 are the verdict's
# (check_case.cmake), 130 and 143 an interruption's (check_interrupt.sh).
#   cmake [-DEMULATOR=wine] -DTRACE=... -DLIBRARY=... -DCRASH=... -DNO_ENTRY=... -DWORK=dir -P check_statuses.cmake
cmake_policy(VERSION 3.25)
foreach(var TRACE LIBRARY CRASH NO_ENTRY WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_statuses: ${var} is not set")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
set(problems "")
# Each case: the expected status, a regular expression for stderr, the
# arguments separated by ",".
set(cases
  "2|--theta cannot be given with --check|--library,${LIBRARY},--theta,10"
  "2|--rays cannot be given with --check|--library,${LIBRARY},-n,1000"
  "2|--library: .*UserScatterDefinition|--library,${NO_ENTRY}"
  "4|the scatter library crashed|--library,${CRASH}")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(POP_FRONT fields expected pattern)
  string(REPLACE "," ";" arguments "${fields}")
  execute_process(COMMAND ${EMULATOR} ${TRACE} --check ${arguments} --out ${WORK}/out --quiet
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status STREQUAL expected OR NOT err MATCHES "${pattern}")
    list(APPEND problems "--check ${arguments}: exit status ${status} (expected ${expected}), stderr:\n${err}")
  else()
    message(STATUS "ok    --check ${arguments}: exit status ${status}")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
if(problems)
  string(REPLACE ";" "\n" problems "${problems}")
  message(FATAL_ERROR "${problems}")
endif()
