# The parts of the aarch64 cross toolchains that do not depend on the
# compiler: where headers and libraries come from, how programs run, and where
# GoogleTest comes from.  Included by aarch64-linux-gnu*.cmake, which set
# QEL_CROSS_TRIPLE and QEL_CROSS_SYSROOT first.

# Headers and libraries from the target's sysroot only; programs (the build
# tools) from the build machine.
set(CMAKE_FIND_ROOT_PATH ${QEL_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under qemu-user; -L points its loader at the sysroot.
find_program(QEL_QEMU_AARCH64 qemu-aarch64)
if(QEL_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QEL_QEMU_AARCH64} -L ${QEL_CROSS_SYSROOT})
endif()

# GoogleTest has no aarch64 package in a plain cross set-up, so it is built
# from the sources that libgtest-dev installs (see gtest/GTestConfig.cmake).
set(GTest_DIR ${CMAKE_CURRENT_LIST_DIR}/gtest CACHE PATH "GoogleTest built from source for the target")
