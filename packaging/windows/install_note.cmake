# Writes the zip's INSTALL.txt from INSTALL.txt.in once the DLL is built:
# the note gives the DLL's SHA-256, which a user compares with the one that
# qel-trace.exe reports for the installed file.  CRLF line ends.
#   cmake -DTEMPLATE=INSTALL.txt.in -DOUT=<file> -DDLL=<qel_scatter.dll> -DPROJECT_VERSION=<version> -P install_note.cmake
cmake_policy(VERSION 3.25)
foreach(var TEMPLATE OUT DLL PROJECT_VERSION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "install_note: ${var} is not set")
  endif()
endforeach()
file(SHA256 "${DLL}" QEL_DLL_SHA256)
set(QEL_NOTE_TITLE "qel-scatter ${PROJECT_VERSION} for Windows x64")
string(REGEX REPLACE "." "=" QEL_NOTE_RULE "${QEL_NOTE_TITLE}")
configure_file("${TEMPLATE}" "${OUT}" @ONLY NEWLINE_STYLE CRLF)
