# Cross-builds for Windows x64 with Debian's mingw-w64 (package
# g++-mingw-w64-x86-64-posix).  The posix flavour is used because its
# libstdc++ has std::thread; the library itself needs none of it, and every
# GCC runtime is linked statically into the DLL, so the threading model never
# reaches a user's machine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QEL_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QEL_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QEL_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${QEL_MINGW_PREFIX}-windres)
find_program(CMAKE_OBJDUMP ${QEL_MINGW_PREFIX}-objdump)

# Headers and libraries come from the mingw sysroot only; programs (the build
# tools) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${QEL_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Cross-built test programs run under wine; the tests/windows CMakeLists
# wraps this with a private prefix and a timeout.
find_program(QEL_WINE NAMES wine64 wine)
if(QEL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QEL_WINE})
endif()
