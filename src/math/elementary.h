// Elementary functions used by the model steps.
//
// Every model step calls these wrappers rather than <cmath> directly, so that
// the choice of math library is made in one place.  By default they call the
// library's own correctly rounded sin/cos/asin/acos (math/correctly_rounded.h),
// whose results are the same bits on every platform and build.  Building with
// QEL_PLATFORM_MATH=1 (CMake option of the same name) forwards to the
// platform's <cmath> instead, for comparison; this header is the only place
// that reads the option.  Sqrt is always std::sqrt: IEEE 754 square root is
// correctly rounded on every conforming platform.
//
// The model steps are written against `Elementary`, the same functions as an
// object passed in (model/surface.h, model/facet.h).  A caller may pass another
// object with the same five members that returns the very same values and does
// other work beside them, such as advancing a random stream's seeding
// alongside the arithmetic (call/seeding_overlap.h).
#pragma once

#include <cmath>

#ifndef QEL_PLATFORM_MATH
#  define QEL_PLATFORM_MATH 0
#endif

#if !QEL_PLATFORM_MATH
#  include "math/correctly_rounded.h"
#endif

namespace qel::math {

// The double nearest pi, 0x1.921fb54442d18p+1 = 3.141592653589793115997963...
// (pi itself is 3.14159265358979323846..., 1.2e-16 above it).  It is the value
// of 4 * atan(1.0) with a correctly rounded atan.
inline constexpr double kPi = 0x1.921fb54442d18p+1;

#if QEL_PLATFORM_MATH
inline double Sin(double x) { return std::sin(x); }
inline double Cos(double x) { return std::cos(x); }
inline double Asin(double x) { return std::asin(x); }
inline double Acos(double x) { return std::acos(x); }
#else
inline double Sin(double x) { return CrSin(x); }
inline double Cos(double x) { return CrCos(x); }
inline double Asin(double x) { return CrAsin(x); }
inline double Acos(double x) { return CrAcos(x); }
#endif
inline double Sqrt(double x) { return std::sqrt(x); }

// Cos(x) for a constant x, given `correctly_rounded`, its correctly rounded
// cosine written down once (a test recomputes it).  The library's own Cos is
// correctly rounded, and so the same bits everywhere: it would return that
// value, so the constant is returned as it stands; the platform's cosine is
// called, since its last bit is its own.
inline double CosOfConstant(double x, double correctly_rounded) {
#if QEL_PLATFORM_MATH
  static_cast<void>(correctly_rounded);
  return Cos(x);
#else
  static_cast<void>(x);
  return correctly_rounded;
#endif
}

struct Elementary {
  double Sin(double x) const { return math::Sin(x); }
  double Cos(double x) const { return math::Cos(x); }
  double Asin(double x) const { return math::Asin(x); }
  double Acos(double x) const { return math::Acos(x); }
  double Sqrt(double x) const { return math::Sqrt(x); }
};

}  // namespace qel::math
