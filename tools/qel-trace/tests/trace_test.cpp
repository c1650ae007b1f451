// The tracing core, driving the built scatter library through its exported
// entry points as qel-trace does: determinism across threads, the seed rules
// and the binned distribution.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "case_name.h"
#include "tool_test.h"
#include "core/trace.h"

namespace {

using namespace qel::trace::test;
using qel::test::CaseName;
using qel::trace::AngleSummary;
using qel::trace::ExpectedAt;
using qel::trace::RayResult;
using qel::trace::Scene;
using qel::trace::TraceAngle;
using qel::trace::Vec3;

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
}  // namespace
