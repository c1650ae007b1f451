// Elementary functions used by the model steps.
//
// Every model step calls these wrappers rather than <cmath> directly, so that
// the choice of math library is made in one place.
#pragma once

#include <cmath>

namespace qel::math {

// The double nearest pi, 0x1.921fb54442d18p+1 = 3.141592653589793115997963...
// It is the value of 4 * atan(1.0) with a correctly rounded atan.
inline constexpr double kPi = 0x1.921fb54442d18p+1;

inline double Sin(double x) { return std::sin(x); }
inline double Cos(double x) { return std::cos(x); }
inline double Asin(double x) { return std::asin(x); }
inline double Acos(double x) { return std::acos(x); }
inline double Sqrt(double x) { return std::sqrt(x); }

}  // namespace qel::math
