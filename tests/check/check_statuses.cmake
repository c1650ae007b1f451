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
  "4|the scatter library crashed.*the check was ended by the library: do not use it in your ray tracer|--library,${CRASH}")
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

# A check replaces the files of an earlier check in its folder, never the
# results of a traced scene: without --overwrite it is refused (2) and they
# stay; with it they are replaced.
execute_process(COMMAND ${EMULATOR} ${TRACE} --library ${LIBRARY} --theta 10 -n 100 --format none --quiet
                        --out ${WORK}/scene
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT EXISTS "${WORK}/scene/distribution.csv")
  list(APPEND problems "the scene to keep was not traced: exit status ${status}, stderr:\n${err}")
endif()
execute_process(COMMAND ${EMULATOR} ${TRACE} --check --library ${LIBRARY} --out ${WORK}/scene --quiet
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 2 OR NOT err MATCHES "--out: folder '[^']*scene' holds the results of a traced scene"
   OR NOT EXISTS "${WORK}/scene/distribution.csv")
  list(APPEND problems "--check into a traced scene's folder: exit status ${status} (expected 2, the scene's files kept), stderr:\n${err}")
else()
  message(STATUS "ok    --check into a traced scene's folder: exit status ${status}, its files kept")
endif()
execute_process(COMMAND ${EMULATOR} ${TRACE} --check --library ${LIBRARY} --out ${WORK}/scene --overwrite --quiet
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR EXISTS "${WORK}/scene/distribution.csv")
  list(APPEND problems "--check --overwrite into a traced scene's folder: exit status ${status} (expected 0, the scene's files replaced), stderr:\n${err}")
else()
  message(STATUS "ok    --check --overwrite into a traced scene's folder: exit status ${status}, its files replaced")
endif()

file(REMOVE_RECURSE "${WORK}")
if(problems)
  string(REPLACE ";" "\n" problems "${problems}")
  message(FATAL_ERROR "${problems}")
endif()
