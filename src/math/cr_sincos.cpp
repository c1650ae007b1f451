// Correctly rounded sin and cos.  Design and error bounds: correctly_rounded.h.
#include <bit>
#include <cstdint>
#include <limits>

#include "math/correctly_rounded.h"
#include "math/cr_internal.h"

namespace qel::math {
namespace detail {
namespace {

// 64 x 64 -> 128-bit unsigned product.
inline void Mul64(std::uint64_t a, std::uint64_t b, std::uint64_t* hi, std::uint64_t* lo) {
#if defined(__SIZEOF_INT128__)
  __extension__ typedef unsigned __int128 U128;
  U128 p = static_cast<U128>(a) * b;
  *hi = static_cast<std::uint64_t>(p >> 64);
  *lo = static_cast<std::uint64_t>(p);
#else
  std::uint64_t a0 = a & 0xffffffffu, a1 = a >> 32, b0 = b & 0xffffffffu, b1 = b >> 32;
  std::uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  std::uint64_t mid = (p00 >> 32) + (p01 & 0xffffffffu) + (p10 & 0xffffffffu);
  *lo = (mid << 32) | (p00 & 0xffffffffu);
  *hi = p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32);
#endif
}

// Bits [pos, pos + 64) of the 320-bit little-endian number w[0..4]; bits
// above the top read as zero.  0 <= pos < 320.
inline std::uint64_t Bits64(const std::uint64_t w[5], int pos) {
  int q = pos >> 6, b = pos & 63;
  std::uint64_t v = w[q] >> b;
  if (b != 0 && q + 1 < 5) v |= w[q + 1] << (64 - b);
  return v;
}

inline DD DDc(int n, bool negate) {
  return negate ? DD{-kInvFactorial[n].hi, -kInvFactorial[n].lo} : DD{kInvFactorial[n].hi, kInvFactorial[n].lo};
}

inline DD Scale(DD r, double s) { return {r.hi * s, r.lo * s}; }

[[gnu::noinline, gnu::cold]] double Accurate(double ax, int offset, int negate) {
  Reduced red = ax < 0x1.8p-8 ? Reduced{0, {ax, 0.0}} : ReducePayneHanek(ax);
  Octant o = MapIndex(red.n + offset, negate);
  DD v = AccurateSinKernel(o.k, Scale(red.r, o.c_sign * o.y_sign));  // r's orientation
  return (v.hi + v.lo) * o.y_sign;
}

// sin (offset 0) or cos (offset 128) of x, for 2^-27 <= |x| < 2^1024.
double SinCosFinite(double x, int offset) {
  double ax = Abs(x);
  // sin is odd, cos even.
  int negate = offset == 0 ? static_cast<int>(std::bit_cast<std::uint64_t>(x) >> 63) : 0;
  double err_abs = 0.0;
  Reduced red = ax < 0x1p17 ? ReduceCodyWaite(ax, &err_abs) : ReducePayneHanek(ax);
  double y;
  if (SinCosFromReduced(red, err_abs, offset, negate, &y)) [[likely]]
    return y;
  return Accurate(ax, offset, negate);
}

}  // namespace

Reduced ReducePayneHanek(double ax) {
  // ax = m 2^e with m a 53-bit integer, and ax*256/pi = m 2^s (2/pi), s = e+7.
  // Bits b_i of 2/pi with s - i >= 9 contribute multiples of 512 (one full
  // period in units of pi/256) and are skipped; the next 256 bits form the
  // integer F, so ax*256/pi = m F 2^-p (mod 512) + tail, p = i0 + 255 - s,
  // tail < 2^53 2^(8-255) = 2^-194 units.  (Payne & Hanek 1983.)
  std::uint64_t u = std::bit_cast<std::uint64_t>(ax);
  int biased = static_cast<int>(u >> 52);
  std::uint64_t m = (u & 0x000fffffffffffffULL) | 0x0010000000000000ULL;
  int s = biased - 1075 + 7;
  int i0 = s - 8 > 1 ? s - 8 : 1;
  int p = i0 + 255 - s;  // 247 <= p <= 309 for ax >= 2^-8
  int o = i0 - 1, q = o >> 6, sh = o & 63;
  std::uint64_t f[4];  // f[0] most significant
  for (int t = 0; t < 4; ++t) {
    std::uint64_t w = kTwoOverPiBits[q + t] << sh;
    if (sh != 0) w |= kTwoOverPiBits[q + t + 1] >> (64 - sh);
    f[t] = w;
  }
  std::uint64_t prod[5];  // little-endian m * F
  std::uint64_t carry = 0;
  for (int t = 3; t >= 0; --t) {
    std::uint64_t hi, lo;
    Mul64(m, f[t], &hi, &lo);
    lo += carry;
    hi += lo < carry ? 1 : 0;
    prod[3 - t] = lo;
    carry = hi;
  }
  prod[4] = carry;

  int n = static_cast<int>(Bits64(prod, p) & 511);
  std::uint64_t f2 = Bits64(prod, p - 64), f1 = Bits64(prod, p - 128), f0 = Bits64(prod, p - 192);
  bool neg = (f2 >> 63) != 0;
  if (neg) {  // fraction >= 1/2: take N + 1 and the fraction minus one
    n = (n + 1) & 511;
    f0 = ~f0 + 1;
    f1 = ~f1 + (f0 == 0 ? 1 : 0);
    f2 = ~f2 + ((f0 == 0 && f1 == 0) ? 1 : 0);
  }
  int shift = 0;  // |fraction| = (f2 f1 f0) 2^(-192), normalise f2's msb
  for (int w = 0; w < 2 && f2 == 0; ++w) {
    f2 = f1;
    f1 = f0;
    f0 = 0;
    shift += 64;
  }
  if (f2 == 0) return {n, {0.0, 0.0}};  // cannot happen: pi is irrational
  int lz = std::countl_zero(f2);
  if (lz != 0) {
    f2 = (f2 << lz) | (f1 >> (64 - lz));
    f1 = (f1 << lz) | (f0 >> (64 - lz));
  }
  shift += lz;
  // |fraction| ~ (f2 2^64 + f1) 2^(-128-shift), dropping < 2^-116 relative.
  double fh = static_cast<double>(f2 >> 11) * Pow2(-53 - shift);
  std::uint64_t rest = ((f2 & 0x7ff) << 52) | (f1 >> 12);
  double fl = static_cast<double>(static_cast<std::int64_t>(rest)) * Pow2(-116 - shift);
  DD r = Mul(Fast2Sum(fh, fl), DD{kPiOver256Hi, kPiOver256Lo});
  return {n, neg ? Neg(r) : r};
}

DD FastSinKernel(int k, DD r) { return FastSinKernelInline(k, r); }

DD AccurateSinKernel(int k, DD r) {
  // Same decomposition with double-double Horner evaluations of the Taylor
  // series of sin r (to r^13) and cos r - 1 (to r^14); truncation < 2^-120
  // relative for |r| <= 0.00614.
  const SinCosEntry& e = kSinCosTable[k];
  DD sv{e.sin_hi, e.sin_lo};
  DD cv{e.cos_hi_head + e.cos_hi_tail, e.cos_lo};
  DD r2 = Mul(r, r);
  DD ps = DDc(13, false);
  for (int n = 11; n >= 3; n -= 2) ps = Add(Mul(ps, r2), DDc(n, (n & 2) != 0));
  DD sin_r = Add(r, Mul(Mul(ps, r2), r));
  DD pc = DDc(14, true);
  for (int n = 12; n >= 2; n -= 2) pc = Add(Mul(pc, r2), DDc(n, (n & 2) != 0));
  DD cm1 = Mul(pc, r2);
  return Add(sv, Add(Mul(sv, cm1), Mul(cv, sin_r)));
}

// The whole of sin and cos, out of line: special inputs, tiny and huge
// arguments and the accurate path; CrSin and CrCos inline only the common
// case.
double SinOutOfLine(double x) {
  double ax = Abs(x);
  // sin x = x (1 - x^2/6 + ...) rounds to x for |x| < 2^-26 (x^2/6 < 2^-54,
  // below half an ulp relative even at a power of two); covers +-0 and
  // subnormals, keeping the sign of zero.
  if (ax < 0x1p-26) return x;
  if (!(ax <= std::numeric_limits<double>::max()))  // NaN or +-inf
    return x != x ? x + x : std::numeric_limits<double>::quiet_NaN();
  return SinCosFinite(x, 0);
}

double CosOutOfLine(double x) {
  double ax = Abs(x);
  // cos x = 1 - x^2/2 + ... rounds to 1 for |x| < 2^-27 (x^2/2 < 2^-55,
  // less than half the 2^-53 spacing below 1).
  if (ax < 0x1p-27) return 1.0;
  if (!(ax <= std::numeric_limits<double>::max())) return x != x ? x + x : std::numeric_limits<double>::quiet_NaN();
  return SinCosFinite(x, 128);
}

}  // namespace detail

}  // namespace qel::math
