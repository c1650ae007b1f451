# check_case.cmake's look at what a run leaves behind, shown to fire: through
# leaky_trace, a stand-in for qel-trace that leaves a shared memory segment, a
# file in TMPDIR and one in the working folder and then runs the check of the
# release library, which passes, the case must fail naming each of the three,
# and remove the segment.
#   cmake -DLEAKY=leaky_trace -DLIBRARY=... -DSTACK_UNSEEN=ON|OFF -DWORK=dir -P check_leaks.cmake
cmake_policy(VERSION 3.25)
foreach(var LEAKY LIBRARY WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_leaks: ${var} is not set")
  endif()
endforeach()
file(REMOVE "${WORK}.problems")
execute_process(COMMAND ${CMAKE_COMMAND} -DTRACE=${LEAKY} -DLIBRARY=${LIBRARY} -DSTATUS=0 -DFAILING=
                        "-DEXPECT=PASS: behaves as" -DSTACK_UNSEEN=${STACK_UNSEEN} -DWORK=${WORK}
                        -DPROBLEMS=${WORK}.problems -P ${CMAKE_CURRENT_LIST_DIR}/check_case.cmake
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(problems "")
set(found "")
if(EXISTS "${WORK}.problems")
  file(STRINGS "${WORK}.problems" found)
  file(REMOVE "${WORK}.problems")
endif()
set(expected
    "^System V shared memory segments that qel-trace \\(process [0-9]+\\) created were left after the run: [0-9]+ \\(4096 bytes, attached by 0 processes, removed now\\)$"
    "^files left in the run's TMPDIR: leaky_trace.tmp$"
    "^files left in the case's folder beyond those summary.json lists: leaky_trace.tmp$")
list(LENGTH found count)
if(status EQUAL 0)
  list(APPEND problems "the case passed")
elseif(NOT count EQUAL 3)
  list(APPEND problems "the case said ${count} problems, not the 3 left behind")
else()
  foreach(i RANGE 2)
    list(GET found ${i} line)
    list(GET expected ${i} pattern)
    if(NOT line MATCHES "${pattern}")
      list(APPEND problems "problem ${i} is '${line}', expected '${pattern}'")
    endif()
  endforeach()
endif()
# The segment is gone: the case removed it (and if not, it is removed here).
if(err MATCHES "leaky_trace: segment ([0-9]+)")
  set(id ${CMAKE_MATCH_1})
  file(STRINGS /proc/sysvipc/shm lines REGEX "^ *-?[0-9]+ +${id} ")
  if(lines)
    execute_process(COMMAND ipcrm -m ${id})
    list(APPEND problems "segment ${id} was not removed by the case")
  endif()
else()
  list(APPEND problems "leaky_trace did not name its segment")
endif()
file(REMOVE_RECURSE "${WORK}")
if(problems)
  string(REPLACE ";" "\n  " problems "${problems}")
  message(FATAL_ERROR "check_case.cmake on a run that leaves things behind:\n  ${problems}\ncase's stderr:\n${err}")
endif()
message(STATUS "ok    the case named the segment, the file in TMPDIR and the one in its folder, and removed the segment")
