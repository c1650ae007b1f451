// Internal pieces of the correctly rounded functions, shared between the
// implementation files and the tests that check their error bounds.
#pragma once

#include <cmath>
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

// Fast kernel: hi + lo ~ sin(k pi/256 + r), 0 <= k <= 128, |r| <= 0.00614
// (FastSinKernelInline, out of line for the tests).
DD FastSinKernel(int k, DD r);

// Accurate kernel: double-double sin(k pi/256 + r) with relative error below
// 2^-100, same domain.
DD AccurateSinKernel(int k, DD r);

// Fast kernel: hi + lo ~ asin(x.hi + x.lo), 0 <= x <= 0.5 (see bound above;
// FastAsinKernelInline, out of line for the tests).
DD FastAsinKernel(DD x);

// ---- fast paths, inlined into every caller (correctly_rounded.h) ---------
// They use only +, -, *, / and sqrt and must be compiled without FMA
// contraction, like the rest of the library: qel_math passes
// -ffp-contract=off on to every target that links it, the model gets it from
// qel_fp_contract as well.

// Rounds hi + lo to double when the Ziv test (Ziv 1991, as in crlibm)
// certifies that every value within `err` of hi + lo rounds to the same
// double; rounding is monotonic, so the exact value then rounds to it too.
// *out = RN(hi + lo) is formed on its own, so that the result does not wait
// for err: when the test passes, RN(hi + RN(lo - err)) <= RN(hi + lo) <=
// RN(hi + RN(lo + err)) are all equal.
inline bool ZivRound(DD v, double err, double* out) {
  double a = v.hi + (v.lo - err);
  double b = v.hi + (v.lo + err);
  *out = v.hi + v.lo;
  return a == b;
}

// Taylor coefficients of the fast kernel, rounded to double.
constexpr double kC4 = kInvFactorial[4].hi;
constexpr double kC6 = -kInvFactorial[6].hi;
constexpr double kC8 = kInvFactorial[8].hi;
constexpr double kS3 = -kInvFactorial[3].hi;
constexpr double kS5 = kInvFactorial[5].hi;
constexpr double kS7 = -kInvFactorial[7].hi;

// hi + lo ~ sin(k pi/256 + r).  sin(a + r) = S + (C sin r + S (cos r - 1))
// with S, C = sin a, cos a from the table.  S.hi + C.hi*r.hi is formed
// exactly (Dekker's product with the table's pre-split C.hi, then Fast2Sum,
// valid as |S| >= |C r| for k >= 1 and trivially for S = 0).  The rest is at
// most 2^-15.6 of the result and is summed in double: the terms below
// 2^-50 of the result first, then C (sin r - r), S (cos r - 1) and the two
// exact error terms.  Error budget (relative to the result, worst at k = 1
// where S is twice the result): S (cos r - 1) evaluated with ~4 roundings of
// a 2^-15.7 quantity, 2^-66.7; two additions at that magnitude, 2^-67.7;
// everything else below 2^-75; total below 2^-65.9, used as 2^-64.
[[gnu::always_inline]] inline DD FastSinKernelInline(int k, DD r, double cs = 1.0, double y_sign = 1.0) {
  // y_sign = -1 returns the negated value, by negating S and C (RN is
  // symmetric, so the bits are those of the negated result), and cs = -y_sign
  // evaluates sin(k pi/256 - r) instead (cos r is even), by negating C
  // rather than r: the signs, known from the index alone, stay off r's
  // dependency chain.
  const SinCosEntry& e = kSinCosTable[k];
  double chh = e.cos_hi_head * cs, cht = e.cos_hi_tail * cs;
  double ch = chh + cht, cl = e.cos_lo * cs;
  double sh = e.sin_hi * y_sign, sl = e.sin_lo * y_sign;
  DD p = TwoProdSplitTrunc(ch, chh, cht, r.hi);
  DD h = Fast2Sum(sh, p.hi);
  double r2 = r.hi * r.hi;
  double r4 = r2 * r2;
  double cm1 = r2 * (-0.5 + r2 * (kC4 + r2 * kC6 + r4 * kC8));  // cos r - 1
  double sm = (r.hi * r2) * (kS3 + r2 * (kS5 + r2 * kS7));      // sin r - r
  double early = sl + (ch * r.lo + cl * r.hi) - sh * (r.hi * r.lo);
  double lo = ((early + ch * sm) + sh * cm1) + (h.lo + p.lo);
  return {h.hi, lo};
}

// Maps N + offset (offset 128 turns sin into cos) to a kernel index
// 0 <= k <= 128, using sin(q pi/2 + u) = sin u, cos u, -sin u, -cos u and
// cos(i pi/256 + r) = sin((128 - i) pi/256 - r).  The orientation of r and
// the sign of the result come out as factors +-1.0 (exact multiplications),
// so that random quadrants cost no mispredicted branches.
// The kernel takes the products c_sign * y_sign and y_sign, formed here from
// the sign bits (these factors sit on the path from N to the kernel's first
// product, which is as long as the reduction itself).
struct Octant {
  int k;
  double c_sign;  // orientation of r times the sign of the result
  double y_sign;
};
inline Octant MapIndex(int n, int negate) {
  int j = n & 511, q = j >> 7, i = j & 127;
  int odd = q & 1;
  int neg = (q >> 1) ^ negate;
  return {i + odd * (128 - 2 * i), SignFactor(static_cast<unsigned>(odd ^ neg)),
          SignFactor(static_cast<unsigned>(neg))};
}

// sqrt(z) as a double-double for 0 <= z <= 1: hi = RN(sqrt z) (IEEE sqrt),
// then one Newton correction lo = (z - hi^2) / (2 hi) with hi^2 formed
// exactly; the relative error of hi + lo is below 2^-104.  z = 0 needs no
// branch: adding 2^-600 leaves every nonzero hi (>= 2^-538 for z >= 2^-1074)
// unchanged and turns 0.5/0 into a finite 2^599, so lo = 0 * 2^599 = 0.
inline DD SqrtDD(double z) {
  double h = std::sqrt(z);
  DD sq = TwoProd(h, h);
  double half_inv = 0.5 / (h + 0x1p-600);  // runs in parallel with the exact square
  return {h, ((z - sq.hi) - sq.lo) * half_inv};
}

// hi + lo ~ asin(x.hi + x.lo), 0 <= x.hi + x.lo <= 0.5 + 2^-53.
// scale = +-1 or +-2 returns scale times the value, exactly (a power of two),
// by scaling the terms summed last rather than the sum: the product then
// waits for nothing.
[[gnu::always_inline]] inline DD FastAsinKernelInline(DD x, double scale = 1.0) {
  // asin(c + t) = a0 + a1 t + t^2 (a2 + a3 t + ... + a9 t^7), c = i/128 the
  // nearest table point, |t| <= 1/256.  t = x.hi - c is exact (Sterbenz for
  // i >= 1).  a0 + a1.hi*t is formed exactly (Dekker product + Fast2Sum,
  // |a0| >= |a1 t|); the t^2 part is at most 2^-16.4 of the result, so its
  // double rounding errors stay below 2^-66.
  // c = x.hi rounded to a multiple of 2^-7 by adding and removing 1.5*2^45
  // (whose ulp is 2^-7); the index is read from the low mantissa bits of the
  // sum, keeping int/double conversions off the dependency chain.
  double shifted = x.hi + 0x1.8p45;
  double c = shifted - 0x1.8p45;
  int i = static_cast<int>(std::bit_cast<std::uint64_t>(shifted) & 0xff);  // 0..64
  double t = x.hi - c;
  const AsinEntry& e = kAsinTable[i];
  double a1h = e.a1_hi_head + e.a1_hi_tail;
  DD p = TwoProdSplitTrunc(a1h, e.a1_hi_head, e.a1_hi_tail, t);
  DD h = Fast2Sum(e.a0_hi, p.hi);
  double t2 = t * t;
  double t4 = t2 * t2;
  const double* a = e.a;  // a[0] = a2
  double q0 = a[0] + a[1] * t, q1 = a[2] + a[3] * t, q2 = a[4] + a[5] * t, q3 = a[6] + a[7] * t;
  double poly = (q0 + q1 * t2) + (q2 + q3 * t2) * t4;
  double small = h.lo + p.lo + e.a0_lo + e.a1_lo * t + x.lo * (a1h + 2.0 * a[0] * t);
  return {h.hi * scale, small * scale + (t2 * scale) * poly};
}

// Cody-Waite reduction for 2^-26 <= |x| < 2^17: |x| = N pi/256 + r.hi + r.lo
// up to *err_abs.  N < 2^24, so N*cw1 and N*cw2 are exact; ax - N*cw1 is
// exact by Sterbenz's lemma.  r.hi + r.lo = ax - N*(cw1 + cw2 + cw3) up to
// N*2^-121 (truncation of pi/256) + 2 roundings of ~N*2^-67*2^-53 + a rounding
// relative 2^-106 to r: below N*2^-115 + 2^-106|r|.
[[gnu::always_inline]] inline Reduced ReduceCodyWaite(double ax, double* err_abs) {
  double shifted = ax * k256OverPi + 0x1.8p52;
  double nd = shifted - 0x1.8p52;  // N = ax*256/pi rounded to an integer
  int n = static_cast<int>(std::bit_cast<std::uint64_t>(shifted) & 0xffffff);
  double a = ax - nd * kPiOver256Cw1;
  double b = nd * kPiOver256Cw2;
  double c = nd * kPiOver256Cw3;
  // r.hi = (a - b) - c first (short dependency chain for the kernel), the
  // exact errors of both subtractions (Knuth's TwoSum) summed into r.lo.
  double s1 = a - b;
  double rh = s1 - c;
  double e1 = TwoSum(a, -b).lo;
  double e2 = TwoSum(s1, -c).lo;
  *err_abs = nd * kCodyWaiteErrPerN;
  return {n, {rh, e1 + e2}};
}

// sin (offset 0) or cos (offset 128) of x from a reduction of |x|, rounded
// into *y when the Ziv test certifies it.  negate = 1 for sin of a negative x
// (sin is odd, cos even).
[[gnu::always_inline]] inline bool SinCosFromReduced(Reduced red, double err_abs, int offset, int negate, double* y) {
  Octant o = MapIndex(red.n + offset, negate);
  DD v = FastSinKernelInline(o.k, red.r, o.c_sign, o.y_sign);
  return ZivRound(v, kSinKernelRelErr * Abs(v.hi) + err_abs, y);
}

// True when lo <= ax <= hi for nonnegative lo and hi, as one unsigned compare
// of bit patterns (ordered like the values for nonnegative doubles; NaNs lie
// above +inf).  One predictable branch instead of two.
inline bool InClosedRange(double ax, double lo, double hi) {
  std::uint64_t u = std::bit_cast<std::uint64_t>(ax), l = std::bit_cast<std::uint64_t>(lo);
  return u - l <= std::bit_cast<std::uint64_t>(hi) - l;
}

// Fast sin/cos for 2^-26 <= |x| < 2^17; false (y unspecified) outside that
// range or when the Ziv test fails.
[[gnu::always_inline]] inline bool SinCosFast(double x, int offset, double* y) {
  double ax = Abs(x);
  if (!InClosedRange(ax, 0x1p-26, 0x1.fffffffffffffp16)) return false;
  int negate = offset == 0 ? static_cast<int>(std::bit_cast<std::uint64_t>(x) >> 63) : 0;
  double err_abs;
  Reduced red = ReduceCodyWaite(ax, &err_abs);
  return SinCosFromReduced(red, err_abs, offset, negate, y);
}

// Fast asin (acos = false) or acos (acos = true) for 2^-26 <= |x| <= 1;
// false outside that range or when the Ziv test fails.  The kernel argument
// is |x| for |x| <= 1/2 and s = sqrt((1 - |x|)/2) above (1 - |x| exact by
// Sterbenz), and the result is A + B asin(arg) with A and B from a table by
// case (neg = x < 0, big = |x| > 1/2), so that the sign costs no branch:
//   asin, small: +-asin |x|             acos, small: pi/2 -+ asin |x|
//   asin, big:   +-(pi/2 - 2 asin s)    acos, big:   2 asin s  or  pi - 2 asin s
// |A| >= |B asin(arg)| (the latter is at most pi/3 where A != 0), so A +
// B v.hi splits exactly by Fast2Sum, and the result never cancels: the
// error is the kernel's relative bound on |B v| (B a power of two scales it
// exactly), with 1% of that for |B| = 1 and 0.5% for |B| = 2 for the
// roundings of the sum, plus 2^-104 of the result for A's own error.
struct AsinCase {
  double a_hi, a_lo, b, err_scale;
};
// Indexed by acos * 4 + big * 2 + neg.
inline constexpr AsinCase kAsinCases[8] = {
    {0.0, 0.0, 1.0, 1.01 * kAsinKernelRelErr},
    {0.0, 0.0, -1.0, 1.01 * kAsinKernelRelErr},
    {kPiOver2Hi, kPiOver2Lo, -2.0, 1.005 * kAsinKernelRelErr},
    {-kPiOver2Hi, -kPiOver2Lo, 2.0, 1.005 * kAsinKernelRelErr},
    {kPiOver2Hi, kPiOver2Lo, -1.0, 1.01 * kAsinKernelRelErr},
    {kPiOver2Hi, kPiOver2Lo, 1.0, 1.01 * kAsinKernelRelErr},
    {0.0, 0.0, 2.0, 1.005 * kAsinKernelRelErr},
    {kPiHi, kPiLo, -2.0, 1.005 * kAsinKernelRelErr},
};

[[gnu::always_inline]] inline bool AsinAcosFast(double x, bool acos, double* y) {
  double ax = Abs(x);
  if (!InClosedRange(ax, 0x1p-26, 1.0)) return false;
  int neg = static_cast<int>(std::bit_cast<std::uint64_t>(x) >> 63);
  bool big = ax > 0.5;
  DD arg = big ? SqrtDD((1.0 - ax) * 0.5) : DD{ax, 0.0};
  const AsinCase& cs = kAsinCases[(acos ? 4 : 0) + (big ? 2 : 0) + neg];
  DD v = FastAsinKernelInline(arg, cs.b);  // B asin(arg)
  DD r = Fast2Sum(cs.a_hi, v.hi);
  r.lo = (r.lo + cs.a_lo) + v.lo;  // v.lo, the kernel's last value, added last
  return ZivRound(r, cs.err_scale * Abs(v.hi) + 0x1p-104 * Abs(r.hi), y);
}

}  // namespace qel::math::detail
