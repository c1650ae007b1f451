// The results module (summary.h): the intervals and the distribution's
// solid angles.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "case_name.h"
#include "tool_test.h"
#include "core/summary.h"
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
TEST(BinSolidAngle, TilesTheSphere) {
  // The polar bands of one azimuth bin add up to 4 pi / kAzimuthBins, the
  // hemispheres alike, and a band near the pole is smaller than at the
  // equator by sin(pole's centre) / sin(90 degrees) to first order.
  double front = 0.0, back = 0.0;
  for (int p = 0; p < qel::trace::kPolarBins; ++p)
    (p < qel::trace::kPolarBins / 2 ? front : back) += qel::trace::BinSolidAngle(p);
  const double hemisphere = 2.0 * M_PI / qel::trace::kAzimuthBins;
  EXPECT_NEAR(front, hemisphere, 1e-14);
  EXPECT_NEAR(back, hemisphere, 1e-14);
  const double pole = qel::trace::BinSolidAngle(0), equator = qel::trace::BinSolidAngle(qel::trace::kPolarBins / 2);
  EXPECT_NEAR(pole / equator, std::sin(Deg(0.5 * qel::trace::kPolarBinDeg)), 1e-4);
}

}  // namespace
