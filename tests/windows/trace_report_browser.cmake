# report.html as qel-trace.exe writes it, opened in headless Chromium by
# tests/browser/check_report.mjs, the same check as for the Linux tool's
# reports: two runs under wine, the default DLL beside the exe on a sweep
# with direction maps, and a DLL whose label is markup, loaded from a folder
# whose name holds an ampersand, an apostrophe and characters outside ASCII
# (what of markup a Windows file name may hold), all of which reach the page
# through the exe's UTF-16 command line and paths.
# The screenshots stay in SHOTS.
#   cmake -DWINE=... -DEXE=... -DDLL=... -DMARKUP_DLL=... -DNODE=... -DCHECK=<check_report.mjs>
#         -DWORK=... -DSHOTS=... -P trace_report_browser.cmake
cmake_policy(VERSION 3.25)
foreach(var WINE EXE DLL MARKUP_DLL NODE CHECK WORK SHOTS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "trace_report_browser: ${var} is not set")
  endif()
endforeach()

set(root "${WORK}/trace-report-browser")
file(REMOVE_RECURSE "${root}")
file(MAKE_DIRECTORY "${root}" "${SHOTS}")
set(failures "")

# Runs qel-trace.exe with ARGN into OUT, then the browser check on what it
# wrote; a failure of either is added to `failures`.
function(trace_and_check name out shot)
  execute_process(COMMAND ${WINE} ${ARGN} -q --out "${out}" RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT status EQUAL 0 OR NOT EXISTS "${out}/report.html")
    list(APPEND failures "${name}: qel-trace.exe exited with ${status} and no report.html: ${err}")
  else()
    execute_process(COMMAND "${NODE}" "${CHECK}" "${out}/report.html" "${out}/summary.json" "${shot}"
                    RESULT_VARIABLE status OUTPUT_VARIABLE checked ERROR_VARIABLE checked)
    message(STATUS "${name}: ${checked}")
    if(NOT status EQUAL 0)
      list(APPEND failures "${name}: the browser check failed (above)")
    endif()
  endif()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

# The default DLL beside the exe, as the zip has it.
file(MAKE_DIRECTORY "${root}/package")
file(COPY_FILE "${EXE}" "${root}/package/qel-trace.exe")
file(COPY_FILE "${DLL}" "${root}/package/qel_scatter.dll")
trace_and_check("the default DLL" "${root}/default" "${SHOTS}/windows-default.png"
                "${root}/package/qel-trace.exe" --theta 0:85:5 --map-angle 20 --rays 20000)

# The markup-labelled DLL in a folder named with an ampersand, an entity
# without its semicolon (which HTML still reads as one; a semicolon would
# split the argument here), an apostrophe, Greek and U+2028 (LINE SEPARATOR,
# which ends a line in older JavaScript).
set(folder "${root}/markup & &amp 's θ  ")
file(MAKE_DIRECTORY "${folder}")
file(COPY_FILE "${MARKUP_DLL}" "${folder}/lib&ampmarkup.dll")
trace_and_check("a DLL labelled with markup" "${folder}/out" "${SHOTS}/windows-markup.png"
                "${EXE}" --library "${folder}/lib&ampmarkup.dll" --theta 10:30:10 --map-angle 20 --rays 2000)

file(REMOVE_RECURSE "${root}")
if(failures)
  string(REPLACE ";" "\n" failures "${failures}")
  message(FATAL_ERROR "${failures}")
endif()
