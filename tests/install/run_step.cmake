# run(<command> <args>...): one step of an install test.  When it fails, the
# staging folder ${STAGE} is removed and the test stops with the command, its
# status and what it printed; else `output` holds its stdout, trailing white
# space removed.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    file(REMOVE_RECURSE ${STAGE})
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "${command} failed (${rc}):\n${out}\n${err}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()
