# The release zip as a user takes it: unpacked into a folder of its own,
# qel-trace.exe run from there with the one command that INSTALL.txt gives,
# --check --library and a Windows path (drive letter, backslashes) of a DLL
# that stands for the one installed in a ray tracer.  The check must pass,
# name it the same file as the release, and report that DLL by that path,
# with the SHA-256 that the note gives.
#   cmake -DWINE=... -DZIP=<qel-scatter-<version>-win64.zip> -DWORK=... -P package_check.cmake
cmake_policy(VERSION 3.25)
foreach(var WINE ZIP WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "package_check: ${var} is not set")
  endif()
endforeach()
if(NOT EXISTS "${ZIP}")
  message(FATAL_ERROR "${ZIP} does not exist: make package (or make test-windows) makes it before this test runs")
endif()

set(root "${WORK}/package-check")
file(REMOVE_RECURSE "${root}")
file(MAKE_DIRECTORY "${root}/unpacked" "${root}/ray tracer/scatter dlls")
file(ARCHIVE_EXTRACT INPUT "${ZIP}" DESTINATION "${root}/unpacked")
get_filename_component(top "${ZIP}" NAME_WLE)
set(package "${root}/unpacked/${top}")

# The command as INSTALL.txt writes it.
file(READ "${package}/INSTALL.txt" note)
string(REGEX MATCH "\n  (qel-trace.exe --check --library \"C:[^\"]*qel_scatter.dll\")" command "${note}")
set(command "${CMAKE_MATCH_1}")
string(REGEX MATCH "SHA-256[ \r\n]+([0-9a-f]+)[.]" sha "${note}")
set(sha "${CMAKE_MATCH_1}")

# The "installed" DLL, and its path as Windows names it: wine's drive Z: is /.
file(COPY_FILE "${package}/qel_scatter.dll" "${root}/ray tracer/scatter dlls/qel_scatter.dll")
set(installed "Z:${root}/ray tracer/scatter dlls/qel_scatter.dll")
string(REPLACE "/" "\\" installed "${installed}")
execute_process(COMMAND ${WINE} "${package}/qel-trace.exe" --check --library "${installed}"
                        --threads 2 --quiet --out "${root}/out"
                WORKING_DIRECTORY "${package}"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(reported_path "")
set(reported_sha "")
if(EXISTS "${root}/out/summary.json")
  file(READ "${root}/out/summary.json" summary)
  string(JSON reported_path ERROR_VARIABLE json_error GET "${summary}" library path)
  string(JSON reported_sha ERROR_VARIABLE json_error GET "${summary}" library sha256)
endif()
file(REMOVE_RECURSE "${root}")

if(NOT command)
  message(FATAL_ERROR "INSTALL.txt gives no command of the form qel-trace.exe --check --library \"C:\\...\\qel_scatter.dll\"")
endif()
if(NOT sha MATCHES "^[0-9a-f]+$")
  message(FATAL_ERROR "INSTALL.txt gives no SHA-256 of the DLL")
endif()
if(NOT status EQUAL 0 OR NOT out MATCHES "\n  info  library file: the release's file" OR NOT out MATCHES "\nPASS: [^\n]*\r?\n?$")
  message(FATAL_ERROR "qel-trace.exe --check --library \"${installed}\" from the unpacked zip exited with ${status}; "
                      "expected 0, the same file as the release and a last line PASS:\n${out}\n${err}")
endif()
if(NOT reported_path STREQUAL installed OR NOT reported_sha STREQUAL sha)
  message(FATAL_ERROR "summary.json reports the library '${reported_path}' with SHA-256 ${reported_sha}; "
                      "expected '${installed}' with INSTALL.txt's ${sha}")
endif()
message(STATUS "${command}: ran from the unpacked zip with ${installed}, SHA-256 as INSTALL.txt gives it")
