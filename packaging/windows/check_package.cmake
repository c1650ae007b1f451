# Checks the Windows release zip that cpack made in a build directory: it holds
# exactly the DLL, qel-trace.exe (when the build has it), the install note,
# the licence and the third-party notices, under the package's own folder;
# the DLL and the exe in it are the ones built there, and the notices carry a
# licence for every component they list.
#   cmake -DBUILD_DIR=build/windows-x64 -P check_package.cmake
cmake_policy(VERSION 3.25)
if(NOT DEFINED BUILD_DIR OR NOT EXISTS "${BUILD_DIR}/CPackConfig.cmake")
  message(FATAL_ERROR "check_package: BUILD_DIR '${BUILD_DIR}' holds no CPackConfig.cmake")
endif()
include("${BUILD_DIR}/CPackConfig.cmake")  # CPACK_PACKAGE_DIRECTORY, CPACK_PACKAGE_FILE_NAME
set(top "${CPACK_PACKAGE_FILE_NAME}")
set(package "${CPACK_PACKAGE_DIRECTORY}/${top}.zip")
set(binaries qel_scatter.dll)
if(EXISTS "${BUILD_DIR}/qel-trace.exe")
  list(APPEND binaries qel-trace.exe)
endif()
foreach(file IN ITEMS "${package}" "${BUILD_DIR}/qel_scatter.dll")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "check_package: ${file} does not exist")
  endif()
endforeach()
set(expected INSTALL.txt LICENSE.txt THIRD-PARTY-NOTICES.txt ${binaries})
list(TRANSFORM expected PREPEND "${top}/")
list(SORT expected)

set(work "${package}.check")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}")
file(ARCHIVE_EXTRACT INPUT "${package}" DESTINATION "${work}")
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${work}" "${work}/*")
list(SORT files)
if(NOT files STREQUAL expected)
  message(FATAL_ERROR "${package} holds: ${files}\nexpected: ${expected}")
endif()
foreach(binary IN LISTS binaries)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${work}/${top}/${binary}" "${BUILD_DIR}/${binary}"
                  RESULT_VARIABLE differs)
  if(differs)
    message(FATAL_ERROR "${binary} in ${package} is not ${BUILD_DIR}/${binary}")
  endif()
endforeach()

# The note gives the DLL's SHA-256 for users to compare with qel-trace.exe's
# report.
file(SHA256 "${BUILD_DIR}/qel_scatter.dll" dll_sha256)
file(READ "${work}/${top}/INSTALL.txt" note)
string(FIND "${note}" "${dll_sha256}" at)
if(at LESS 0)
  message(FATAL_ERROR "INSTALL.txt in ${package} does not give the DLL's SHA-256 ${dll_sha256}")
endif()

# The notices list their components as "  N. name: where" and then give
# each one's text under a heading "N. name"; every listed one must have its
# heading and some text, and the exe's components must be there with it.
file(READ "${work}/${top}/THIRD-PARTY-NOTICES.txt" notices)
string(REGEX MATCHALL "\n  [0-9]+[.] [^:\n]+:" listed "${notices}")
set(components "")
foreach(line IN LISTS listed)
  string(REGEX REPLACE "^\n  ([0-9]+[.] [^:]+):$" "\\1" heading "${line}")
  list(APPEND components "${heading}")
  string(REGEX MATCH "\n${heading}\r?\n-+\r?\n\r?\n[^\r\n]" text "${notices}")
  if(NOT text)
    message(FATAL_ERROR "THIRD-PARTY-NOTICES.txt lists '${heading}' but gives no licence text under that heading")
  endif()
endforeach()
set(needed "mingw-w64 runtime")
if("qel-trace.exe" IN_LIST binaries)
  list(APPEND needed CLI11 nlohmann-json ECharts)
endif()
foreach(name IN LISTS needed)
  if(NOT components MATCHES "[0-9]+[.] ${name}(;|$)")
    message(FATAL_ERROR "THIRD-PARTY-NOTICES.txt names no licence for ${name}; it lists: ${components}")
  endif()
endforeach()
file(REMOVE_RECURSE "${work}")
message(STATUS "${package}: ${files}")
