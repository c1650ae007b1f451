# Installs the build tree BUILD into a fresh staging prefix, builds the
# consumer in consumer/ against it twice (the CMake package and pkg-config),
# runs both and requires the same output from each, which must name the
# parameter's label.  The staging folder is removed, pass or fail.
#   cmake -DBUILD=<build> -DSTAGE=<folder> -DCXX=<compiler> -DGENERATOR=<generator> -P check_install.cmake
file(REMOVE_RECURSE ${STAGE})
set(prefix ${STAGE}/prefix)
set(consumer_build ${STAGE}/consumer)

include(${CMAKE_CURRENT_LIST_DIR}/run_step.cmake)

# Stripped, as a packaging installs it: the library file is then another
# file than the one built beside the tool, which release.sha256 names.
run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix} --strip)
foreach(f include/qel_scatter.h)
  if(NOT EXISTS ${prefix}/${f})
    file(REMOVE_RECURSE ${STAGE})
    message(FATAL_ERROR "${f} not installed")
  endif()
endforeach()
file(GLOB_RECURSE pc_files ${prefix}/*/qel_scatter.pc)
list(GET pc_files 0 pc_file)
get_filename_component(pc_dir ${pc_file} DIRECTORY)

# pkg-config sees only the staging prefix.
set(ENV{PKG_CONFIG_PATH} ${pc_dir})
set(ENV{PKG_CONFIG_LIBDIR} ${pc_dir})
run(${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/consumer -B ${consumer_build} -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
    -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF)
run(${CMAKE_COMMAND} --build ${consumer_build})

# The programs find the library through the staging prefix only.
get_filename_component(lib_dir ${pc_dir} DIRECTORY)
set(ENV{LD_LIBRARY_PATH} ${lib_dir})
run(${consumer_build}/consumer_cmake)
set(from_cmake "${output}")
run(${consumer_build}/consumer_pkgconfig)
set(from_pkgconfig "${output}")

# The installed qel-trace, started through its link in bin/, finds the
# installed library by itself; its manual page is installed beside it.
unset(ENV{LD_LIBRARY_PATH})
if(EXISTS ${prefix}/bin/qel-trace)
  if(NOT EXISTS ${prefix}/share/man/man1/qel-trace.1)
    file(REMOVE_RECURSE ${STAGE})
    message(FATAL_ERROR "qel-trace's manual page was not installed")
  endif()
  run(${prefix}/bin/qel-trace --theta 10 --rays 200 --threads 1 --quiet --out ${STAGE}/trace)
  if(NOT EXISTS ${STAGE}/trace/summary.json)
    file(REMOVE_RECURSE ${STAGE})
    message(FATAL_ERROR "the installed qel-trace wrote no summary.json")
  endif()
  # Its --check calls the installed (stripped) library the release's file.
  run(${prefix}/bin/qel-trace --check --threads 2 --quiet --out ${STAGE}/check)
  file(READ ${STAGE}/check/summary.json summary)
  string(JSON checks GET "${summary}" check checks)
  string(JSON count LENGTH "${checks}")
  math(EXPR last "${count} - 1")
  set(same "")
  foreach(i RANGE ${last})
    string(JSON id GET "${checks}" ${i} id)
    if(id STREQUAL "file")
      string(JSON same GET "${checks}" ${i} data same_file)
      string(JSON result GET "${checks}" ${i} result)
    endif()
  endforeach()
  if(NOT same STREQUAL "ON")
    file(REMOVE_RECURSE ${STAGE})
    message(FATAL_ERROR "the installed qel-trace --check does not call the installed library the release's file: "
                        "${result}")
  endif()
endif()
file(REMOVE_RECURSE ${STAGE})

if(NOT from_cmake MATCHES "^label=Orientation of QEL done=1.0 flag=[01].0 axis=0.338")
  message(FATAL_ERROR "unexpected output of the consumer: ${from_cmake}")
endif()
if(NOT from_cmake STREQUAL from_pkgconfig)
  message(FATAL_ERROR "the two consumers differ:\n${from_cmake}${from_pkgconfig}")
endif()
message(STATUS "installed and consumed: ${from_cmake}")
