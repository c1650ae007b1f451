# Checks the Windows release zip: it holds exactly the DLL, the install note
# and the licence, under the package's own folder, and the DLL in it is the
# one just built.
#   cmake -DPACKAGE=...zip -DDLL=...qel_scatter.dll -P check_package.cmake
foreach(var PACKAGE DLL)
  if(NOT DEFINED ${var} OR NOT EXISTS "${${var}}")
    message(FATAL_ERROR "check_package: ${var} '${${var}}' does not exist")
  endif()
endforeach()
get_filename_component(top "${PACKAGE}" NAME_WLE)
set(expected "${top}/INSTALL.txt;${top}/LICENSE.txt;${top}/qel_scatter.dll")

set(work "${PACKAGE}.check")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}")
file(ARCHIVE_EXTRACT INPUT "${PACKAGE}" DESTINATION "${work}")
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${work}" "${work}/*")
list(SORT files)
if(NOT files STREQUAL expected)
  message(FATAL_ERROR "${PACKAGE} holds: ${files}\nexpected: ${expected}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${work}/${top}/qel_scatter.dll" "${DLL}"
                RESULT_VARIABLE differs)
if(differs)
  message(FATAL_ERROR "the DLL in ${PACKAGE} is not ${DLL}")
endif()
file(REMOVE_RECURSE "${work}")
message(STATUS "${PACKAGE}: ${files}")
