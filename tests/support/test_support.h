// Helpers shared by the model tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "bits.h"
#include "case_name.h"
#include "model/facet.h"
#include "model/vector.h"

namespace qel {

inline void PrintTo(const Vec3& v, std::ostream* os) { *os << "(" << v.x << ", " << v.y << ", " << v.z << ")"; }

}  // namespace qel

namespace qel::test {

inline ::testing::AssertionResult SameBits(const Vec3& a, const Vec3& b) {
  if (SameBits(a.x, b.x) && SameBits(a.y, b.y) && SameBits(a.z, b.z)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << std::hexfloat << "(" << a.x << ", " << a.y << ", " << a.z << ") vs (" << b.x
                                       << ", " << b.y << ", " << b.z << ")";
}

inline ::testing::AssertionResult Near(const Vec3& a, const Vec3& b, double tolerance) {
  if (std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance && std::fabs(a.z - b.z) <= tolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ") vs (" << b.x << ", " << b.y
                                       << ", " << b.z << ") beyond " << tolerance;
}

inline bool AllNaN(const Vec3& v) { return std::isnan(v.x) && std::isnan(v.y) && std::isnan(v.z); }

// The facet crossing with its Fresnel factor, as a call forms them; the
// factor stays NaN when the ray is totally reflected.
struct CrossedFacet : FacetCrossing {
  double exit_sine;
  bool total_internal_reflection;
  double exit_cosine;
  double transmittance;
};

inline CrossedFacet Crossed(const Vec3& specular_dir, const Vec3& axis, double index_transmitted,
                            double index_incident) {
  const FacetCrossing f = CrossFacet(specular_dir, axis, index_transmitted, index_incident);
  const double p = FacetExitSine(f);
  FacetFresnel fresnel{std::nan(""), std::nan("")};
  if (!TotallyReflects(p)) fresnel = Fresnel(f, p, index_transmitted, index_incident);
  return {f, p, TotallyReflects(p), fresnel.exit_cosine, fresnel.transmittance};
}

// Replays given words and counts how many were taken.
struct ScriptedWords {
  std::vector<std::uint32_t> words;
  std::size_t taken = 0;
  std::uint32_t operator()() { return words.at(taken++); }
};

// Two words whose CanonicalDraw is u to within 2^-32 (u in [0, 1)).
inline std::vector<std::uint32_t> WordsFor(double u) { return {0u, static_cast<std::uint32_t>(u * 0x1p32)}; }

}  // namespace qel::test
