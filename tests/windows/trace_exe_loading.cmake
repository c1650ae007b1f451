# qel-trace.exe under wine, as a user runs it, against the libraries a user
# may give it: each load failure exits with status 2 and says why, in the
# system's words; without --library the exe loads the qel_scatter.dll beside
# itself (and only that one), also from a folder whose name has spaces and
# characters outside ASCII, and writes into such a folder.  (Libraries that
# crash and otherwise misbehave: windows.trace_libraries.)
#   cmake -DWINE=... -DEXE=... -DDLL=... -DNO_ENTRY=... -DSCATTER_ONLY=... -DX86=... -DNEEDS_DEPENDENCY=...
#         -DLINUX_LIBRARY=... -DWORK=... -P trace_exe_loading.cmake
foreach(var WINE EXE DLL NO_ENTRY SCATTER_ONLY X86 NEEDS_DEPENDENCY LINUX_LIBRARY WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "trace_exe_loading: ${var} is not set")
  endif()
endforeach()

set(failures 0)
# Runs the exe with ARGN; sets status, out and err in the caller.
function(run_exe exe)
  execute_process(COMMAND ${WINE} ${exe} ${ARGN} RESULT_VARIABLE code OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr)
  set(status "${code}" PARENT_SCOPE)
  set(out "${stdout}" PARENT_SCOPE)
  set(err "${stderr}" PARENT_SCOPE)
endfunction()
# Reports one case; `ok` is the name of a variable holding TRUE or FALSE.
function(check ok what)
  if(${ok})
    message(STATUS "ok    ${what}")
  else()
    message(STATUS "FAIL  ${what}\n  exit status: ${status}\n  stdout: ${out}\n  stderr: ${err}")
    math(EXPR count "${failures} + 1")
    set(failures ${count} PARENT_SCOPE)
  endif()
endfunction()

# A folder of its own, removed at the end: spaces, Latin, CJK and a
# character outside the BMP.
set(root "${WORK}/trace-exe-loading")
set(home "${root}/dossier é 日本 😀")
file(REMOVE_RECURSE "${root}")
file(MAKE_DIRECTORY "${home}/out")
file(WRITE "${root}/not a dll.dll" "This is a text file, not a DLL.\n")
file(WRITE "${root}/empty.dll" "")
set(scene --theta 20 --rays 1000 --threads 2 --quiet --out "${root}/out")

# --- Load failures: exit status 2, the path, and the reason ------------------
# Each case: a name, the library, a regular expression the message must match.
set(prefix "^qel-trace: --library: ")
file(MAKE_DIRECTORY "${root}/a folder.dll")
set(cases
  "a missing file|${root}/no such file.dll|${prefix}cannot load scatter library '[^']*no such file.dll': there is no such file$"
  "a file in a missing folder|${root}/no folder/q.dll|${prefix}cannot load scatter library '[^']*q.dll': there is no folder '[^']*no folder'$"
  "a folder|${root}/a folder.dll|${prefix}cannot load scatter library '[^']*a folder.dll': it is a folder, not a library file$"
  "a DLL whose own dependency is missing|${NEEDS_DEPENDENCY}|${prefix}cannot load scatter library '[^']*qel_fixture_needs_dependency.dll': it needs qel_fixture_dependency.dll, which Windows finds neither beside the program nor in the system folders, the current folder or the folders on PATH \\(.+\\)$"
  "a Linux library|${LINUX_LIBRARY}|${prefix}cannot load scatter library '[^']*libqel_scatter.so': it is a Linux shared library \\(ELF, for x86-64\\), and qel-trace.exe loads Windows DLLs, such as qel_scatter.dll$"
  "a text file|${root}/not a dll.dll|${prefix}cannot load scatter library '[^']*not a dll.dll': it is not a library: a text file$"
  "an empty file|${root}/empty.dll|${prefix}cannot load scatter library '[^']*empty.dll': it is an empty file$"
  "a 32-bit DLL|${X86}|${prefix}cannot load scatter library '[^']*': not a 64-bit DLL: it is built for 32-bit x86 \\(.+\\)"
  "a DLL without entry points|${NO_ENTRY}|${prefix}scatter library '[^']*' has no entry point UserScatterDefinition: [^ ].*"
  "a DLL without UserParamNames|${SCATTER_ONLY}|${prefix}scatter library '[^']*' has no entry point UserParamNames: [^ ].*")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 library)
  list(GET fields 2 pattern)
  run_exe("${EXE}" --library "${library}" ${scene})
  string(STRIP "${err}" message)
  set(matched FALSE)
  # The path is named once: not again in the system's words.
  string(FIND "${message}" "${library}" first)
  string(FIND "${message}" "${library}" last REVERSE)
  if(status EQUAL 2 AND message MATCHES "${pattern}" AND first EQUAL last AND NOT message MATCHES "%1|system error [0-9]")
    set(matched TRUE)
  endif()
  check(matched "${name}: exit status 2, ${message}")
endforeach()

# --- The default library: the qel_scatter.dll beside the exe ------------------
# The exe alone in the folder: it must look for the DLL there, and fail.
file(COPY_FILE "${EXE}" "${home}/qel-trace.exe")
run_exe("${home}/qel-trace.exe" ${scene})
set(alone FALSE)
if(status EQUAL 2 AND err MATCHES "cannot load scatter library '[^']*dossier é 日本 😀\\\\qel_scatter.dll': ")
  set(alone TRUE)
endif()
check(alone "without --library and without a DLL beside it: exit status 2, names the DLL it looked for")

# With the DLL beside it: it loads that one, and writes into a folder with the
# same kind of name.
file(COPY_FILE "${DLL}" "${home}/qel_scatter.dll")
run_exe("${home}/qel-trace.exe" --theta 20 --rays 1000 --threads 2 --quiet --out "${home}/out")
set(beside FALSE)
if(status EQUAL 0 AND EXISTS "${home}/out/summary.json")
  file(READ "${home}/out/summary.json" summary)
  string(JSON library ERROR_VARIABLE json_error GET "${summary}" library path)
  if(library MATCHES "dossier é 日本 😀\\\\qel_scatter.dll$" AND out MATCHES "Orientation of QEL")
    set(beside TRUE)
  endif()
endif()
check(beside "without --library: loads the DLL beside the exe (${library}), writes into a non-ASCII folder")

# --library with the same kind of path.
run_exe("${EXE}" --library "${home}/qel_scatter.dll" ${scene})
set(unusual FALSE)
if(status EQUAL 0 AND out MATCHES "Orientation of QEL")
  set(unusual TRUE)
endif()
check(unusual "--library with spaces, Latin, CJK and an emoji in the path")

file(REMOVE_RECURSE "${root}")
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} cases failed")
endif()
