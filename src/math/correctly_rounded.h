// Correctly rounded binary64 sin, cos, asin and acos.
//
// These return RN(f(x)), the double nearest the exact value (ties to even),
// for every input we have been able to test, using only IEEE-754 binary64
// +, -, *, / and sqrt in round-to-nearest (compiled with -ffp-contract=off:
// no FMA, no x87, no long double) and integer operations.  The result is
// therefore the same bits on every conforming platform, compiler and build
// type, independent of the C runtime's libm.
//
// Design (after Ziv 1991 and the crlibm / CORE-MATH line of work; see also
// J.-M. Muller, "Elementary Functions", 3rd ed., ch. 11-12):
//
//  1. Fast path in double arithmetic, returning hi + lo (an unnormalised
//     double-double) with a proven relative error bound eps:
//     * sin/cos: |x| = N pi/256 + r, |r| <= pi/512.  For |x| < 2^17 a
//       Cody-Waite reduction with pi/256 = cw1 + cw2 + cw3 (29 + 29 + 53 bits,
//       N*cw1 and N*cw2 exact, N < 2^24), absolute error < N*2^-115; above,
//       a Payne-Hanek reduction (integer product of the 53-bit mantissa with a
//       256-bit window of 2/pi, relative error < 2^-103 for any double up to
//       2^1024).  cos x = sin(x + pi/2) is index N + 128.  Then
//       sin(k pi/256 + r) = S + C sin r + S (cos r - 1), k = 0..128, with
//       S, C from a double-double table and S + C*r.hi formed exactly by
//       Dekker's product (Dekker 1971; Veltkamp splitting, no FMA).
//       eps = 2^-64 (analysis: < 2^-65.9; measured max 2^-66.5).
//     * asin: |x| <= 1/2 directly; 1/2 < |x| <= 1 as pi/2 - 2 asin(s),
//       s = sqrt((1 - |x|)/2) as a double-double (exact square for the
//       correction).  The kernel is a degree-9 Taylor polynomial around the
//       nearest c = i/128 (65 tables from MPFR; truncation < 2^-75), the
//       a0 + a1 t part exact by Dekker's product.  eps = 2^-64 (measured max
//       2^-67.6), doubled for the pi/2 - 2y and pi - 2y forms.
//     * acos: pi/2 - asin x for |x| <= 1/2, 2 asin(s) for x > 1/2 and
//       pi - 2 asin(s) for x < -1/2, so there is never cancellation.
//  2. Ziv's rounding test: if RN(hi + (lo - e)) == RN(hi + (lo + e)) for
//     e >= the error bound (plus the rounding of that test), the exact value
//     rounds to that double.  This fails for about 1 input in 2^10.
//  3. Otherwise the accurate path, in double-double (relative error < 2^-100):
//     sin/cos re-reduce with Payne-Hanek and evaluate the same decomposition
//     with double-double Taylor series (to r^14); asin/acos take one Newton
//     step y - (sin y - s)/cos y from the fast result using that accurate
//     sine.  For |x| < 2^-20, where the hardest asin/acos cases sit within
//     ~2^-106 of a midpoint, the series x + x^3/6 + 3x^5/40 is summed exactly
//     with pi/2 in triple-double and rounded once (RoundSum3).  The
//     double-double result is then rounded and stands: it can only be wrong
//     if f(x) lies within 2^-100 relative of a midpoint between two doubles.
//
// Special inputs: +-0 and subnormals return x for sin/asin (sign kept); cos
// of |x| < 2^-27 is 1; acos(1) = +0, acos(-1) = RN(pi), asin(+-1) =
// +-RN(pi/2); NaN returns a quieted NaN, +-inf for sin/cos and |x| > 1 for
// asin/acos return the default quiet NaN (0x7ff8000000000000).  No
// conversion of a NaN or out-of-range double to an integer ever happens.
//
// tests/math compares every function with GNU MPFR (53 bits, round to
// nearest) on inputs sampled across bit patterns, exponent ranges, near
// multiples of pi/2, near the reduction and table switch points, near +-1 and
// thresholds, and requires every result to be correctly rounded; make
// verify-math runs the same comparison on 10^8 inputs per function.  Their
// speed against the platform's functions is measured by bench/math_bench.cpp.
//
// The fast paths are inline (below and in cr_internal.h): the model's chains
// (sin(acos c), cos and sin of one angle, whose reductions the compiler then
// shares) compile as one piece, with no call.  Only the common case is
// inline: 2^-26 <= |x| < 2^17 for sin/cos, 2^-26 <= |x| <= 1 for asin/acos,
// checked by one unsigned compare of the bit pattern, and a passing Ziv
// test.  The tiny arguments whose result is x, 1 or RN(pi/2) (zeros come up
// in the model: orientations of 0, grazing rays) are answered inline after
// that test fails, costing the common case nothing.  Anything else calls the
// whole function out of line (cr_sincos.cpp, cr_asincos.cpp), which handles
// every input.  Signs (of quadrants, of x) are
// applied as exact +-1 factors or table cases, not branches; asin/acos keep
// one branch, |x| > 1/2, because a select would put the square root on every
// path, measured slower even for random arguments.
#pragma once

#include "math/cr_internal.h"

namespace qel::math {

namespace detail {
double SinOutOfLine(double x);
double CosOutOfLine(double x);
double AsinOutOfLine(double x);
double AcosOutOfLine(double x);
}  // namespace detail

[[gnu::always_inline]] inline double CrSin(double x) {
  double y;
  if (detail::SinCosFast(x, 0, &y)) [[likely]]
    return y;
  if (detail::Abs(x) < 0x1p-26) return x;  // as SinOutOfLine: +-0 and orientations of 0
  return detail::SinOutOfLine(x);
}

[[gnu::always_inline]] inline double CrCos(double x) {
  double y;
  if (detail::SinCosFast(x, 128, &y)) [[likely]]
    return y;
  if (detail::Abs(x) < 0x1p-27) return 1.0;  // as CosOutOfLine
  return detail::CosOutOfLine(x);
}

[[gnu::always_inline]] inline double CrAsin(double x) {
  double y;
  if (detail::AsinAcosFast(x, false, &y)) [[likely]]
    return y;
  if (detail::Abs(x) < 0x1p-26) return x;  // as AsinOutOfLine
  return detail::AsinOutOfLine(x);
}

[[gnu::always_inline]] inline double CrAcos(double x) {
  double y;
  if (detail::AsinAcosFast(x, true, &y)) [[likely]]
    return y;
  if (detail::Abs(x) < 0x1p-55) return detail::kPiOver2Hi;  // as AcosOutOfLine: cosines of 0
  return detail::AcosOutOfLine(x);
}

}  // namespace qel::math
