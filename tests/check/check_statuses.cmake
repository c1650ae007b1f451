# The exit statuses of qel-trace --check that keep the meaning they have in a
# plain run: 2 for an option --check refuses and for a library that does not
# load, 4 for a library that crashes or hangs (while loaded, in the label
# check, in the statistics' sweep, whose seeds reach the one it crashes on);
# 0 and 1 are the verdict's
# (check_case.cmake), 130 and 143 an interruption's (check_interrupt.sh).
#   cmake [-DEMULATOR=wine] -DTRACE=... -DLIBRARY=... -DCRASH=... -DLABEL_CRASH=... -DHANG=... -DLOAD_CRASH=...
#         -DHANG_AT_LOAD=... -DHANG_IN_CALL=... -DCRASH_IN_BITS=... -DNO_ENTRY=... -DWORK=dir -P check_statuses.cmake
cmake_policy(VERSION 3.25)
foreach(var TRACE LIBRARY CRASH LABEL_CRASH HANG LOAD_CRASH HANG_AT_LOAD HANG_IN_CALL CRASH_IN_BITS NO_ENTRY WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_statuses: ${var} is not set")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
set(problems "")
# Each case: the expected status, a regular expression for stderr, the
# arguments separated by ",".
# Every option of a scene is refused, each alone with a value it takes in a
# plain run (a short name as its long one).
set(refused "--theta|10" "-t|10" "--azimuth|10" "--orientation|90" "--index-entered|1.5" "--index-arrived|1.5"
    "--mode|mirror" "--normal|0,0,1" "--rays|1000" "-n|1000" "--seeds|constant" "--map-angle|10" "--csv|")
set(cases "")
foreach(option IN LISTS refused)
  string(REPLACE "|" ";" option "${option}")
  list(GET option 0 name)
  list(GET option 1 value)
  set(long "${name}")
  if(name STREQUAL "-t")
    set(long "--theta")
  elseif(name STREQUAL "-n")
    set(long "--rays")
  endif()
  if(value STREQUAL "")
    list(APPEND cases "2|^qel-trace: ${long} cannot be given with --check, which traces a scene of its own|--library,${LIBRARY},${name}")
  else()
    list(APPEND cases "2|^qel-trace: ${long} cannot be given with --check, which traces a scene of its own|--library,${LIBRARY},${name},${value}")
  endif()
endforeach()
list(APPEND cases
  "2|--library: .*UserScatterDefinition|--library,${NO_ENTRY}"
  "4|the scatter library crashed while loading|--library,${LOAD_CRASH}")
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

# A library that crashes or hangs during the check (4), the check ending
# there (in the bits, on several threads; in the label check; in the
# statistics' sweep): the verdict is still
# the last line of stdout, and summary.json and report.html are written, with
# the checks finished before, the one in progress and the record in flight.
# Each case: the check in progress (id, title), a regular expression for the
# verdict line, the arguments.  The libraries that crash or hang on seed 9000 meet it
# in the records a host passes too, about once in a hundred of their streams:
# stream 0 has it reach the statistics.
set(cases
  "bits|same bits as the release|FAIL: the library crashed in UserScatterDefinition .*during the check \\(same bits as the release\\). do not use it|--library,${CRASH_IN_BITS}"
  "statistics|statistics|FAIL: the library crashed in UserScatterDefinition .*during the check \\(statistics\\). do not use it|--library,${CRASH},--seed,0"
  "label|parameter label|FAIL: the library crashed in UserParamNames .*during the check \\(parameter label\\)|--library,${LABEL_CRASH}"
  "statistics|statistics|FAIL: the library hung: a call to UserScatterDefinition has not returned after 2 s during the check|--library,${HANG},--call-timeout,2,--seed,0")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(POP_FRONT fields id title pattern)
  string(REPLACE "," ";" arguments "${fields}")
  file(REMOVE_RECURSE "${WORK}/ended")
  execute_process(COMMAND ${EMULATOR} ${TRACE} --check ${arguments} --out ${WORK}/ended --quiet
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "\r?\n$" "" trimmed "${out}")
  string(REGEX MATCH "[^\n]*$" last "${trimmed}")
  set(problem "")
  if(NOT status EQUAL 4)
    set(problem "exit status ${status} (expected 4)")
  elseif(NOT last MATCHES "^${pattern}")
    set(problem "the last line of stdout is '${last}'")
  elseif(NOT EXISTS "${WORK}/ended/summary.json" OR NOT EXISTS "${WORK}/ended/report.html")
    set(problem "summary.json and report.html were not both written")
  else()
    file(READ "${WORK}/ended/summary.json" summary)
    string(JSON verdict ERROR_VARIABLE e1 GET "${summary}" check verdict)
    string(JSON line ERROR_VARIABLE e2 GET "${summary}" check line)
    string(JSON by_library ERROR_VARIABLE e3 GET "${summary}" check ended_by_library)
    string(JSON during ERROR_VARIABLE e4 GET "${summary}" check ended_during)
    string(JSON count ERROR_VARIABLE e5 LENGTH "${summary}" check checks)
    math(EXPR last_index "${count} - 1")
    string(JSON last_title ERROR_VARIABLE e6 GET "${summary}" check checks ${last_index} title)
    string(JSON last_outcome ERROR_VARIABLE e7 GET "${summary}" check checks ${last_index} outcome)
    string(JSON message ERROR_VARIABLE e8 GET "${summary}" message)
    string(JSON details ERROR_VARIABLE e9 GET "${summary}" check checks ${last_index} details)
    file(READ "${WORK}/ended/report.html" page)
    if(NOT verdict STREQUAL "FAIL" OR NOT line STREQUAL last OR NOT by_library STREQUAL "ON"
       OR NOT during STREQUAL id OR NOT last_title STREQUAL title OR NOT last_outcome STREQUAL "fail")
      set(problem "summary.json's check: verdict '${verdict}', line '${line}', ended_by_library '${by_library}', "
                  "ended_during '${during}', the last check '${last_title}' ${last_outcome}")
    elseif(NOT details MATCHES "in flight" OR NOT message MATCHES "the check ended during ${title}")
      set(problem "summary.json does not hold the call in flight (${details}) or the message (${message})")
    elseif(NOT page MATCHES "data-verdict=\"FAIL\"")
      set(problem "report.html has no FAIL banner")
    elseif(id STREQUAL "statistics" AND NOT page MATCHES "record contract")
      set(problem "report.html does not list the checks finished before")
    endif()
  endif()
  if(problem)
    list(APPEND problems "--check ${arguments}: ${problem}\nstdout:\n${out}\nstderr:\n${err}")
  else()
    message(STATUS "ok    --check ${arguments}: exit status 4, ${last}")
  endif()
endforeach()

# The call timeout holds while the library loads and in its calls, and a hang
# is told soon after it, not after some multiple of it: a library that never
# finishes loading, and one whose 100th call (in the first check) never
# returns, each end the check with 4, the hang told within twice the timeout
# and 2 s, and not before it.  What is timed is the hang's own time, without
# the tool's start-up (its built-in model proving itself takes some seconds in
# a Debug build on busy cores): for the call, the seconds of the check it hung
# in, which summary.json gives (they begin before the call: the calls before
# the hang are in them); for the loading, from the library's file appearing
# in the worker's memory map to the tool's exit, as a watcher sees them
# (load_hang_seconds.sh), which may see the file mapped a little after the
# tool started counting (seen at 1.99 s of a 2 s timeout on two busy cores):
# there not before half the timeout.  Under an emulator the worker's map is
# not the library's to watch: there the whole run of the loading's hang is
# timed, start-up and all, within eight times the timeout, and twice the
# start of the tool, measured just before, on top: a check starts two
# processes, the tool and its worker (wine 8 on two busy cores: half a second,
# its server started afresh or not).
set(allowance 0)
if(EMULATOR)
  string(TIMESTAMP started "%s" UTC)
  execute_process(COMMAND ${EMULATOR} ${TRACE} --version RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET TIMEOUT 60)
  string(TIMESTAMP ended "%s" UTC)
  math(EXPR allowance "2 * (${ended} - ${started} + 1)")
endif()
set(timeout 2)
math(EXPR bound "2 * ${timeout} + 2")
math(EXPR soonest "${timeout} / 2")
set(loading "the scatter library hung: it has not finished loading after ${timeout} s")
file(REMOVE_RECURSE "${WORK}/hung")
set(arguments --check --library ${HANG_AT_LOAD} --call-timeout ${timeout} --out ${WORK}/hung/out --quiet)
if(CMAKE_HOST_UNIX AND NOT EMULATOR)
  execute_process(COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/load_hang_seconds.sh ${TRACE} ${HANG_AT_LOAD} ${WORK}/hung
                          ${arguments}
                  OUTPUT_VARIABLE timed OUTPUT_STRIP_TRAILING_WHITESPACE TIMEOUT 60)
  string(REPLACE " " ";" timed "${timed}")
  list(GET timed 0 status)
  list(GET timed 1 seconds)
  file(READ "${WORK}/hung/err.txt" err)
  set(timed_what "from the loading's start to the tool's exit")
else()
  string(TIMESTAMP started "%s" UTC)
  execute_process(COMMAND ${EMULATOR} ${TRACE} ${arguments} RESULT_VARIABLE status OUTPUT_VARIABLE out
                  ERROR_VARIABLE err TIMEOUT 60)
  string(TIMESTAMP ended "%s" UTC)
  math(EXPR seconds "${ended} - ${started}")
  math(EXPR bound "8 * ${timeout} + ${allowance}")
  set(timed_what "the whole run, start-up included")
endif()
if(NOT status STREQUAL "4" OR NOT err MATCHES "${loading}")
  list(APPEND problems "--check --library ${HANG_AT_LOAD}: exit status ${status} (expected 4), stderr:\n${err}")
elseif(seconds STREQUAL "unseen" OR seconds LESS soonest OR seconds GREATER bound)
  string(CONCAT problem "--check --library ${HANG_AT_LOAD}: the hang while loading was told after ${seconds} s "
         "(${timed_what}), not within ${soonest} to ${bound} s")
  list(APPEND problems "${problem}")
else()
  message(STATUS "ok    --check --library ${HANG_AT_LOAD}: exit status 4, the hang while loading told after "
                 "${seconds} s (${timed_what}), within ${soonest} to ${bound} s")
endif()
math(EXPR bound "2 * ${timeout} + 2")

file(REMOVE_RECURSE "${WORK}/hung")
execute_process(COMMAND ${EMULATOR} ${TRACE} --check --library ${HANG_IN_CALL} --call-timeout ${timeout}
                        --out ${WORK}/hung --quiet
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
set(seconds "none")
set(during "")
if(EXISTS "${WORK}/hung/summary.json")
  file(READ "${WORK}/hung/summary.json" summary)
  string(JSON count ERROR_VARIABLE e1 LENGTH "${summary}" check checks)
  if(NOT e1 AND count GREATER 0)
    math(EXPR last_index "${count} - 1")
    string(JSON seconds ERROR_VARIABLE e2 GET "${summary}" check checks ${last_index} seconds)
    # As written, to the millisecond (CMake gives the double's every digit).
    if(seconds MATCHES "^[0-9.]+$")
      execute_process(COMMAND awk "BEGIN { printf \"%.3f\", ${seconds} }" OUTPUT_VARIABLE seconds)
    endif()
    string(JSON during ERROR_VARIABLE e3 GET "${summary}" check ended_during)
  endif()
endif()
set(calling "the scatter library hung: a call to UserScatterDefinition has not returned after ${timeout} s")
if(NOT status STREQUAL "4" OR NOT err MATCHES "${calling}")
  list(APPEND problems "--check --library ${HANG_IN_CALL}: exit status ${status} (expected 4), stderr:\n${err}")
elseif(NOT during STREQUAL "first_calls" OR NOT seconds MATCHES "^[0-9.]+$" OR seconds LESS timeout
       OR seconds GREATER bound)
  string(CONCAT problem "--check --library ${HANG_IN_CALL}: the hang in a call was told after ${seconds} s of the "
         "check '${during}' (summary.json), not in the first calls' check within ${timeout} to ${bound} s")
  list(APPEND problems "${problem}")
else()
  message(STATUS "ok    --check --library ${HANG_IN_CALL}: exit status 4, the hang in a call told after ${seconds} s "
                 "of its check, within ${timeout} to ${bound} s")
endif()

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
