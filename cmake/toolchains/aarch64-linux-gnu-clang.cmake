# Cross-builds for aarch64 Linux with clang --target=aarch64-linux-gnu.  Clang
# takes its C++ runtime, startup files and linker from the GCC cross toolchain
# that Debian's g++-aarch64-linux-gnu installs; programs run under qemu-user
# as in aarch64-linux-gnu.cmake.
#
# No -march or -mcpu.  Clang contracts a * b + c within an expression by
# default; qel_fp_contract turns that off for the model.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(QEL_CROSS_TRIPLE aarch64-linux-gnu)
set(QEL_CROSS_SYSROOT /usr/${QEL_CROSS_TRIPLE})
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${QEL_CROSS_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${QEL_CROSS_TRIPLE})
# The binutils of the target: nm and objdump for the export and the
# instruction checks (clang's own driver finds the cross linker by itself).
find_program(CMAKE_NM ${QEL_CROSS_TRIPLE}-nm)
find_program(CMAKE_OBJDUMP ${QEL_CROSS_TRIPLE}-objdump)
find_program(CMAKE_AR ${QEL_CROSS_TRIPLE}-ar)
find_program(CMAKE_RANLIB ${QEL_CROSS_TRIPLE}-ranlib)

include(${CMAKE_CURRENT_LIST_DIR}/aarch64-common.cmake)
