// qel-trace computes its scene's directions (the arriving ray, the film axis)
// with the C library's sin and cos.  The WebAssembly build's C library (musl)
// and glibc differ in the last bit for some angles, which would start the
// page's rays from other bits than the tool's.  In the explorer's module, sin
// and cos are therefore the library's correctly rounded ones, which glibc's
// (accurate to about 0.55 ulp) equal for all but about 0.14 % of arguments.
// The library's own model calls these directly and is not affected.
#include "math/correctly_rounded.h"

extern "C" double sin(double x) { return qel::math::CrSin(x); }
extern "C" double cos(double x) { return qel::math::CrCos(x); }
