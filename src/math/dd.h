// Error-free transformations and double-double arithmetic (internal).
//
// Everything here uses only IEEE-754 binary64 +, -, * in round-to-nearest
// with no contraction into FMA (the library is compiled with
// -ffp-contract=off), so every result is the same bits on every conforming
// platform.  References:
//   T. J. Dekker, "A floating-point technique for extending the available
//     precision", Numer. Math. 18 (1971): Fast2Sum, Veltkamp splitting and the
//     exact product.
//   D. E. Knuth, TAOCP vol. 2, 4.2.2: TwoSum without a magnitude condition.
//   J.-M. Muller et al., "Handbook of Floating-Point Arithmetic", ch. 4 and
//     14 (double-word arithmetic and its error bounds).
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64)
#  include <emmintrin.h>
#  define QEL_MATH_SSE2 1
#endif

namespace qel::math::detail {

struct DD {
  double hi;
  double lo;
};

// |x| (clears the sign bit; compilers emit one AND in the FP registers).
inline double Abs(double x) { return std::fabs(x); }

// The bits of a ANDed with mask.  Spelt with SSE2 intrinsics where available
// because compilers otherwise route the bit_cast through an integer register
// (two extra moves on a dependency chain); same bits either way.
inline double AndBits(double a, std::uint64_t mask) {
#if QEL_MATH_SSE2
  __m128d m = _mm_castsi128_pd(_mm_set1_epi64x(static_cast<long long>(mask)));
  return _mm_cvtsd_f64(_mm_and_pd(_mm_set_sd(a), m));
#else
  return std::bit_cast<double>(std::bit_cast<std::uint64_t>(a) & mask);
#endif
}

// +1.0 for bit 0, -1.0 for bit 1, from the bit pattern (no int-to-double
// conversion on the way).
inline double SignFactor(unsigned bit) {
  return std::bit_cast<double>(0x3ff0000000000000ULL | (static_cast<std::uint64_t>(bit & 1u) << 63));
}

// 2^e for -1022 <= e <= 1023, built from its bit pattern.
inline double Pow2(int e) { return std::bit_cast<double>(static_cast<std::uint64_t>(e + 1023) << 52); }

// s + e = a + b exactly, provided a == 0 or |a| >= |b| (Dekker).
inline DD Fast2Sum(double a, double b) {
  double s = a + b;
  double z = s - a;
  return {s, b - z};
}

// s + e = a + b exactly, no condition (Knuth / Moller).
inline DD TwoSum(double a, double b) {
  double s = a + b;
  double bb = s - a;
  double aa = s - bb;
  return {s, (a - aa) + (b - bb)};
}

// Veltkamp's splitting: a = hi + lo with both halves of at most 26 bits.
// Valid for |a| < 2^995 (no overflow in the 2^27 + 1 scaling).
inline DD Split(double a) {
  double c = 134217729.0 * a;  // 2^27 + 1
  double d = c - a;
  double hi = c - d;
  return {hi, a - hi};
}

// a = hi + lo with hi = a truncated to its leading 26 bits (mask of the low
// 27 mantissa bits) and lo = a - hi exact, of at most 27 bits.  One AND
// instead of Veltkamp's three dependent operations; paired with a
// Veltkamp-split (26 + 26 bit) other factor, all four partial products of
// Dekker's algorithm still fit in 53 bits.
inline DD SplitTrunc(double a) {
  double hi = AndBits(a, 0xfffffffff8000000ULL);
  return {hi, a - hi};
}

// Dekker's product with a given as ah + al (Veltkamp halves) and b split by
// truncation: p + e = a * b, every partial product exact.
inline DD TwoProdSplitTrunc(double a, double ah, double al, double b) {
  DD bs = SplitTrunc(b);
  double p = a * b;
  double e = ((ah * bs.hi - p) + ah * bs.lo + al * bs.hi) + al * bs.lo;
  return {p, e};
}

// p + e = a * b exactly (Dekker), barring underflow/overflow; a is given
// already split as ah + al.
inline DD TwoProdSplit(double a, double ah, double al, double b) {
  DD bs = Split(b);
  double p = a * b;
  double e = ((ah * bs.hi - p) + ah * bs.lo + al * bs.hi) + al * bs.lo;
  return {p, e};
}

inline DD TwoProd(double a, double b) {
  DD as = Split(a);
  return TwoProdSplit(a, as.hi, as.lo, b);
}

// Double-double sum with relative error below 2^-103 even under
// cancellation (two TwoSums plus renormalisation; Handbook alg. 14.x
// "accurate" variant).
inline DD Add(DD a, DD b) {
  DD s = TwoSum(a.hi, b.hi);
  DD t = TwoSum(a.lo, b.lo);
  s.lo += t.hi;
  s = Fast2Sum(s.hi, s.lo);
  s.lo += t.lo;
  return Fast2Sum(s.hi, s.lo);
}

// RN(h + l + t) for an exact double-double h + l (|l| <= ulp(h)/2) and a
// further term t with |t| < ulp(h)/4.  With s = l + t split exactly, h +
// s.hi lies on a grid of ulp(s.hi) >= 2|s.lo|, so s.lo can only decide the
// rounding when h + s.hi is exactly a midpoint; that tie is detected from the
// exact rounding error q.lo of h + s.hi (the neighbour r + 2 q.lo is then a
// double) and broken by the sign of s.lo.
inline double RoundSum3(double h, double l, double t) {
  DD s = TwoSum(l, t);
  DD q = TwoSum(h, s.hi);
  if (q.lo == 0.0 || s.lo == 0.0) return q.hi;
  double other = q.hi + 2.0 * q.lo;
  bool tie = other - q.hi == 2.0 * q.lo;
  if (tie && (s.lo > 0) == (q.lo > 0)) return other;
  return q.hi;
}

inline DD Neg(DD a) { return {-a.hi, -a.lo}; }

// Double-double product, relative error below 2^-102 (normalised inputs).
inline DD Mul(DD a, DD b) {
  DD p = TwoProd(a.hi, b.hi);
  p.lo += a.hi * b.lo + a.lo * b.hi;
  return Fast2Sum(p.hi, p.lo);
}

// Double-double times double.
inline DD MulD(DD a, double b) {
  DD p = TwoProd(a.hi, b);
  p.lo += a.lo * b;
  return Fast2Sum(p.hi, p.lo);
}

}  // namespace qel::math::detail
