// What the tests of qel-trace's units share: the built library, the core
// count, bit-for-bit comparison of directions, and the facet's Fresnel
// transmittance worked out from angles, as a textbook does.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <thread>

#include "bits.h"
#include "built_library.h"
#include "core/trace.h"

namespace qel::trace::test {

inline constexpr auto& Library = qel::test::BuiltLibrary;

inline unsigned AllCores() { return std::max(1u, std::thread::hardware_concurrency()); }

inline ::testing::AssertionResult SameBits(const Vec3& a, const Vec3& b) {
  using qel::test::Bits;
  if (Bits(a.x) == Bits(b.x) && Bits(a.y) == Bits(b.y) && Bits(a.z) == Bits(b.z)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << std::hexfloat << "(" << a.x << ", " << a.y << ", " << a.z << ") vs (" << b.x
                                       << ", " << b.y << ", " << b.z << ")";
}

inline double Deg(double d) { return d * (M_PI / 180.0); }

// The facet's Fresnel transmittance, worked out here from angles rather than
// vectors: with the film turned by 0 or 180 degrees and the ray arriving in the
// x-z plane (azimuth 0), everything stays in that plane.  The ray meets the
// facets at polar angle ts (after refraction or mirroring at the surface,
// travelling toward -x), so its angle of incidence on the facet, whose axis is
// tilted 19.8 degrees toward +x (orientation 0) or -x (180), is ts + 19.8 or
// ts - 19.8.  Textbook Fresnel from index n1 into n2 (Hecht, Optics, 4.6).
struct FresnelCase {
  std::string name;
  bool refract;
  double orientation_deg;
  double polar_deg;
};

inline double TextbookTransmittance(const FresnelCase& c, double n_arrived, double n_entered) {
  const double ts = c.refract ? std::asin(std::sin(Deg(c.polar_deg)) * n_arrived / n_entered) : Deg(c.polar_deg);
  const double ti = std::fabs(ts + (c.orientation_deg == 0.0 ? 1.0 : -1.0) * Deg(19.8));
  const double n1 = n_entered, n2 = n_arrived;  // the facet is crossed back
  const double sin_t = n1 / n2 * std::sin(ti);
  if (sin_t >= 1.0) return 0.0;
  const double tt = std::asin(sin_t);
  const double rs = (n1 * std::cos(ti) - n2 * std::cos(tt)) / (n1 * std::cos(ti) + n2 * std::cos(tt));
  const double rp = (n2 * std::cos(ti) - n1 * std::cos(tt)) / (n2 * std::cos(ti) + n1 * std::cos(tt));
  return 1.0 - (rs * rs + rp * rp) / 2.0;
}

inline void PrintTo(const FresnelCase& c, std::ostream* os) { *os << c.name; }

inline Scene SceneOf(const FresnelCase& c) {
  Scene s;
  s.refract = c.refract;
  s.orientation_deg = c.orientation_deg;
  return s;
}

}  // namespace qel::trace::test
