# CLI11 and nlohmann-json for a cross build.  Both are header-only; Debian
# installs them for the build machine under /usr, which must not become an
# include folder of the mingw compiler (its C library headers would shadow
# the target's).  So the two header folders and the packages' own CMake
# config files are copied into a prefix of their own in the build tree, and
# find_package is pointed at that prefix: the tool's find_package(CLI11) and
# find_package(nlohmann_json 3) then work unchanged, and nothing else of
# /usr/include is seen.
#
# Sets QEL_HEADER_LIBRARY_LICENCES to "name;file" pairs, the packages'
# copyright and licence texts, for the release package.
set(prefix ${PROJECT_BINARY_DIR}/header-libraries)
set(QEL_HEADER_LIBRARY_LICENCES "")
foreach(package IN ITEMS "CLI11;CLI;libcli11-dev" "nlohmann_json;nlohmann;nlohmann-json3-dev")
  list(GET package 0 name)
  list(GET package 1 headers)
  list(GET package 2 debian)
  foreach(needed IN ITEMS /usr/include/${headers} /usr/share/cmake/${name}/${name}Config.cmake
                          /usr/share/doc/${debian}/copyright)
    if(NOT EXISTS ${needed})
      message(FATAL_ERROR "${needed} not found: the Windows build of the tools needs ${debian} (make deps)")
    endif()
  endforeach()
  file(COPY /usr/include/${headers} DESTINATION ${prefix}/include)
  file(COPY /usr/share/cmake/${name} DESTINATION ${prefix}/share/cmake)
  set(${name}_DIR ${prefix}/share/cmake/${name} CACHE PATH "${name}'s config, copied for the cross build" FORCE)
  list(APPEND QEL_HEADER_LIBRARY_LICENCES ${name} /usr/share/doc/${debian}/copyright)
endforeach()
