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

inline bool ZivRound(DD v, double err, double* out) {
  double a = v.hi + (v.lo - err);
  double b = v.hi + (v.lo + err);
  *out = a;
  return a == b;
}

// sqrt(z) as a double-double for 0 < z: hi = RN(sqrt z) (IEEE sqrt), then one
// Newton correction lo = (z - hi^2) / (2 hi) with hi^2 formed exactly; the
// relative error of hi + lo is below 2^-104.
inline DD SqrtDD(double z) {
  if (z == 0.0) return {0.0, 0.0};
  double h = std::sqrt(z);
  DD sq = TwoProd(h, h);
  double half_inv = 0.5 / h;  // runs in parallel with the exact square
  return {h, ((z - sq.hi) - sq.lo) * half_inv};
}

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

namespace {
[[gnu::always_inline]] inline DD FastAsinKernelInline(DD x) {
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
  double q0 = a[0] + a[1] * t, q1 = a[2] + a[3] * t, q2 = a[4] + a[5] * t,
         q3 = a[6] + a[7] * t;
  double poly = (q0 + q1 * t2) + (q2 + q3 * t2) * t4;
  double small = h.lo + p.lo + e.a0_lo + e.a1_lo * t + x.lo * (a1h + 2.0 * a[0] * t);
  return {h.hi, small + t2 * poly};
}
}  // namespace

DD FastAsinKernel(DD x) { return FastAsinKernelInline(x); }

}  // namespace detail

namespace {

using detail::DD;

constexpr double kRel = detail::kAsinKernelRelErr;

double NaNResult(double x) {
  return x != x ? x + x : std::numeric_limits<double>::quiet_NaN();
}

}  // namespace

double CrAsin(double x) {
  using namespace detail;
  double ax = Abs(x);
  // asin x = x (1 + x^2/6 + ...) rounds to x for |x| < 2^-26; keeps -0.
  if (ax < 0x1p-26) return x;
  if (!(ax <= 1.0)) return NaNResult(x);
  double y;
  if (ax <= 0.5) {
    DD v = FastAsinKernelInline(DD{ax, 0.0});
    if (!ZivRound(v, kRel * v.hi, &y))
      y = ax < 0x1p-20 ? AccurateAsinSmall(ax) : Round(AccurateAsin(DD{ax, 0.0}, v));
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

double CrAcos(double x) {
  using namespace detail;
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

}  // namespace qel::math
