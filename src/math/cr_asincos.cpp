// Correctly rounded asin and acos.  Design and error bounds:
// correctly_rounded.h.
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "math/correctly_rounded.h"
#include "math/cr_internal.h"

namespace qel::math {
namespace detail {
namespace {

// sin(y) as a double-double (relative error < 2^-100) for a double-double
// 0 <= y <= 0.55: y - N pi/256 with pi/256 in three pieces (45 + 45 + 53
// bits, so N*piece is exact for N < 2^8 in the first two).
DD AccurateSinDD(DD y) {
  double nd = (y.hi * k256OverPi + 0x1.8p52) - 0x1.8p52;
  double a = y.hi - nd * kPiOver256Dd1;  // exact (Sterbenz)
  DD r = TwoSum(a, y.lo);
  r = Add(r, DD{-(nd * kPiOver256Dd2), 0.0});
  r = Add(r, DD{-(nd * kPiOver256Dd3), 0.0});
  return AccurateSinKernel(static_cast<int>(nd), r);
}

// Accurate asin of the double-double s (0 <= s <= 0.5) from an approximation
// y0 with relative error below 2^-63: one Newton step on sin(y) = s,
// y1 = y0 - (sin y0 - s) / cos y0.  The step is quadratic (error ~ e^2 tan
// y / 2 < 2^-125); what remains is the accurate sine's 2^-100 divided by
// cos y >= 0.86.
[[gnu::noinline, gnu::cold]] DD AccurateAsin(DD s, DD y0) {
  // The fast kernel's lo is not normalised (it is up to 2^-16 of hi); the
  // double-double operations below need |lo| <= ulp(hi)/2.
  y0 = Fast2Sum(y0.hi, y0.lo);
  DD d = Add(AccurateSinDD(y0), Neg(s));
  double delta = d.hi / CrCos(y0.hi);
  return Add(y0, DD{-delta, 0.0});
}

inline double Round(DD v) { return v.hi + v.lo; }

// For |x| < 2^-20: asin x - x = x^3/6 + 3x^5/40 + (15/336) x^7 + ..., the x^7
// term below 2^-144 |x|.  x^3/6 is formed as a double-double (exact square,
// then two double-double products), so T.hi + T.lo + t5 is within 2^-150 |x|.
struct SmallAsinTail {
  DD t3;
  double t5;
};
inline SmallAsinTail SmallTail(double x) {
  DD x2 = TwoProd(x, x);
  DD x3 = MulD(x2, x);
  DD t3 = Mul(x3, DD{kInvFactorial[3].hi, kInvFactorial[3].lo});
  return {t3, 0.075 * (x3.hi * x2.hi)};
}

// Correctly rounded asin x for 2^-26 <= |x| < 2^-20, where the hard cases sit
// within ~2^-106 relative of a midpoint: RN(x + T) from exact pieces.
[[gnu::noinline, gnu::cold]] double AccurateAsinSmall(double x) {
  SmallAsinTail t = SmallTail(x);
  DD h = Fast2Sum(x, t.t3.hi);
  return RoundSum3(h.hi, h.lo, t.t3.lo + t.t5);
}

// Correctly rounded acos x for 2^-55 <= |x| < 2^-20: pi/2 (triple-double)
// minus x minus the asin tail, combined exactly before the single rounding.
[[gnu::noinline, gnu::cold]] double AccurateAcosSmall(double x) {
  SmallAsinTail t = SmallTail(x);
  DD a = TwoSum(kPiOver2Lo, -x);
  DD h = Fast2Sum(kPiOver2Hi, a.hi);
  DD r = TwoSum(a.lo + kPiOver2Lo2, -t.t3.hi);
  r.lo -= t.t3.lo + t.t5;
  DD s = TwoSum(h.lo, r.hi);
  return RoundSum3(h.hi, s.hi, s.lo + r.lo);
}

}  // namespace

DD FastAsinKernel(DD x) { return FastAsinKernelInline(x); }

namespace {

constexpr double kRel = kAsinKernelRelErr;

double NaNResult(double x) { return x != x ? x + x : std::numeric_limits<double>::quiet_NaN(); }

}  // namespace

// The whole of asin and acos, out of line: special inputs, tiny arguments
// and the accurate path; CrAsin and CrAcos inline only the common case.
double AsinOutOfLine(double x) {
  double ax = Abs(x);
  // asin x = x (1 + x^2/6 + ...) rounds to x for |x| < 2^-26; keeps -0.
  if (ax < 0x1p-26) return x;
  if (!(ax <= 1.0)) return NaNResult(x);
  double y;
  if (ax <= 0.5) {
    DD v = FastAsinKernelInline(DD{ax, 0.0});
    if (!ZivRound(v, kRel * v.hi, &y)) y = ax < 0x1p-20 ? AccurateAsinSmall(ax) : Round(AccurateAsin(DD{ax, 0.0}, v));
  } else {
    // asin x = pi/2 - 2 asin(sqrt((1 - x)/2)); 1 - x is exact (Sterbenz) and
    // the result >= pi/6 >= 2 asin(s)/2, so the kernel's relative bound at
    // most doubles.
    DD s = SqrtDD((1.0 - ax) * 0.5);
    DD v = FastAsinKernelInline(s);
    DD r = Fast2Sum(kPiOver2Hi, -2.0 * v.hi);
    r.lo += kPiOver2Lo - 2.0 * v.lo;
    if (!ZivRound(r, kRel * (2.01 * v.hi) + 0x1p-104 * r.hi, &y)) {
      DD w = AccurateAsin(s, v);
      y = Round(Add(DD{kPiOver2Hi, kPiOver2Lo}, DD{-2.0 * w.hi, -2.0 * w.lo}));
    }
  }
  return x < 0 ? -y : y;
}

double AcosOutOfLine(double x) {
  double ax = Abs(x);
  if (!(ax <= 1.0)) return NaNResult(x);
  // acos x = pi/2 - x - ...: for |x| < 2^-55, pi/2 - x lies within
  // 2^-53.86 +- 2^-55 of RN(pi/2), inside its rounding interval.
  if (ax < 0x1p-55) return kPiOver2Hi;
  double y;
  if (ax <= 0.5) {
    // acos x = pi/2 - asin x, result in [pi/3, 2pi/3]: no cancellation.
    DD v = FastAsinKernelInline(DD{ax, 0.0});
    DD sv = x < 0 ? Neg(v) : v;
    DD r = Fast2Sum(kPiOver2Hi, -sv.hi);
    r.lo += kPiOver2Lo - sv.lo;
    if (!ZivRound(r, kRel * (1.01 * v.hi) + 0x1p-104 * r.hi, &y)) {
      if (ax < 0x1p-20) return AccurateAcosSmall(x);
      DD w = AccurateAsin(DD{ax, 0.0}, v);
      y = Round(Add(DD{kPiOver2Hi, kPiOver2Lo}, x < 0 ? w : Neg(w)));
    }
    return y;
  }
  DD s = SqrtDD((1.0 - ax) * 0.5);
  DD v = FastAsinKernelInline(s);
  if (x > 0) {
    // acos x = 2 asin(sqrt((1 - x)/2)): only the kernel's relative error.
    DD r{2.0 * v.hi, 2.0 * v.lo};
    if (!ZivRound(r, kRel * (2.01 * v.hi), &y)) {
      DD w = AccurateAsin(s, v);
      y = Round(DD{2.0 * w.hi, 2.0 * w.lo});
    }
    return y;
  }
  // acos x = pi - 2 asin(sqrt((1 + x)/2)), result >= 2pi/3.
  DD r = Fast2Sum(kPiHi, -2.0 * v.hi);
  r.lo += kPiLo - 2.0 * v.lo;
  if (!ZivRound(r, kRel * (2.01 * v.hi) + 0x1p-104 * r.hi, &y)) {
    DD w = AccurateAsin(s, v);
    y = Round(Add(DD{kPiHi, kPiLo}, DD{-2.0 * w.hi, -2.0 * w.lo}));
  }
  return y;
}

}  // namespace detail
}  // namespace qel::math
