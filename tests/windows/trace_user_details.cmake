# What a Windows user meets in qel-trace.exe besides the trace, under wine:
# /? is the help; the help offers no --format (this build draws no pictures);
# option errors in the tool's words; a path with spaces left unquoted is
# named as such; summary.json holds the command line as a line for cmd, which
# cmd, given it in a batch file as a user would paste it, reads back into the
# same arguments; and the DLL's FileVersion.
#   cmake -DWINE=... -DEXE=... -DDLL=... -DVERSION=... -DWORK=... -P trace_user_details.cmake
foreach(var WINE EXE DLL VERSION WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "trace_user_details: ${var} is not set")
  endif()
endforeach()

set(failures 0)
function(run_exe)
  execute_process(COMMAND ${WINE} ${ARGN} RESULT_VARIABLE code OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr)
  set(status "${code}" PARENT_SCOPE)
  set(out "${stdout}" PARENT_SCOPE)
  set(err "${stderr}" PARENT_SCOPE)
endfunction()
function(check ok what)
  if(${ok})
    message(STATUS "ok    ${what}")
  else()
    message(STATUS "FAIL  ${what}\n  exit status: ${status}\n  stdout: ${out}\n  stderr: ${err}")
    math(EXPR count "${failures} + 1")
    set(failures ${count} PARENT_SCOPE)
  endif()
endfunction()

set(root "${WORK}/trace-user-details")
file(REMOVE_RECURSE "${root}")
file(MAKE_DIRECTORY "${root}")

# --- /? and the help of this build ------------------------------------------
run_exe("${EXE}" --help)
set(help "${out}")
run_exe("${EXE}" "/?")
set(help_ok FALSE)
if(status EQUAL 0 AND out STREQUAL help AND out MATCHES "--theta" AND NOT out MATCHES "--format|png")
  set(help_ok TRUE)
endif()
check(help_ok "/? prints the help, as --help does, and offers no --format or png")

# --- Option errors ---------------------------------------------------------------
# Each: a name, the pattern the message must match, the arguments (a missing
# --out would be refused first were the options accepted: they must not be).
function(expect_error name pattern)
  run_exe("${EXE}" ${ARGN} --out "${root}/never")
  set(matched FALSE)
  if(status EQUAL 2 AND err MATCHES "${pattern}" AND NOT EXISTS "${root}/never")
    set(matched TRUE)
  endif()
  check(matched "${name}: exit status 2, ${err}")
  set(failures ${failures} PARENT_SCOPE)
endfunction()
expect_error("--theta 1e400" "^qel-trace: --theta: 1e400 is out of range \\[0, 90\\]\n" --theta 1e400)
expect_error("--theta twice" "^qel-trace: --theta: given 2 times; it takes one value" --theta 20 --theta 30)
expect_error("--normal a,b,c" "^qel-trace: --normal: 'a' is not a number; expected X,Y,Z, three numbers\n"
             --normal a,b,c)
expect_error("an unquoted --library"
             "^qel-trace: 'Files\\\\q.dll' follows --library C:\\\\My, and is no option: a path with spaces must be quoted, as in --library \"C:\\\\My Files\\\\q.dll\"\n"
             --library "C:\\My" "Files\\q.dll")
# cmd's --library "C:\My DLLs\" -q: the backslash keeps the closing quote, and
# the rest of the line, in the path.
expect_error("a folder's closing backslash before the quote"
             "^qel-trace: --library: the path 'C:\\\\My DLLs\" -q' holds a quote, which no Windows path can: .* as in --library \"C:\\\\My DLLs\"\n"
             --library "C:\\My DLLs\" -q")

# --- The command line for cmd, read back by cmd ----------------------------------
# An output folder whose name holds what cmd and the C runtime treat apart:
# spaces, &, ^ and parentheses, given in Windows form with a trailing
# backslash, which must be doubled before a closing quote (Windows names
# hold no quotes).
set(out_dir "${root}/run & (one) ^caret")
string(REPLACE "/" "\\" out_arg "Z:${out_dir}\\")
run_exe("${EXE}" --theta 20 --rays 1000 --threads 2 --quiet --library "${DLL}" --out "${out_arg}")
set(first_ok FALSE)
if(status EQUAL 0 AND EXISTS "${out_dir}/summary.json")
  file(READ "${out_dir}/summary.json" summary)
  string(JSON text GET "${summary}" command_line_text)
  string(JSON shell GET "${summary}" command_line_shell)
  string(JSON file_version ERROR_VARIABLE no_version GET "${summary}" library file_version)
  string(JSON arguments GET "${summary}" command_line)
  if(shell STREQUAL "cmd" AND file_version STREQUAL VERSION)
    set(first_ok TRUE)
  endif()
endif()
check(first_ok "summary.json: command_line_shell cmd, library.file_version ${file_version}")

if(first_ok)
  # The line as a user pastes it, into a batch file, run again over the same
  # folder (--overwrite): its summary.json must hold the same arguments.
  file(WRITE "${root}/again.bat" "@${text} --overwrite\r\n")
  run_exe(cmd /c "${root}/again.bat")
  set(again_ok FALSE)
  if(status EQUAL 0 AND EXISTS "${out_dir}/summary.json")
    file(READ "${out_dir}/summary.json" again)
    string(JSON again_arguments GET "${again}" command_line)
    string(JSON count LENGTH "${again_arguments}")
    math(EXPR last "${count} - 1")
    string(JSON flag GET "${again_arguments}" ${last})
    string(JSON again_arguments REMOVE "${again_arguments}" ${last})
    string(JSON same EQUAL "${arguments}" "${again_arguments}")
    if(same AND flag STREQUAL "--overwrite")
      set(again_ok TRUE)
    endif()
  endif()
  check(again_ok "cmd reads the recorded line back into the same arguments: ${text}")
endif()

# --- The output folder is taken for the run ------------------------------------
# A second run into the folder of one that runs is refused; the first is
# then stopped with SIGINT (Ctrl-C to the Windows tool).
set(locked "${root}/locked")
execute_process(COMMAND sh -c "\"$0\" \"$1\" --theta 0:89:1 --rays 10000000 --threads 2 --quiet --library \"$2\" --out \"$3\" >/dev/null 2>&1 & first=$!; sleep 4; \"$0\" \"$1\" --theta 20 --rays 1000 --quiet --library \"$2\" --out \"$3\"; status=$?; kill -INT $first; wait $first; exit $status"
                        ${WINE} "${EXE}" "${DLL}" "${locked}"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(lock_ok FALSE)
if(status EQUAL 2 AND err MATCHES "--out: another qel-trace run is writing into folder '[^']*locked'")
  set(lock_ok TRUE)
endif()
check(lock_ok "a second run into the folder of one that runs: exit status 2, refused")

# --- A full disk: the failed write's reason, the files not written listed --------
# A 4 MB tmpfs in a private mount namespace (it vanishes with the command);
# skipped where the system allows none.  rays.csv (7 MB) does not fit.  Wine
# runs there in a prefix of its own, so that its server, which opens the
# files, starts inside the namespace and sees the tmpfs.
execute_process(COMMAND unshare -Urm true RESULT_VARIABLE no_namespace OUTPUT_QUIET ERROR_QUIET)
if(no_namespace EQUAL 0)
  set(full "${root}/full")
  file(MAKE_DIRECTORY "${full}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env "WINEPREFIX=${root}/prefix" WINEDEBUG=-all
                          unshare -Urm sh -c "mount -t tmpfs -o size=4m qel-test \"$1\" && \"$2\" \"$3\" -q -n 100000 --theta 20 --csv --threads 2 --library \"$4\" --out \"$1\"; status=$?; cat \"$1/summary.json\"; \"$2\"server -k; exit $status"
                          sh "${full}" ${WINE} "${EXE}" "${DLL}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(full_ok FALSE)
  if(status EQUAL 2 AND err MATCHES "cannot write '[^']*rays.csv': (Disk full|There is not enough space on the disk)\\."
     AND out MATCHES "\"warnings\": \\[[^]]*cannot write '[^']*rays.csv': (Disk full|There is not enough space on the disk)")
    set(full_ok TRUE)
  endif()
  check(full_ok "a full disk: exit status 2, the reason of the failed write, the file among summary.json's warnings")
else()
  message(STATUS "skip  a full disk: this system allows no private mount namespace (unshare -Urm)")
endif()

file(REMOVE_RECURSE "${root}")
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} cases failed")
endif()
