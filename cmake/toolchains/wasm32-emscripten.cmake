# Builds for WebAssembly (wasm32) with Debian's emscripten; programs run under
# Node.js (the platform file's CMAKE_CROSSCOMPILING_EMULATOR).
#
# Debian's emscripten runs its JavaScript optimiser with node and finds the
# acorn parser (package node-acorn) in /usr/share/nodejs, where Debian's own
# node looks; a node from elsewhere on PATH does not look there, so every link
# step is run with NODE_PATH pointing at it.
#
# The platform file calls the processor "x86" unless told otherwise, which
# would take the 32-bit x86 branches (SSE2 flags) of the build.
set(EMSCRIPTEN_SYSTEM_PROCESSOR wasm32 CACHE STRING "CMAKE_SYSTEM_PROCESSOR of the wasm build")
include(/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake)

set(QEL_EMSCRIPTEN_NODE_PATH /usr/share/nodejs CACHE PATH "Where emscripten's node finds acorn (Debian: node-acorn)")
set(CMAKE_CXX_LINKER_LAUNCHER env NODE_PATH=${QEL_EMSCRIPTEN_NODE_PATH})
set(CMAKE_C_LINKER_LAUNCHER env NODE_PATH=${QEL_EMSCRIPTEN_NODE_PATH})

# libc++ 13 of emscripten 3.1.6 lacks std::bit_cast; see the header.
set(CMAKE_CXX_FLAGS_INIT "-include ${CMAKE_CURRENT_LIST_DIR}/wasm32-libcxx-compat.h")

# Every program carries its wasm binary (SINGLE_FILE).  Node.js 18 and later
# have fetch(), which emscripten 3.1.6's start-up code then uses to read a
# separate .wasm file by its path, and fails; an embedded binary is decoded
# in place.  Memory grows as a program needs it (the record set alone is
# 80 MB).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-sSINGLE_FILE=1 -sALLOW_MEMORY_GROWTH=1")

# GoogleTest built from the sources that libgtest-dev installs.
set(GTest_DIR ${CMAKE_CURRENT_LIST_DIR}/gtest CACHE PATH "GoogleTest built from source for the target")
