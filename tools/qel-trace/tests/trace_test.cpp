// The tracing core, driving the built scatter library through its exported
// entry points as qel-trace does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "bits.h"
#include "built_library.h"
#include "case_name.h"
#include "trace.h"

namespace {

using qel::test::Bits;
using qel::test::CaseName;
using qel::trace::AngleSummary;
using qel::trace::ExpectedAt;
using qel::trace::RayResult;
using qel::trace::Scene;
using qel::trace::TraceAngle;
using qel::trace::Vec3;

constexpr auto& Library = qel::test::BuiltLibrary;

unsigned AllCores() { return std::max(1u, std::thread::hardware_concurrency()); }

::testing::AssertionResult SameBits(const Vec3& a, const Vec3& b) {
  if (Bits(a.x) == Bits(b.x) && Bits(a.y) == Bits(b.y) && Bits(a.z) == Bits(b.z)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << std::hexfloat << "(" << a.x << ", " << a.y << ", " << a.z << ") vs (" << b.x
                                       << ", " << b.y << ", " << b.z << ")";
}

void ExpectSameSummary(const AngleSummary& a, const AngleSummary& b) {
  EXPECT_EQ(a.rays, b.rays);
  EXPECT_EQ(a.transmitted, b.transmitted);
  EXPECT_EQ(a.front, b.front);
  EXPECT_EQ(a.back, b.back);
  EXPECT_EQ(a.in_plane, b.in_plane);
  EXPECT_EQ(a.nan, b.nan);
  EXPECT_EQ(a.diffuse, b.diffuse);
  EXPECT_EQ(a.unexplained, b.unexplained);
  EXPECT_TRUE(SameBits(a.sum_front, b.sum_front));
  EXPECT_TRUE(SameBits(a.sum_back, b.sum_back));
}

// A scene that takes every path at once: at 35 degrees from the dense side the
// facet transmits most rays onto the front and reflects the rest along the
// normal, where they fall back to diffuse directions (summed in varying
// amounts per chunk, so that the order of the sums shows in the last bits).
Scene MixedScene(std::uint64_t rays) {
  Scene s;
  s.index_entered = 1.0;
  s.index_arrived = 1.5;
  s.rays = rays;
  s.base_seed = 12345;
  return s;
}

TEST(TraceDeterminism, SummaryIsTheSameBitsForOneAndEightThreads) {
  const Scene scene = MixedScene(10 * qel::trace::kChunkRays + 123);  // a partial last chunk
  std::vector<RayResult> rays1, rays8;
  const AngleSummary one = TraceAngle(Library().scatter(), scene, 35.0, 1, &rays1);
  const AngleSummary eight = TraceAngle(Library().scatter(), scene, 35.0, 8, &rays8);
  ASSERT_GT(one.diffuse, 0u);
  ASSERT_GT(one.transmitted, one.diffuse);
  ExpectSameSummary(one, eight);
  ASSERT_EQ(rays1.size(), rays8.size());
  for (std::size_t i = 0; i < rays1.size(); ++i) ASSERT_TRUE(SameBits(rays1[i].out, rays8[i].out)) << "ray " << i;
  // And the same again: nothing carries over between runs.
  ExpectSameSummary(one, TraceAngle(Library().scatter(), scene, 35.0, 8));
}

TEST(TraceDeterminism, RayIGetsSeedBasePlusI) {
  // Shifting the base seed by k shifts the rays by k.
  Scene scene = MixedScene(3000);
  std::vector<RayResult> from0, from7;
  TraceAngle(Library().scatter(), scene, 35.0, 2, &from0);
  scene.base_seed += 7;
  TraceAngle(Library().scatter(), scene, 35.0, 2, &from7);
  for (std::size_t i = 0; i + 7 < from0.size(); ++i) ASSERT_TRUE(SameBits(from0[i + 7].out, from7[i].out)) << i;
}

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

double Deg(double d) { return d * (M_PI / 180.0); }

double TextbookTransmittance(const FresnelCase& c, double n_arrived, double n_entered) {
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

void PrintTo(const FresnelCase& c, std::ostream* os) { *os << c.name; }

Scene SceneOf(const FresnelCase& c) {
  Scene s;
  s.refract = c.refract;
  s.orientation_deg = c.orientation_deg;
  return s;
}

class FacetFresnel : public ::testing::TestWithParam<FresnelCase> {};

TEST_P(FacetFresnel, ToolTransmittanceIsTheTextbookOne) {
  const FresnelCase& c = GetParam();
  const Scene s = SceneOf(c);
  const auto e = ExpectedAt(s, c.polar_deg);
  EXPECT_NEAR(e.facet.total_internal_reflection ? 0.0 : e.facet.transmittance,
              TextbookTransmittance(c, s.index_arrived, s.index_entered), 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Table, FacetFresnel,
                         ::testing::Values(FresnelCase{"refract_10", true, 0.0, 10.0},
                                           FresnelCase{"refract_30", true, 0.0, 30.0},
                                           FresnelCase{"refract_beyond_critical", true, 0.0, 40.0},
                                           FresnelCase{"refract_turned_60", true, 180.0, 60.0},
                                           FresnelCase{"mirror_15", false, 0.0, 15.0},
                                           FresnelCase{"mirror_turned_55", false, 180.0, 55.0}),
                         CaseName{});

// The library's own distributions (the facet's transmit frequency, the diffuse
// fallback's cosine law) are tested in tests/statistics; the tool's tests of
// its binning compare bin counts with chi-square bounds:
//
// Upper critical value of chi-square with `dof` degrees of freedom at upper
// tail probability alpha, by the Wilson-Hilferty cube-root normal
// approximation (Wilson & Hilferty 1931), within 0.2% of the exact quantile
// at the sizes used here; z_alpha is the standard normal quantile.
double ChiSquareCritical(int dof, double z_alpha) {
  const double k = dof;
  const double h = 2.0 / (9.0 * k);
  return k * std::pow(1.0 - h + z_alpha * std::sqrt(h), 3.0);
}

TEST(ChiSquareCritical, MatchesTables) {
  // Exact quantiles (from the regularised incomplete gamma function): dof 49
  // at 1e-4 is 94.597, dof 30 at 0.05 is 43.773.
  EXPECT_NEAR(ChiSquareCritical(49, 3.719), 94.597, 0.002 * 94.597);
  EXPECT_NEAR(ChiSquareCritical(30, 1.6449), 43.773, 0.002 * 43.773);
}

// Every ray the library writes is either the facet exit the tool derives on
// its own, or a diffuse draw where that exit is on the wrong side.
struct SceneCase {
  std::string name;
  Scene scene;
};

void PrintTo(const SceneCase& c, std::ostream* os) { *os << c.name; }

class ToolOptics : public ::testing::TestWithParam<SceneCase> {};

TEST_P(ToolOptics, AccountForEveryRay) {
  Scene scene = GetParam().scene;
  scene.rays = 2000;
  for (double theta = 0.0; theta <= 89.0; theta += 7.0) {
    const AngleSummary s = TraceAngle(Library().scatter(), scene, theta, AllCores());
    EXPECT_EQ(s.unexplained, 0u) << "theta " << theta;
    EXPECT_EQ(s.nan, 0u) << "theta " << theta;
    EXPECT_EQ(s.front + s.back, s.rays) << "theta " << theta;
  }
}

Scene Make(bool refract, double entered, double arrived, double orientation, Vec3 normal, double azimuth) {
  Scene s;
  s.refract = refract;
  s.index_entered = entered;
  s.index_arrived = arrived;
  s.orientation_deg = orientation;
  s.normal = normal;
  s.azimuth_deg = azimuth;
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ToolOptics,
    ::testing::Values(SceneCase{"defaults", Scene{}},
                      SceneCase{"mirror", Make(false, 1.5, 1.0, 0.0, {0, 0, 1}, 0.0)},
                      SceneCase{"from_dense_side", Make(true, 1.0, 1.5, 0.0, {0, 0, 1}, 0.0)},
                      SceneCase{"turned_and_oblique", Make(true, 1.33, 1.0, 63.0, {0, 0, 1}, 150.0)},
                      SceneCase{"tilted_long_normal", Make(true, 1.5, 1.0, -40.0, {0.6, -0.3, 2.0}, 30.0)},
                      SceneCase{"normal_down", Make(false, 1.5, 1.0, 10.0, {0, 0, -1}, 180.0)},
                      SceneCase{"normal_along_x", Make(true, 1.7, 1.0, 90.0, {-1, 0, 0}, 45.0)}),
    CaseName{});

TEST(NormalFrame, IsRightHandedOrthonormalAndTheHostFrameForPlusZ) {
  const qel::trace::NormalFrame host = qel::trace::FrameAbout({0, 0, 3});
  EXPECT_TRUE(SameBits(host.u, {1, 0, 0}));
  EXPECT_TRUE(SameBits(host.v, {0, 1, 0}));
  for (const Vec3 n : {Vec3{0, 0, -1}, Vec3{1, 0, 0}, Vec3{-2, 1, 0.5}, Vec3{0.3, -0.2, 1}, Vec3{0, 1, 0}}) {
    const auto f = qel::trace::FrameAbout(n);
    EXPECT_NEAR(qel::trace::Dot(f.u, f.v), 0.0, 1e-15);
    EXPECT_NEAR(qel::trace::Dot(f.u, f.n), 0.0, 1e-15);
    EXPECT_NEAR(qel::trace::Length(f.u), 1.0, 1e-15);
    EXPECT_NEAR(qel::trace::Dot(qel::trace::Cross(f.u, f.v), f.n), 1.0, 1e-15);
    // The incident ray at 30 degrees arrives against the normal.
    const Vec3 d = qel::trace::IncidentDirection(f, 30.0, 70.0);
    EXPECT_NEAR(qel::trace::Dot(d, f.n), -std::cos(M_PI / 6.0), 1e-15);
  }
}

}  // namespace
