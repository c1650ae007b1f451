// Internal pieces of the correctly rounded functions, shared between the
// implementation files and the tests that check their error bounds.
#pragma once

#include <cstdint>

#include "math/dd.h"

namespace qel::math::detail {

struct SinCosEntry {
  double sin_hi, sin_lo;
  double cos_hi_head, cos_hi_tail;  // cos_hi = head + tail, 26 bits each
  double cos_lo;
};

struct DDConst {
  double hi, lo;
};

struct AsinEntry {
  double a0_hi, a0_lo;
  double a1_hi_head, a1_hi_tail;  // a1_hi = head + tail, 26 bits each
  double a1_lo;
  double a[8];  // a2 .. a9
};

#include "math/cr_tables.inc"

// ---- error bounds of the fast paths (see correctly_rounded.h) ------------
// Relative bound of FastSinKernel's hi + lo against sin(k pi/256 + r) for an
// exact r (|r| <= 0.00614).
inline constexpr double kSinKernelRelErr = 0x1p-64;
// Absolute error of the Cody-Waite reduction, per unit of N.
inline constexpr double kCodyWaiteErrPerN = 0x1p-115;
// Relative bound of FastAsinKernel's hi + lo against asin(xh + xl),
// 0 <= xh + xl <= 0.5 + 2^-53, |xl| <= 2^-53 xh.
inline constexpr double kAsinKernelRelErr = 0x1p-64;

// Argument reduction: |x| = N pi/256 + r.  `n` is N mod 512.
struct Reduced {
  int n;
  DD r;
};

// Payne-Hanek reduction against kTwoOverPiBits; for finite |x| >= 2^-8.
// |r| <= pi/512 (1 + 2^-60), relative error of r.hi + r.lo below 2^-103.
Reduced ReducePayneHanek(double ax);

// Fast kernel: hi + lo ~ sin(k pi/256 + r), 0 <= k <= 128, |r| <= 0.00614.
DD FastSinKernel(int k, DD r);

// Accurate kernel: double-double sin(k pi/256 + r) with relative error below
// 2^-100, same domain.
DD AccurateSinKernel(int k, DD r);

// Fast kernel: hi + lo ~ asin(x.hi + x.lo), 0 <= x <= 0.5 (see bound above).
DD FastAsinKernel(DD x);

}  // namespace qel::math::detail
