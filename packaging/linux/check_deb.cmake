# The .deb in PACKAGE_DIR holds the library, its header, the CMake package, the
# pkg-config file and qel-trace, all under /usr, and names its dependencies.
#   cmake -DPACKAGE_DIR=<build>/package -P check_deb.cmake
file(GLOB debs ${PACKAGE_DIR}/qel-scatter_*.deb)
list(LENGTH debs count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one qel-scatter .deb in ${PACKAGE_DIR}, found ${count}: ${debs}")
endif()
execute_process(COMMAND dpkg-deb --contents ${debs} OUTPUT_VARIABLE contents RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "dpkg-deb --contents failed on ${debs}")
endif()
foreach(path
    "\\./usr/lib/libqel_scatter\\.so\\.1\\.0\\.0" "\\./usr/lib/libqel_scatter\\.so\\.1 -> "
    "\\./usr/include/qel_scatter\\.h" "\\./usr/lib/cmake/qel_scatter/qel_scatterConfig\\.cmake"
    "\\./usr/lib/cmake/qel_scatter/qel_scatterTargets\\.cmake" "\\./usr/lib/pkgconfig/qel_scatter\\.pc"
    "\\./usr/lib/qel-scatter/qel-trace" "\\./usr/lib/qel-scatter/libqel_scatter\\.so -> \\.\\./libqel_scatter\\.so\\.1"
    "\\./usr/bin/qel-trace -> \\.\\./lib/qel-scatter/qel-trace")
  if(NOT contents MATCHES "${path}")
    message(FATAL_ERROR "${debs} lacks ${path}:\n${contents}")
  endif()
endforeach()
# Each entry's own path follows a space ("... ./usr/bin/x -> target").
string(REGEX MATCHALL " \\./[^ \n]*" entries "${contents}")
foreach(entry ${entries})
  if(NOT entry MATCHES "^ \\./(usr(/.*)?)?/?$")
    message(FATAL_ERROR "${debs} installs outside /usr: ${entry}")
  endif()
endforeach()
execute_process(COMMAND dpkg-deb --field ${debs} Depends OUTPUT_VARIABLE depends)
if(NOT depends MATCHES "libc6")
  message(FATAL_ERROR "${debs} names no library dependencies: '${depends}'")
endif()
message(STATUS "${debs}: contents and dependencies as expected (Depends: ${depends})")
