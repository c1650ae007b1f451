// An independent model of one scatter call, written from the model's formulas
// on MPFR's binary64 arithmetic (binary64.h), with its own MT19937 and its own
// two-word uniform draw.  It shares no code with the library: it is what the
// library's bits must be.
//
// It reads and writes the record by the slot table's numbers, not by the
// public header's names, so that it does not lean on the header either (the C
// host test pins those names to these numbers).
//
// It follows the library's documented decisions where the formulas leave a
// choice:
//   * the surface cosine handed to acos is clamped to [-1, 1] (a NaN stays NaN);
//   * where refraction at the surface is asked for and q = (s Ni) / Nt > 1, the
//     ray is mirrored there instead;
//   * the squares in the Fresnel reflectances are x * x, which is the correctly
//     rounded pow(x, 2);
//   * every NaN written to the record is the one quiet NaN 0x7ff8000000000000
//     (sign 0, payload 0), whatever NaN the arithmetic made.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "binary64.h"

namespace qel::reference {

inline constexpr int kSlots = 52;
using Record = std::array<double, kSlots>;

// The published MT19937 (Matsumoto & Nishimura, 1998), seeded from one 32-bit
// value.  Integer arithmetic, modulo 2^32.
class Mt19937 {
 public:
  explicit Mt19937(std::uint32_t seed) {
    x_[0] = seed;
    for (std::uint32_t i = 1; i < kN; ++i) x_[i] = 1812433253u * (x_[i - 1] ^ (x_[i - 1] >> 30)) + i;
    next_ = kN;
  }

  std::uint32_t Next() {
    if (next_ == kN) Twist();
    std::uint32_t y = x_[next_++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    return y;
  }

 private:
  static constexpr std::uint32_t kN = 624;
  static constexpr std::uint32_t kM = 397;

  void Twist() {
    for (std::uint32_t i = 0; i < kN; ++i) {
      const std::uint32_t y = (x_[i] & 0x80000000u) | (x_[(i + 1) % kN] & 0x7fffffffu);
      x_[i] = x_[(i + kM) % kN] ^ (y >> 1) ^ ((y & 1u) != 0 ? 0x9908b0dfu : 0u);
    }
    next_ = 0;
  }

  std::array<std::uint32_t, kN> x_{};
  std::uint32_t next_;
};

// The seed slot: truncated toward zero to a signed 64-bit integer, whose low
// 32 bits seed the generator; NaN, infinities and magnitudes of 2^63 or more
// give 0.
inline std::uint32_t SeedOf(double value) {
  if (!(value > -0x1p63 && value < 0x1p63)) return 0;  // -2^63 itself has low bits 0 as well
  const auto integer = static_cast<std::int64_t>(value);
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(integer));
}

// Two words w1, w2 made one double in [0, 1]:
//   sum = 0 + (w1 - 0) * 1;  sum = sum + (w2 - 0) * 2^32;  result = sum / 2^64.
template <class Words>
Real CanonicalDraw(Words& g) {
  const Real zero(0.0);
  const Real w1(static_cast<double>(g.Next()));
  const Real w2(static_cast<double>(g.Next()));
  Real sum = zero + (w1 - zero) * Real(1.0);
  sum = sum + (w2 - zero) * Real(0x1p32);
  return sum / Real(0x1p64);
}

struct Vec {
  Real x, y, z;
};

// (a.x b.x + a.y b.y) + a.z b.z
inline Real Dot(const Vec& a, const Vec& b) { return (a.x * b.x + a.y * b.y) + a.z * b.z; }

// Unit vector by the reciprocal of the plain length; a length that compares
// equal to 0 leaves the vector as it is.
inline Vec Unit(const Vec& v) {
  const Real length = Sqrt((v.x * v.x + v.y * v.y) + v.z * v.z);
  if (length == Real(0.0)) return v;
  const Real r = Real(1.0) / length;
  return {v.x * r, v.y * r, v.z * r};
}

// The double a result slot holds: x, or the one quiet NaN with sign 0 and
// payload 0 when x is NaN.
inline double Written(const Real& x) {
  if (!(x == x)) {
    const std::uint64_t bits = 0x7ff8000000000000;
    double nan;
    std::memcpy(&nan, &bits, sizeof nan);
    return nan;
  }
  return x.ToDouble();
}

// Scatters `record` in place, as one call of the library must.
inline void Scatter(Record& record) {
  // Set-up.
  const Real pi = Real(4.0) * Atan(Real(1.0));
  Mt19937 words(SeedOf(record[16]));
  record[10] = 1.0;

  // Surface: unit ray k and normal n, cosine c, tangent t, then refraction or
  // mirror as slot 15 asks.
  const Vec k = Unit({record[4], record[5], record[6]});
  const Vec n = Unit({record[7], record[8], record[9]});
  const Real c = Dot(k, n);
  const Vec cn{c * n.x, c * n.y, c * n.z};
  const Vec t{k.x - cn.x, k.y - cn.y, k.z - cn.z};
  const Vec mirrored{t.x - cn.x, t.y - cn.y, t.z - cn.z};
  Vec specular = mirrored;
  if (record[15] == 1.0) {
    const Real ni(record[14]);
    const Real nt(record[13]);
    Real clamped = c;
    if (c > Real(1.0)) clamped = Real(1.0);
    if (c < Real(-1.0)) clamped = Real(-1.0);
    const Real s = Sin(Acos(clamped));
    const Real q = (s * ni) / nt;
    if (!(q > Real(1.0))) {
      const Real ct = Cos(Asin(q));
      specular = {(ni * t.x) / nt + ct * n.x, (ni * t.y) / nt + ct * n.y, (ni * t.z) / nt + ct * n.z};
    }
  }

  // Film axis: tilt theta = d * 19.8 with d = pi / 180, azimuth phi = d * slot 51.
  const Real d = pi / Real(180.0);
  const Real phi = d * Real(record[51]);
  const Real cphi = Cos(phi);
  const Real sphi = Sin(phi);
  const Real a_len = Sqrt(sphi * sphi + cphi * cphi);
  const Real az = Cos(d * Real(19.8));
  const Real st = Sqrt(Real(1.0) - az * az);
  const Vec axis{(cphi / a_len) * st, (sphi / a_len) * st, az};
  record[9] = Written(axis.z);
  record[7] = Written(axis.x);
  record[8] = Written(axis.y);

  // Facet: cosine g, ratio m, exit sine p, axial part P and tangent F.
  const Real nt(record[13]);
  const Real ni(record[14]);
  const Real g = Dot(axis, specular);
  const Real m = nt / ni;
  const Real p = Sin(Acos(g)) * m;
  const Vec axial{axis.x * g, axis.y * g, axis.z * g};
  const Vec tangent{specular.x - axial.x, specular.y - axial.y, specular.z - axial.z};

  bool transmits = false;
  Real e;
  if (!(p >= Real(1.0) || p <= Real(-1.0))) {
    e = Cos(Asin(p));
    const Real rs_root = (ni * e - g * nt) / (ni * e + g * nt);
    const Real rp_root = (ni / e - nt / g) / (ni / e + nt / g);
    const Real rs = rs_root * rs_root;
    const Real rp = rp_root * rp_root;
    const Real transmittance = Real(1.0) - (rs + rp) * Real(0.5);
    const Real u = CanonicalDraw(words);
    transmits = transmittance >= u;
  }
  if (!transmits) record[12] = 0.0;
  record[15] = transmits ? 1.0 : 0.0;

  // Exit: the facet's refraction or mirror image; on the wrong side of the
  // surface, a cosine-weighted direction about +z.
  Vec exit;
  bool diffuse;
  if (record[15] == 1.0) {
    exit = {m * tangent.x + e * axis.x, m * tangent.y + e * axis.y, m * tangent.z + e * axis.z};
    diffuse = Dot(n, exit) < Real(0.0);
  } else {
    exit = {tangent.x - axial.x, tangent.y - axial.y, tangent.z - axial.z};
    diffuse = Dot(n, exit) > Real(0.0);
  }
  if (diffuse) {
    const Real u1 = CanonicalDraw(words);
    const Real azimuth = (Real(2.0) * pi) * u1;
    const Real u2 = CanonicalDraw(words);
    const Real z = Cos(Real(0.5) * Acos(Real(1.999999) * u2 - Real(1.0)));
    const Real s = Sqrt(Real(1.0) - z * z);
    exit = {Cos(azimuth) * s, Sin(azimuth) * s, z};
  }
  record[4] = Written(exit.x);
  record[5] = Written(exit.y);
  record[6] = Written(exit.z);
}

}  // namespace qel::reference
