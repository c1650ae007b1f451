// Stands in for emscripten's header when the explorer's core is compiled for
// the build machine, so that its entry points are tested natively as plain
// C functions (explorer/tests/core_parts_test.cpp).
#pragma once

#define EMSCRIPTEN_KEEPALIVE
