# Cross-builds for aarch64 Linux with Debian's GCC cross compiler (package
# g++-aarch64-linux-gnu); the programs run under qemu-user (package
# qemu-user), pointed at the sysroot the cross packages install.
#
# No -march or -mcpu: the library is built for the baseline ARMv8-A.  GCC
# contracts a * b + c into fmadd by default on aarch64; the model's targets
# get -ffp-contract=off through qel_fp_contract, and a test disassembles the
# library to prove that no fused multiply-add is left.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(QEL_CROSS_TRIPLE aarch64-linux-gnu)
set(QEL_CROSS_SYSROOT /usr/${QEL_CROSS_TRIPLE})
set(CMAKE_C_COMPILER ${QEL_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${QEL_CROSS_TRIPLE}-g++)

include(${CMAKE_CURRENT_LIST_DIR}/aarch64-common.cmake)
