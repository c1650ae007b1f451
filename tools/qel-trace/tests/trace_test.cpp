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
#include "plots.h"
#include "sha256.h"
#include "summary.h"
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

TEST(IncidentDirection, IsTheSameBitsOnEveryPlatform) {
  // Angles where glibc's sin or cos misses the correctly rounded result by an
  // ulp (other C libraries miss at other angles): the arriving ray takes the
  // correctly rounded values, given here as MPFR rounds them, so a scene
  // traces the same rays on Linux, on Windows and in the browser.
  const struct {
    double polar_deg;
    double minus_x, minus_z;  // -d.x = RN(sin t), -d.z = RN(cos t), t = RN(deg * RN(pi / 180))
  } cases[] = {
      {7.93, 0x1.1a8c6d7126c2fp-3, 0x1.fb1a9b1a3501ep-1},   // glibc's sin is an ulp off
      {43.70, 0x1.61bb56e1e9d93p-1, 0x1.7228bfef87325p-1},  // glibc's cos is an ulp off
  };
  const qel::trace::NormalFrame host = qel::trace::FrameAbout({0, 0, 1});
  for (const auto& c : cases) {
    const Vec3 d = qel::trace::IncidentDirection(host, c.polar_deg, 0.0);
    EXPECT_TRUE(SameBits(d, {-c.minus_x, -0.0, -c.minus_z})) << c.polar_deg << " degrees: " << d.x << ", " << d.z;
  }
}

TEST(FilmAxis, IsTheSameBitsOnEveryPlatform) {
  // Orientations where glibc's sin of the turn is an ulp off the correctly
  // rounded value; at +-351 degrees that ulp survives the product with
  // sin(tilt) and would move the axis, and with it the Fresnel curve and the
  // marked directions, on one platform and not on another.  The axis is
  // (RN(RN(sin tilt) RN(cos turn)), RN(RN(sin tilt) RN(sin turn)), RN(cos tilt)),
  // tilt = RN(19.8 RN(pi / 180)), turn = RN(deg RN(pi / 180)), as MPFR rounds them.
  const struct {
    double orientation_deg;
    Vec3 axis;
  } cases[] = {
      {-351.0, {0x1.5698dc7a0b347p-2, 0x1.b218aed1a4d39p-5, 0x1.e1bb1fc82ffd7p-1}},
      {-297.0, {0x1.3af2ffedf71ddp-3, 0x1.350fb2c6a611fp-2, 0x1.e1bb1fc82ffd7p-1}},
      {297.0, {0x1.3af2ffedf71ddp-3, -0x1.350fb2c6a611fp-2, 0x1.e1bb1fc82ffd7p-1}},
      {351.0, {0x1.5698dc7a0b347p-2, -0x1.b218aed1a4d39p-5, 0x1.e1bb1fc82ffd7p-1}},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(SameBits(qel::trace::FilmAxis(c.orientation_deg), c.axis)) << c.orientation_deg << " degrees";
    Scene scene;
    scene.orientation_deg = c.orientation_deg;
    EXPECT_TRUE(SameBits(ExpectedAt(scene, 30.0).axis, c.axis)) << c.orientation_deg << " degrees";
  }
}

// --- Seed rules ---------------------------------------------------------------

TEST(SeedRules, SplitMix64MatchesItsPublishedOutputs) {
  // The generator's first outputs from state 0 (each call adds the constant
  // before mixing, so output k is SplitMix64(k * 0x9E3779B97F4A7C15)).
  EXPECT_EQ(qel::trace::SplitMix64(0), 0xE220A8397B1DCDAFULL);
  EXPECT_EQ(qel::trace::SplitMix64(0x9E3779B97F4A7C15ULL), 0x6E789E6AA1B965F4ULL);
  EXPECT_EQ(qel::trace::SplitMix64(2 * 0x9E3779B97F4A7C15ULL), 0x06C45D188009454FULL);
}

TEST(SeedRules, EachRuleGivesItsSeeds) {
  Scene s;
  s.base_seed = 1000;
  s.seeds = qel::trace::SeedRule::kSequential;
  EXPECT_EQ(qel::trace::SeedOf(s, 0), 1000.0);
  EXPECT_EQ(qel::trace::SeedOf(s, 5), 1005.0);
  s.seeds = qel::trace::SeedRule::kConstant;
  EXPECT_EQ(qel::trace::SeedOf(s, 0), 1000.0);
  EXPECT_EQ(qel::trace::SeedOf(s, 12345), 1000.0);
  s.seeds = qel::trace::SeedRule::kRandom;
  for (std::uint64_t i : {0ull, 1ull, 77ull}) {
    const double seed = qel::trace::SeedOf(s, i);
    EXPECT_EQ(seed, static_cast<double>(qel::trace::SplitMix64(1000 + i) >> 11));
    EXPECT_LT(seed, 0x1p53);
    EXPECT_EQ(seed, std::floor(seed));
  }
}

TEST(SeedRules, TracedRaysFollowTheRule) {
  // Constant: every ray is ray 0.  Random: ray i is the ray a sequential trace
  // gives for that seed.
  Scene constant = MixedScene(300);
  constant.seeds = qel::trace::SeedRule::kConstant;
  std::vector<RayResult> same;
  TraceAngle(Library().scatter(), constant, 35.0, 2, &same);
  for (const RayResult& r : same) ASSERT_TRUE(SameBits(r.out, same[0].out));

  Scene random = MixedScene(300);
  random.seeds = qel::trace::SeedRule::kRandom;
  std::vector<RayResult> rays;
  const AngleSummary s = TraceAngle(Library().scatter(), random, 35.0, 2, &rays);
  ASSERT_GT(s.diffuse, 0u);
  for (std::size_t i = 0; i < rays.size(); i += 37) {
    Scene one = MixedScene(1);
    one.base_seed = static_cast<std::uint64_t>(qel::trace::SeedOf(random, i));
    std::vector<RayResult> single;
    TraceAngle(Library().scatter(), one, 35.0, 1, &single);
    ASSERT_TRUE(SameBits(single[0].out, rays[i].out)) << "ray " << i;
  }
}

// --- Intervals ------------------------------------------------------------------

TEST(Wilson95, MatchesPublishedIntervals) {
  // Newcombe (1998), Table I: 81/263 gives 0.2553-0.3662; 15/148 gives
  // 0.0624-0.1605; 0/20 gives 0-0.1611; 1/29 gives 0.0061-0.1718.
  const struct {
    std::uint64_t k, n;
    double low, high;
  } cases[] = {{81, 263, 0.2553, 0.3662}, {15, 148, 0.0624, 0.1605}, {0, 20, 0.0, 0.1611}, {1, 29, 0.0061, 0.1718}};
  for (const auto& c : cases) {
    const auto [low, high] = qel::trace::Wilson95(c.k, c.n);
    EXPECT_NEAR(low, c.low, 6e-5) << c.k << "/" << c.n;
    EXPECT_NEAR(high, c.high, 6e-5) << c.k << "/" << c.n;
  }
  EXPECT_EQ(qel::trace::Wilson95(20, 20).second, 1.0);
  EXPECT_EQ(qel::trace::Wilson95(0, 20).first, 0.0);
}

TEST(Wilson95, CoversTheFresnelTransmittanceInAbout95PercentOfSeededRuns) {
  // 1000 runs of 200 rays, seeds disjoint, at two angles; the facet transmits
  // each ray with probability T, so each count is binomial(200, T).  The
  // Wilson interval's true coverage at these n and T lies within 0.93-0.97;
  // the observed share of 1000 runs has a standard deviation below 0.008, so
  // [0.90, 0.99] fails a correct interval with probability below 1e-4, while
  // a normal-approximation interval of half the width, or a shifted one,
  // fails it.
  for (const double theta : {10.0, 30.0}) {
    const FresnelCase c{"", true, 0.0, theta};
    Scene scene = SceneOf(c);
    scene.rays = 200;
    const double t = TextbookTransmittance(c, scene.index_arrived, scene.index_entered);
    int covered = 0;
    constexpr int kRuns = 1000;
    for (int run = 0; run < kRuns; ++run) {
      scene.base_seed = 7000000 + static_cast<std::uint64_t>(run) * scene.rays;
      const AngleSummary s = TraceAngle(Library().scatter(), scene, theta, 1);
      const auto [low, high] = qel::trace::Wilson95(s.transmitted, s.rays);
      covered += low <= t && t <= high;
    }
    const double coverage = static_cast<double>(covered) / kRuns;
    EXPECT_GE(coverage, 0.90) << "theta " << theta << ", T = " << t;
    EXPECT_LE(coverage, 0.99) << "theta " << theta << ", T = " << t;
  }
}

// --- The binned distribution ------------------------------------------------------

TEST(Distribution, BinFractionsSumToOneAndMapsHoldEachSide) {
  qel::trace::TraceOptions options;
  options.map = true;
  const Scene scene = MixedScene(50000);
  const auto result = qel::trace::TraceAngleBinned(Library().scatter(), scene, 35.0, 4, options);
  ASSERT_EQ(result.summary.nan, 0u);
  std::uint64_t total = 0, front = 0, back = 0;
  for (const std::uint64_t k : result.bins.distribution) total += k;
  for (const std::uint64_t k : result.bins.front) front += k;
  for (const std::uint64_t k : result.bins.back) back += k;
  EXPECT_EQ(total, result.summary.rays);
  EXPECT_EQ(front, result.summary.front);
  EXPECT_EQ(back, result.summary.back);
  // The same bins for any thread count.
  const auto one = qel::trace::TraceAngleBinned(Library().scatter(), scene, 35.0, 1, options);
  EXPECT_EQ(one.bins.distribution, result.bins.distribution);
  EXPECT_EQ(one.bins.front, result.bins.front);
  EXPECT_EQ(one.bins.back, result.bins.back);
  ExpectSameSummary(one.summary, result.summary);
}

// Mirror mode, normal -z, the ray arriving almost in the surface: mirrored to
// run along +x just below it, totally reflected at the facet toward -z, along
// the normal, so every ray is a cosine-weighted draw about +z = -n and all land
// on the back side.
qel::trace::AngleResult TraceDiffuseFallback(Scene& scene) {
  scene.refract = false;
  scene.normal = {0.0, 0.0, -1.0};
  scene.azimuth_deg = 180.0;
  scene.rays = 200000;
  scene.base_seed = 4242;
  return qel::trace::TraceAngleBinned(Library().scatter(), scene, 89.9, AllCores(), {});
}

TEST(Distribution, DiffuseFallbackBinsFollowTheCosineLaw) {
  // With the angle t from -n, a polar bin [t1, t2) holds sin^2 t2 - sin^2 t1
  // of the rays and each azimuth bin 1/72.  Chi-square of the 45 polar and the
  // 72 azimuth marginals at significance 1e-4 each.
  Scene scene;
  const auto result = TraceDiffuseFallback(scene);
  ASSERT_EQ(result.summary.diffuse, result.summary.rays);
  const double n = static_cast<double>(result.summary.rays);
  const int polar_bins = qel::trace::kPolarBins, azimuth_bins = qel::trace::kAzimuthBins;
  std::vector<double> polar(polar_bins, 0.0), azimuth(azimuth_bins, 0.0);
  for (int p = 0; p < polar_bins; ++p)
    for (int a = 0; a < azimuth_bins; ++a) {
      const double k = static_cast<double>(result.bins.distribution[static_cast<std::size_t>(p) * azimuth_bins + a]);
      polar[p] += k;
      azimuth[a] += k;
    }
  double chi_polar = 0.0;
  for (int p = 0; p < polar_bins; ++p) {
    const double lo = p * qel::trace::kPolarBinDeg, hi = lo + qel::trace::kPolarBinDeg;
    if (hi <= 90.0) {
      EXPECT_EQ(polar[p], 0.0) << "front bin " << p;
      continue;
    }
    // Angles from -n: 180 - hi to 180 - lo.
    const double s1 = std::sin(Deg(180.0 - hi)), s2 = std::sin(Deg(180.0 - lo));
    const double expected = n * (s2 * s2 - s1 * s1);
    chi_polar += (polar[p] - expected) * (polar[p] - expected) / expected;
  }
  double chi_azimuth = 0.0;
  for (const double k : azimuth) chi_azimuth += (k - n / azimuth_bins) * (k - n / azimuth_bins) / (n / azimuth_bins);
  EXPECT_LT(chi_polar, ChiSquareCritical(polar_bins / 2 - 1, 3.719));
  EXPECT_LT(chi_azimuth, ChiSquareCritical(azimuth_bins - 1, 3.719));
}

TEST(Distribution, AWrongLawFailsTheChiSquare) {
  // The same statistic against a uniform law in the polar angle must fail, or
  // the test above could not fail either.
  Scene scene;
  const auto result = TraceDiffuseFallback(scene);
  const int half = qel::trace::kPolarBins / 2;
  double chi = 0.0;
  for (int p = half; p < qel::trace::kPolarBins; ++p) {
    double k = 0.0;
    for (int a = 0; a < qel::trace::kAzimuthBins; ++a)
      k += static_cast<double>(result.bins.distribution[static_cast<std::size_t>(p) * qel::trace::kAzimuthBins + a]);
    const double expected = static_cast<double>(scene.rays) / half;
    chi += (k - expected) * (k - expected) / expected;
  }
  EXPECT_GT(chi, ChiSquareCritical(half - 1, 3.719));
}

#ifdef QEL_TRACE_HAVE_PLPLOT
// --- Pictures --------------------------------------------------------------------

TEST(SweepAxis, FitsTheSweptRange) {
  const struct {
    std::vector<double> angles;
    double min, max, tick;
  } cases[] = {
      {{20, 25, 30, 35, 40}, 19.4, 40.6, 5.0},  // 20-40: not the whole quadrant
      {{0, 45, 85}, 0.0, 87.55, 10.0},          // clipped at 0
      {{30, 60, 90}, 28.2, 90.0, 10.0},         // clipped at 90
      {{10, 11}, 9.5, 11.5, 0.5},               // at least half a degree of margin
      {{33}, 32.5, 33.5, 0.5},                  // one angle
  };
  for (const auto& c : cases) {
    const qel::trace::SweepAxis axis = qel::trace::SweepAxisFor(c.angles);
    EXPECT_NEAR(axis.min, c.min, 1e-12) << c.angles.front();
    EXPECT_NEAR(axis.max, c.max, 1e-12) << c.angles.front();
    EXPECT_EQ(axis.tick, c.tick) << c.angles.front();
  }
}
#endif

// --- Digest --------------------------------------------------------------------

TEST(Sha256, MatchesTheStandardsTestVectors) {
  // FIPS 180-4 examples, and one message spanning two blocks' padding.
  EXPECT_EQ(qel::trace::Sha256(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(qel::trace::Sha256("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(qel::trace::Sha256("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(qel::trace::Sha256(std::string(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

}  // namespace
