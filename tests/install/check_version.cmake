# One version: the project() of CMakeLists.txt sets it (VERSION), and every
# place a user reads it must say the same:
#   - the top entry of the Debian changelog, which names the packages' version
#     (written by hand, beside each release's notes);
#   - qel-trace --version, and the release that qel-trace --check compares a
#     library with (its verdict line and summary.json's check.release);
#   - the library's file name (libqel_scatter.so.VERSION) and soname
#     (libqel_scatter.so.MAJOR);
#   - the installed pkg-config file (pkg-config --modversion) and the
#     installed CMake package (find_package(qel_scatter VERSION EXACT)).
# The Windows DLL's and qel-trace.exe's version resources are compared with
# the same VERSION by tests/windows (qel_version_check).  The staging folder
# is removed, pass or fail.
#   cmake -DVERSION=<project version> -DCHANGELOG=<debian/changelog> -DTOOL=<qel-trace>
#         -DLIBRARY=<the library file> -DOBJDUMP=<objdump> -DPKG_CONFIG=<pkg-config>
#         -DBUILD=<build tree> -DSTAGE=<folder> -P check_version.cmake
cmake_policy(VERSION 3.25)
foreach(var VERSION CHANGELOG TOOL LIBRARY OBJDUMP PKG_CONFIG BUILD STAGE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_version: ${var} is not set")
  endif()
endforeach()
file(REMOVE_RECURSE ${STAGE})
set(disagree "")
function(say where found)
  if(NOT found STREQUAL VERSION)
    set(disagree "${disagree}\n  ${where} says '${found}'" PARENT_SCOPE)
  endif()
endfunction()
include(${CMAKE_CURRENT_LIST_DIR}/run_step.cmake)
string(REGEX MATCH "^[0-9]+" major "${VERSION}")

# The changelog's top line: "qel-scatter (1.0.0) bookworm; urgency=medium".
# The source is native (debian/source/format), so its version is the
# project's version itself, with no Debian revision.
file(STRINGS ${CHANGELOG} top LIMIT_COUNT 1)
if(NOT top MATCHES "^qel-scatter \\(([^)]*)\\) ")
  message(FATAL_ERROR "the first line of ${CHANGELOG} is not a changelog entry of qel-scatter: ${top}")
endif()
say("the top entry of ${CHANGELOG}" "${CMAKE_MATCH_1}")

run(${TOOL} --version)
string(REGEX REPLACE "^qel-trace " "" said "${output}")
say("qel-trace --version" "${said}")

get_filename_component(name ${LIBRARY} NAME)
string(REGEX REPLACE "^libqel_scatter\\.so\\." "" said "${name}")
say("the library's file name ${name}" "${said}")
run(${OBJDUMP} -p ${LIBRARY})
if(NOT output MATCHES "\n  SONAME +([^\n]*)")
  message(FATAL_ERROR "${LIBRARY} has no soname")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL "libqel_scatter.so.${major}")
  set(disagree "${disagree}\n  the library's soname is ${CMAKE_MATCH_1}, not libqel_scatter.so.${major}")
endif()

# The check of the library built beside the tool: the release it names.
run(${TOOL} --check --library ${LIBRARY} --quiet --out ${STAGE}/check)
if(NOT output MATCHES "(^|\n)PASS: behaves as qel-scatter ([^ ]+) ")
  message(FATAL_ERROR "qel-trace --check printed no PASS line naming the release:\n${output}")
endif()
say("qel-trace --check's verdict" "${CMAKE_MATCH_2}")
file(READ ${STAGE}/check/summary.json summary)
string(JSON release GET "${summary}" check release)
string(REGEX REPLACE "^qel-scatter " "" said "${release}")
say("summary.json's check.release of qel-trace --check" "${said}")

# The installed development files.
run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${STAGE}/prefix --component development)
file(GLOB_RECURSE pc ${STAGE}/prefix/*/qel_scatter.pc)
get_filename_component(pc_dir "${pc}" DIRECTORY)
set(ENV{PKG_CONFIG_LIBDIR} "${pc_dir}")
set(ENV{PKG_CONFIG_PATH} "")
run(${PKG_CONFIG} --modversion qel_scatter)
say("pkg-config --modversion qel_scatter" "${output}")
file(GLOB_RECURSE config_version ${STAGE}/prefix/*/qel_scatterConfigVersion.cmake)
if(NOT config_version)
  message(FATAL_ERROR "no qel_scatterConfigVersion.cmake installed")
endif()
# As find_package(qel_scatter ${VERSION} EXACT) asks it.
set(PACKAGE_FIND_VERSION ${VERSION})
string(REPLACE "." ";" parts "${VERSION}")
list(GET parts 0 PACKAGE_FIND_VERSION_MAJOR)
list(GET parts 1 PACKAGE_FIND_VERSION_MINOR)
list(GET parts 2 PACKAGE_FIND_VERSION_PATCH)
set(PACKAGE_FIND_VERSION_COUNT 3)
include(${config_version})
say("the CMake package (PACKAGE_VERSION)" "${PACKAGE_VERSION}")
if(NOT PACKAGE_VERSION_EXACT)
  set(disagree "${disagree}\n  the CMake package does not match find_package(qel_scatter ${VERSION} EXACT)")
endif()
file(REMOVE_RECURSE ${STAGE})

if(disagree)
  message(FATAL_ERROR "the project's version is ${VERSION} (project() in CMakeLists.txt), but${disagree}")
endif()
message(STATUS "one version, ${VERSION}: changelog, qel-trace --version and --check, library file and soname, "
               "pkg-config, CMake package")
