// qel-trace forms a scene's arriving ray with correctly rounded sin and cos,
// but its own account of the film (the film axis it checks the library's
// against, the Fresnel curve, the specular markers) uses the C library's.  The
// WebAssembly build's C library (musl) and glibc differ in the last bit for
// some angles.  In the explorer's module, sin and cos are therefore the
// library's correctly rounded ones, which glibc's (accurate to about 0.55 ulp)
// equal for all but about 0.14 % of arguments.  The library's own model calls
// these directly and is not affected.
#include "math/correctly_rounded.h"

extern "C" double sin(double x) { return qel::math::CrSin(x); }
extern "C" double cos(double x) { return qel::math::CrCos(x); }
