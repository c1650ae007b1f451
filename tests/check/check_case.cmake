# One library through qel-trace --check, as a user runs it: the exit status,
# one line per check on stdout (FAIL for the checks named, ok for every other
# judged check; a title after "?" either), the last line PASS or FAIL,
# summary.json's check object saying the same, and stdout matching each
# expected expression.
#   cmake [-DEMULATOR=wine] -DTRACE=qel-trace -DLIBRARY=... -DSTATUS=0|1|4 -DFAILING=title,title
#         -DEXPECT=regex|regex [-DTHREADS=4] -DWORK=dir -P check_case.cmake
cmake_policy(VERSION 3.25)
foreach(var TRACE LIBRARY STATUS WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_case: ${var} is not set")
  endif()
endforeach()
if(NOT DEFINED THREADS)
  set(THREADS 4)
endif()
file(REMOVE_RECURSE "${WORK}")
# A file of the user's in the output folder, which no check touches, and no
# library may delete.
file(WRITE "${WORK}/out/notes.txt" "the user's own notes\n")
# Every process of the run carries a mark of this case in its environment, so
# that one left behind (a process the library started, a worker) is found.
# And the output folder's name, for the libraries that try to delete the
# files in it (tests/check/fault_library.cpp).
string(MD5 mark "${WORK}")
execute_process(COMMAND ${CMAKE_COMMAND} -E env QEL_CHECK_CASE=${mark} QEL_FAULT_DELETE_DIR=${WORK}/out
                        ${EMULATOR} ${TRACE} --check --library ${LIBRARY}
                        --out ${WORK}/out --quiet --threads ${THREADS}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(problems "")
if(CMAKE_HOST_UNIX AND NOT EMULATOR)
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
if(problems)
  string(REPLACE ";" "\n  " problems "${problems}")
  message(FATAL_ERROR "qel-trace --check --library ${LIBRARY}:\n  ${problems}\nstdout:\n${out}\nstderr:\n${err}")
endif()
message(STATUS "${out}")
