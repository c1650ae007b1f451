# One scene traced twice with the same thread count: by the Linux qel-trace
# against libqel_scatter.so, and by qel-trace.exe under wine against
# qel_scatter.dll.  compare_runs then demands the same bytes in every CSV and
# the same summary.json but for FIELDS, the fields that name the platform, a
# path or a time.
#   cmake -DWINE=... -DEXE=... -DDLL=... -DLINUX_TRACE=... -DLINUX_LIBRARY=... -DCOMPARE=...
#         -DWORK=... -DSCENE=<args> -DFIELDS=<json pointers> -P trace_same_results.cmake
foreach(var WINE EXE DLL LINUX_TRACE LINUX_LIBRARY COMPARE WORK SCENE FIELDS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "trace_same_results: ${var} is not set")
  endif()
endforeach()
foreach(file IN ITEMS "${LINUX_TRACE}" "${LINUX_LIBRARY}" "${COMPARE}")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "${file} does not exist: make test-windows builds it (the release preset, "
                        "with its tests) before this test runs")
  endif()
endforeach()

set(root "${WORK}/trace-same-results")
file(REMOVE_RECURSE "${root}")
file(MAKE_DIRECTORY "${root}")

execute_process(COMMAND "${LINUX_TRACE}" --library "${LINUX_LIBRARY}" ${SCENE} --out "${root}/linux"
                RESULT_VARIABLE linux_status OUTPUT_QUIET ERROR_VARIABLE linux_err)
execute_process(COMMAND ${WINE} "${EXE}" --library "${DLL}" ${SCENE} --out "${root}/windows"
                RESULT_VARIABLE windows_status OUTPUT_QUIET ERROR_VARIABLE windows_err)
set(compared 1)
if(linux_status EQUAL 0 AND windows_status EQUAL 0)
  execute_process(COMMAND "${COMPARE}" "${root}/linux" "${root}/windows" ${FIELDS} RESULT_VARIABLE compared)
endif()
file(REMOVE_RECURSE "${root}")
if(NOT linux_status EQUAL 0)
  message(FATAL_ERROR "the Linux qel-trace exited with ${linux_status}: ${linux_err}")
endif()
if(NOT windows_status EQUAL 0)
  message(FATAL_ERROR "qel-trace.exe exited with ${windows_status}: ${windows_err}")
endif()
if(NOT compared EQUAL 0)
  message(FATAL_ERROR "the two runs differ (above)")
endif()
