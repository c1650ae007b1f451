# Fails unless every folder of a layered tree includes only from the folders
# below it:
#   cmake -DROOT=<tree> "-DLAYERS=bottom;...;top" [-DTOP=ON] -P check_layers.cmake
# LAYERS names the folders of ROOT from the bottom up; a file in one of them
# may include "<folder>/header.h" only for a folder listed before its own (or
# its own).  With TOP, the files directly in ROOT are the layer above them
# all.  A header of a layer included by its bare name ("trace.h" for
# "core/trace.h") is an error too: it would hide the folder it comes from.
cmake_minimum_required(VERSION 3.25)
foreach(var ROOT LAYERS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} not given")
  endif()
endforeach()

# Bare names of every layer's headers.
set(bare_headers)
foreach(layer IN LISTS LAYERS)
  file(GLOB_RECURSE headers RELATIVE ${ROOT}/${layer} ${ROOT}/${layer}/*.h)
  list(APPEND bare_headers ${headers})
endforeach()

set(faults)
set(files)
list(LENGTH LAYERS top_rank)
set(index 0)
foreach(layer IN LISTS LAYERS)
  file(GLOB_RECURSE sources ${ROOT}/${layer}/*.h ${ROOT}/${layer}/*.cpp ${ROOT}/${layer}/*.inc)
  foreach(source IN LISTS sources)
    list(APPEND files "${index}|${source}")
  endforeach()
  math(EXPR index "${index} + 1")
endforeach()
if(TOP)
  file(GLOB sources ${ROOT}/*.h ${ROOT}/*.cpp)
  foreach(source IN LISTS sources)
    list(APPEND files "${top_rank}|${source}")
  endforeach()
endif()

foreach(entry IN LISTS files)
  string(FIND "${entry}" "|" bar)
  string(SUBSTRING "${entry}" 0 ${bar} rank)
  math(EXPR bar "${bar} + 1")
  string(SUBSTRING "${entry}" ${bar} -1 source)
  file(RELATIVE_PATH name ${ROOT} ${source})
  file(STRINGS ${source} includes REGEX "^#[ \t]*include[ \t]+\"[^\"]+\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^#[ \t]*include[ \t]+\"([^\"]+)\".*" "\\1" included "${line}")
    string(REGEX MATCH "^[^/]+" first "${included}")
    list(FIND LAYERS "${first}" included_rank)
    if(included_rank GREATER rank)
      list(APPEND faults "${name} includes ${included}: ${first}/ is above its folder")
    elseif(included_rank EQUAL -1 AND NOT included MATCHES "/")
      list(FIND bare_headers "${included}" bare)
      if(NOT bare EQUAL -1 AND NOT EXISTS ${ROOT}/${included})
        list(APPEND faults "${name} includes ${included} by its bare name, not by its folder")
      endif()
    endif()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "Includes against the layers of ${ROOT}:\n  ${text}")
endif()
list(LENGTH files count)
message(STATUS "${count} files of ${ROOT} include only from their own folder or below")
