# Writes THIRD-PARTY-NOTICES.txt for the release zip: what of other people's
# software the DLL and qel-trace.exe carry, and each piece's copyright and
# licence text, copied whole from the file its package installs.  CRLF line
# ends, like the zip's other text files.
#   cmake -DOUT=<file> -DVERSION=<version> "-DENTRIES=<entry>;..." -P third_party_notices.cmake
# where each entry is "NAME|WHERE|FILE": the component, what it is in, and
# the file that holds its licence.
cmake_policy(VERSION 3.25)
foreach(var OUT VERSION ENTRIES)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "third_party_notices: ${var} is not set")
  endif()
endforeach()

set(title "Software by others in qel-scatter ${VERSION} for Windows x64")
string(REGEX REPLACE "." "=" rule "${title}")
set(text "${title}\n${rule}\n\n")
string(APPEND text
  "qel_scatter.dll and qel-trace.exe are built by GCC for mingw-w64.  Both carry\n"
  "GCC's runtime (libgcc, libstdc++), which the GCC Runtime Library Exception\n"
  "lets programs compiled by GCC carry under any terms, and parts of the\n"
  "mingw-w64 runtime, whose licences follow with those of everything else that\n"
  "is compiled into the two files:\n\n")
set(number 0)
foreach(entry IN LISTS ENTRIES)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 name)
  list(GET fields 1 where)
  math(EXPR number "${number} + 1")
  string(APPEND text "  ${number}. ${name}: ${where}\n")
endforeach()

set(number 0)
foreach(entry IN LISTS ENTRIES)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 name)
  list(GET fields 2 file)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "third_party_notices: ${file}, the licence of ${name}, does not exist")
  endif()
  file(READ "${file}" licence)
  string(REGEX REPLACE "\r\n" "\n" licence "${licence}")
  string(STRIP "${licence}" licence)
  math(EXPR number "${number} + 1")
  set(heading "${number}. ${name}")
  string(REGEX REPLACE "." "-" underline "${heading}")
  string(APPEND text "\n\n${heading}\n${underline}\n\n${licence}\n")
endforeach()

string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUT}.tmp" "${text}")
file(RENAME "${OUT}.tmp" "${OUT}")
