# Checks the Windows release zip that cpack made in a build directory: it holds
# exactly the DLL, the install note and the licence, under the package's own
# folder, and the DLL in it is the one built there.
#   cmake -DBUILD_DIR=build/windows-x64 -P check_package.cmake
if(NOT DEFINED BUILD_DIR OR NOT EXISTS "${BUILD_DIR}/CPackConfig.cmake")
  message(FATAL_ERROR "check_package: BUILD_DIR '${BUILD_DIR}' holds no CPackConfig.cmake")
endif()
include("${BUILD_DIR}/CPackConfig.cmake")  # CPACK_PACKAGE_DIRECTORY, CPACK_PACKAGE_FILE_NAME
set(top "${CPACK_PACKAGE_FILE_NAME}")
set(package "${CPACK_PACKAGE_DIRECTORY}/${top}.zip")
set(dll "${BUILD_DIR}/qel_scatter.dll")
foreach(file IN ITEMS "${package}" "${dll}")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "check_package: ${file} does not exist")
  endif()
endforeach()
set(expected "${top}/INSTALL.txt;${top}/LICENSE.txt;${top}/qel_scatter.dll")

set(work "${package}.check")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}")
file(ARCHIVE_EXTRACT INPUT "${package}" DESTINATION "${work}")
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${work}" "${work}/*")
list(SORT files)
if(NOT files STREQUAL expected)
  message(FATAL_ERROR "${package} holds: ${files}\nexpected: ${expected}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${work}/${top}/qel_scatter.dll" "${dll}"
                RESULT_VARIABLE differs)
if(differs)
  message(FATAL_ERROR "the DLL in ${package} is not ${dll}")
endif()
file(REMOVE_RECURSE "${work}")
message(STATUS "${package}: ${files}")
