# One library through qel-trace --check, as a user runs it: the exit status,
# one line per check on stdout (FAIL for the checks named, ok for every other
# judged check; a title after "?" either), the last line PASS or FAIL,
# summary.json's check object saying the same, stdout matching each expected
# expression, and (on Linux, natively) nothing of the run left behind: no
# process, no shared memory segment, no temporary file.
#   cmake [-DEMULATOR=wine] -DTRACE=qel-trace -DLIBRARY=... -DSTATUS=0|1|4 -DFAILING=title,title
#         -DEXPECT=regex|regex [-DTHREADS=4] [-DPROBLEMS=file] -DWORK=dir -P check_case.cmake
# PROBLEMS names a file to hold the problems found, one a line (check_leaks.cmake).
cmake_policy(VERSION 3.25)
foreach(var TRACE LIBRARY STATUS WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_case: ${var} is not set")
  endif()
endforeach()
if(NOT DEFINED THREADS)
  set(THREADS 4)
endif()
# The System V shared memory segments that process `pid` created and that
# are not in `before` (the "shmid:creator's pid" of those there before the
# run, which are another's, whatever their creator's pid: pids are reused),
# each "shmid:bytes:processes attached:marked", marked 1 for one marked for
# removal.
function(segments_of pid before variable)
  file(STRINGS /proc/sysvipc/shm lines)
  set(found "")
  foreach(line IN LISTS lines)
    # key shmid perms size cpid lpid nattch ...; perms with SHM_DEST (01000)
    # for a segment marked for removal.
    if(line MATCHES "^ *-?[0-9]+ +([0-9]+) +([0-7]*)([0-7][0-7][0-7]) +([0-9]+) +([0-9]+) +[0-9]+ +([0-9]+)"
       AND CMAKE_MATCH_5 STREQUAL pid AND NOT "${CMAKE_MATCH_1}:${pid}" IN_LIST before)
      set(segment "${CMAKE_MATCH_1}:${CMAKE_MATCH_4}:${CMAKE_MATCH_6}")
      if(CMAKE_MATCH_2 MATCHES "[1357]$")
        list(APPEND found "${segment}:1")
      else()
        list(APPEND found "${segment}:0")
      endif()
    endif()
  endforeach()
  set(${variable} "${found}" PARENT_SCOPE)
endfunction()
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
# A file of the user's in the output folder, which no check touches, and no
# library may delete.
file(WRITE "${WORK}/out/notes.txt" "the user's own notes\n")
# Every process of the run carries a mark of this case in its environment, so
# that one left behind (a process the library started, a worker) is found.
# And the output folder's name, for the libraries that try to delete the
# files in it (tests/check/fault_library.cpp).
string(MD5 mark "${WORK}")
set(arguments --check --library ${LIBRARY} --out ${WORK}/out --quiet --threads ${THREADS})
# On Linux, natively, the run must leave nothing else behind either: no System
# V shared memory segment (qel-trace creates the one it shares with its worker,
# which only attaches it, so the segments to look for are those whose creator
# is qel-trace's process: its pid is written by the shell that becomes it) and
# no file, neither in a TMPDIR of its own, empty before and after, nor in the
# case's folder, its working folder, beyond the files summary.json lists.
if(CMAKE_HOST_UNIX AND NOT EMULATOR)
  set(native ON)
  file(MAKE_DIRECTORY "${WORK}/tmp")
  file(STRINGS /proc/sysvipc/shm segments_before)
  list(TRANSFORM segments_before REPLACE "^ *-?[0-9]+ +([0-9]+) +[0-9]+ +[0-9]+ +([0-9]+) .*" "\\1:\\2")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env QEL_CHECK_CASE=${mark} QEL_FAULT_DELETE_DIR=${WORK}/out
                          TMPDIR=${WORK}/tmp
                          sh -c "echo $$ >\"$0\"; exec \"$@\"" ${WORK}/pid ${TRACE} ${arguments}
                  WORKING_DIRECTORY ${WORK} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
else()
  set(native OFF)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env QEL_CHECK_CASE=${mark} QEL_FAULT_DELETE_DIR=${WORK}/out
                          ${EMULATOR} ${TRACE} ${arguments}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
endif()
set(problems "")
if(native)
  set(pid "")
  if(EXISTS "${WORK}/pid")
    file(STRINGS "${WORK}/pid" pid LIMIT_COUNT 1)
  endif()
  if(NOT pid MATCHES "^[0-9]+$")
    list(APPEND problems "the shell that became qel-trace did not write its pid: its segments cannot be told")
  endif()
  # A segment marked for removal goes once the last process that maps it is
  # gone, which the kernel may finish a moment after the processes are
  # reaped: the run's are given 5 s to go.
  foreach(try RANGE 50)
    segments_of("${pid}" "${segments_before}" segments)
    if(NOT segments MATCHES ":1(;|$)")
      break()
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 0.1)
  endforeach()
  set(left "")
  foreach(segment IN LISTS segments)
    string(REPLACE ":" ";" fields "${segment}")
    list(GET fields 0 id)
    list(GET fields 1 bytes)
    list(GET fields 2 attached)
    list(GET fields 3 marked)
    if(marked)
      list(APPEND left "${id} (${bytes} bytes, marked for removal, still attached by ${attached} processes)")
    else()
      list(APPEND left "${id} (${bytes} bytes, attached by ${attached} processes, removed now)")
      execute_process(COMMAND ipcrm -m ${id} OUTPUT_QUIET ERROR_QUIET)
    endif()
  endforeach()
  if(left)
    string(REPLACE ";" ", " left "${left}")
    string(CONCAT problem "System V shared memory segments that qel-trace (process ${pid}) created were left after "
           "the run: ${left}")
    list(APPEND problems "${problem}")
  endif()
  file(GLOB_RECURSE left LIST_DIRECTORIES true RELATIVE "${WORK}/tmp" "${WORK}/tmp/*")
  if(left)
    string(REPLACE ";" ", " left "${left}")
    list(APPEND problems "files left in the run's TMPDIR: ${left}")
  endif()
  set(expected pid tmp)
  if(EXISTS "${WORK}/out/summary.json")
    list(APPEND expected out out/notes.txt)
    file(READ "${WORK}/out/summary.json" summary)
    string(JSON count ERROR_VARIABLE json_error LENGTH "${summary}" files)
    if(NOT json_error AND count GREATER 0)
      math(EXPR last "${count} - 1")
      foreach(i RANGE ${last})
        string(JSON name GET "${summary}" files ${i})
        list(APPEND expected "out/${name}")
      endforeach()
    endif()
  endif()
  file(GLOB_RECURSE found LIST_DIRECTORIES true RELATIVE "${WORK}" "${WORK}/*")
  set(left "")
  foreach(name IN LISTS found)
    if(NOT name IN_LIST expected AND NOT name MATCHES "^tmp/")
      list(APPEND left "${name}")
    endif()
  endforeach()
  if(left)
    string(REPLACE ";" ", " left "${left}")
    list(APPEND problems "files left in the case's folder beyond those summary.json lists: ${left}")
  endif()
  execute_process(COMMAND sh -c "grep -l 'QEL_CHECK_CASE=${mark}' /proc/[0-9]*/environ 2>/dev/null"
                  OUTPUT_VARIABLE left OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(left)
    string(REGEX REPLACE "/proc/([0-9]+)/environ" "\\1" left "${left}")
    string(REPLACE "\n" " " left "${left}")
    execute_process(COMMAND sh -c "kill -9 ${left}")
    list(APPEND problems "processes of the run left running after it ended: ${left}")
  endif()
endif()
if(NOT status STREQUAL STATUS)
  list(APPEND problems "exit status ${status}, expected ${STATUS}")
endif()

string(REPLACE "," ";" failing "${FAILING}")
foreach(title "first calls from many threads" "same bits as the release" "record contract" "parameter label"
              "records a host passes" "statistics" "stack a call uses" "what the library leaves behind")
  if("?${title}" IN_LIST failing)
    continue()
  endif()
  if(title IN_LIST failing)
    set(word "FAIL ")
  elseif(STATUS EQUAL 4)
    continue()  # the library ended the check: the checks after it never ran
  else()
    set(word "ok   ")
  endif()
  string(FIND "${out}" "\n  ${word} ${title}: " at)
  # A sanitizer's build may keep the calls' frames where the stack check cannot
  # see them: it then says "not measured in this build".
  if(at LESS 0 AND STACK_UNSEEN AND title STREQUAL "stack a call uses" AND word STREQUAL "ok   ")
    string(FIND "${out}" "\n  info  ${title}: not measured in this build" at)
  endif()
  if(at LESS 0)
    list(APPEND problems "no line '  ${word} ${title}: ...'")
  endif()
endforeach()

string(REGEX REPLACE "\r?\n$" "" trimmed "${out}")
string(REGEX MATCH "[^\n]*$" last "${trimmed}")
if(STATUS EQUAL 0)
  set(verdict PASS)
else()
  set(verdict FAIL)
endif()
if(NOT last MATCHES "^${verdict}: ")
  list(APPEND problems "the last line of stdout is '${last}', expected one beginning '${verdict}: '")
endif()

if(EXISTS "${WORK}/out/summary.json")
  file(READ "${WORK}/out/summary.json" summary)
  string(JSON json_verdict ERROR_VARIABLE json_error GET "${summary}" check verdict)
  if(NOT json_verdict STREQUAL verdict)
    list(APPEND problems "summary.json's check.verdict is '${json_verdict}' ${json_error}, expected ${verdict}")
  endif()
  string(JSON json_line ERROR_VARIABLE json_error GET "${summary}" check line)
  if(NOT json_line STREQUAL last)
    list(APPEND problems "summary.json's check.line is '${json_line}', stdout's last line '${last}'")
  endif()
else()
  list(APPEND problems "no summary.json")
endif()
if(NOT EXISTS "${WORK}/out/report.html")
  list(APPEND problems "no report.html")
endif()
if(EXISTS "${WORK}/out/notes.txt")
  file(READ "${WORK}/out/notes.txt" notes)
endif()
if(NOT notes STREQUAL "the user's own notes\n")
  list(APPEND problems "the user's notes.txt in the output folder is gone or changed")
endif()

# The line on the library's file says the verdict's word on its behaviour: a
# library that fails is never one for which "the check above is the evidence".
string(FIND "${out}" "\n  info  library file: " file_line)
if(file_line LESS 0 AND NOT STATUS EQUAL 4)
  list(APPEND problems "no line '  info  library file: ...'")
elseif(STATUS EQUAL 1 AND out MATCHES "library file: [^\n]*the check above is the evidence")
  list(APPEND problems "the library fails the check, yet its file is said to have the release's behaviour")
endif()

# FAIL says what to do, in words that need no folder of their own: stdout
# prints the report's path just above.
if(STATUS GREATER_EQUAL 1 AND NOT out MATCHES "\nWhat to do: do not use it; install [^\n]* and check again\\. If that fails too, keep the summary\\.json and report\\.html that this check wrote, and report them\\.\n")
  list(APPEND problems "no 'What to do: ...' line naming the files this check wrote")
endif()

string(REPLACE "|" ";" expressions "${EXPECT}")
foreach(expression IN LISTS expressions)
  if(NOT out MATCHES "${expression}")
    list(APPEND problems "stdout does not match: ${expression}")
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK}")
if(DEFINED PROBLEMS)
  string(REPLACE ";" "\n" lines "${problems}")
  file(WRITE "${PROBLEMS}" "${lines}")
endif()
if(problems)
  string(REPLACE ";" "\n  " problems "${problems}")
  message(FATAL_ERROR "qel-trace --check --library ${LIBRARY}:\n  ${problems}\nstdout:\n${out}\nstderr:\n${err}")
endif()
message(STATUS "${out}")
