# Fails unless every symbol LIBRARY imports (`nm -D --undefined-only`) is on
# the allow list: elementary functions from libm, the memory-block functions
# a compiler may emit for copies, and the hooks every shared object carries.
# Anything else (file or console I/O, allocation, threads, locks, guarded
# statics, the environment) would be a call a host does not expect from a
# scatter model.
cmake_minimum_required(VERSION 3.25)
find_program(NM nm REQUIRED)
execute_process(COMMAND ${NM} -D --undefined-only --format=posix ${LIBRARY}
                OUTPUT_VARIABLE table RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()

set(allowed
  # libm
  sqrt sin cos tan asin acos atan atan2 sincos exp log pow hypot cbrt fabs floor ceil trunc round fmod copysign
  # memory blocks, as the compiler emits them for struct copies and clears
  memcpy memmove memset memcmp
  # the hooks of any shared object: static destructors, stack protector,
  # transactional-memory clone tables, profiling
  __cxa_finalize __stack_chk_fail _ITM_deregisterTMCloneTable _ITM_registerTMCloneTable __gmon_start__)

string(REGEX REPLACE "\n$" "" table "${table}")
string(REPLACE "\n" ";" lines "${table}")
set(imports "")
set(denied "")
foreach(line IN LISTS lines)
  string(REGEX MATCH "^[^ @]+" name "${line}")
  if(name STREQUAL "")
    continue()
  endif()
  list(APPEND imports ${name})
  if(NOT name IN_LIST allowed)
    list(APPEND denied ${name})
  endif()
endforeach()
if(denied)
  message(FATAL_ERROR "${LIBRARY} imports symbols outside the allow list: ${denied}")
endif()
message(STATUS "imports: ${imports}")
