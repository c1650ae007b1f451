# GoogleTest for cross builds: compiled with the target's compiler from the
# sources that Debian's libgtest-dev installs in /usr/src/googletest, and
# offered under the names find_package(GTest) gives (GTest::gtest,
# GTest::gtest_main).  The cross toolchains point GTest_DIR here.
if(NOT TARGET GTest::gtest_main)
  set(QEL_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources (Debian: libgtest-dev)")
  if(NOT EXISTS ${QEL_GTEST_SOURCE_DIR}/googletest/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest sources not found in ${QEL_GTEST_SOURCE_DIR} (Debian: libgtest-dev)")
  endif()
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  if(EMSCRIPTEN)
    # The test programs run single-threaded in Node.js.
    set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
  endif()
  add_subdirectory(${QEL_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  if(NOT TARGET GTest::gtest_main)  # GoogleTest 1.12 names them itself
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
endif()
set(GTest_FOUND TRUE)
