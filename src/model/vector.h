// Three-component vectors in the host's frame, and the floating-point contract
// of the whole model.
//
// Floating-point contract.  Every model quantity is an IEEE 754 binary64 double
// in the default rounding mode (to nearest, ties to even).  Each product,
// quotient, sum and difference is rounded on its own, in the order the code
// writes it: three-term sums are (first + second) + third, and a grouping such
// as (a * b) / c is never rewritten as a * (b / c).  The library is built with
// -ffp-contract=off so that no compiler fuses a multiply and an add, and never
// with -ffast-math or x87 arithmetic.  The directions the model writes, and the
// random decisions taken on them, depend on this to the last bit.
#pragma once

namespace qel {

struct Vec3 {
  double x;
  double y;
  double z;
};

// (a.x * b.x + a.y * b.y) + a.z * b.z, in that order.
inline double Dot(const Vec3& a, const Vec3& b) { return (a.x * b.x + a.y * b.y) + a.z * b.z; }

inline Vec3 Scale(const Vec3& v, double s) { return {v.x * s, v.y * s, v.z * s}; }

inline Vec3 Sub(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

}  // namespace qel
