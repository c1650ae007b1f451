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

TEST(LobeWedge, TakesTheTwoBinsThatMeetNearestTheHalfPlane) {
  struct Case {
    double azimuth_deg;
    int first, second;
  };
  // 5-degree bins: a half-plane on a bin edge lies between the two bins, one
  // off an edge takes the edge nearest it (halfway: the larger), and every
  // azimuth wraps into [0, 360).
  const Case cases[] = {{180.0, 35, 36}, {0.0, 71, 0},    {360.0, 71, 0},   {-90.0, 53, 54},
                        {182.4, 35, 36}, {183.0, 36, 37}, {359.9, 71, 0},   {-0.1, 71, 0},
                        {725.0, 0, 1},   {2.5, 0, 1},     {-177.5, 36, 37}, {90.0, 17, 18}};
  for (const Case& c : cases) {
    const auto [first, second] = qel::trace::LobeWedge(c.azimuth_deg);
    EXPECT_EQ(first, c.first) << "azimuth " << c.azimuth_deg;
    EXPECT_EQ(second, c.second) << "azimuth " << c.azimuth_deg;
  }
}

TEST(Lobe, PlacesEachBinOfTheWedgesAtItsSignedAngleAndSide) {
  using qel::trace::kAzimuthBins;
  using qel::trace::kPolarBins;
  // Azimuth 30: the plane of incidence's halves at 210 (positive, bins 41 and
  // 42) and 30 (negative, bins 5 and 6); across it 120 (bins 23, 24) and 300
  // (bins 59, 60).
  Scene scene;
  scene.azimuth_deg = 30.0;
  std::vector<std::uint64_t> d(static_cast<std::size_t>(kPolarBins) * kAzimuthBins, 0);
  const auto at = [&](int polar, int azimuth) -> std::uint64_t& {
    return d[static_cast<std::size_t>(polar) * kAzimuthBins + static_cast<std::size_t>(azimuth)];
  };
  at(10, 41) = 7, at(10, 42) = 3;  // front, 21 degrees from +n, toward the specular side
  at(80, 6) = 5;                   // back, 161 degrees from +n: 19 from -n, toward the ray's own side
  at(0, 24) = 2;                   // front, 1 degree, across the plane toward 120
  at(89, 59) = 4;                  // back, 1 degree from -n, across toward 300
  at(10, 0) = 1000;                // in no wedge
  const std::uint64_t rays = 2000;
  const std::vector<qel::trace::LobeCurve> curves = qel::trace::Lobe(scene, rays, d);
  ASSERT_EQ(curves.size(), 4u);
  struct Expect {
    const char* plane;
    const char* side;
    double angle;
    int polar;
    std::uint64_t k;
  };
  const Expect expect[] = {{"incidence", "front", 21.0, 10, 10},
                           {"incidence", "back", -19.0, 80, 5},
                           {"across", "front", 1.0, 0, 2},
                           {"across", "back", -1.0, 89, 4}};
  for (std::size_t i = 0; i < 4; ++i) {
    const qel::trace::LobeCurve& c = curves[i];
    const Expect& e = expect[i];
    EXPECT_EQ(std::string(c.plane), e.plane);
    EXPECT_EQ(std::string(c.side), e.side);
    ASSERT_EQ(c.angle_deg.size(), static_cast<std::size_t>(kPolarBins));
    EXPECT_EQ(c.angle_deg.front(), -89.0);
    EXPECT_EQ(c.angle_deg.back(), 89.0);
    std::uint64_t total = 0;
    for (std::size_t j = 0; j < c.angle_deg.size(); ++j) {
      total += c.rays[j];
      const double solid = 2.0 * qel::trace::BinSolidAngle(e.polar);
      if (c.angle_deg[j] != e.angle) {
        EXPECT_EQ(c.rays[j], 0u) << c.plane << " " << c.side << " at " << c.angle_deg[j];
        continue;
      }
      EXPECT_EQ(c.rays[j], e.k) << c.plane << " " << c.side;
      EXPECT_EQ(c.per_sr[j], static_cast<double>(e.k) / static_cast<double>(rays) / solid);
      const auto [low, high] = qel::trace::Wilson95(e.k, rays);
      EXPECT_EQ(c.per_sr_ci95[j].first, low / solid);
      EXPECT_EQ(c.per_sr_ci95[j].second, high / solid);
      EXPECT_LT(c.per_sr_ci95[j].first, c.per_sr[j]);
      EXPECT_GT(c.per_sr_ci95[j].second, c.per_sr[j]);
    }
    EXPECT_EQ(total, e.k) << c.plane << " " << c.side;
  }
}

TEST(Lobe, PeaksWhereTheFacetSendsTheRaysOfATrace) {
  // The library's own lobe at 20 degrees: in the plane of incidence the front
  // side's fullest bin holds the facet's transmitted direction, and its
  // JSON holds the same numbers.
  Scene scene;
  scene.rays = 20000;
  qel::trace::TraceOptions options;
  const qel::trace::AngleResult r = qel::trace::TraceAngleBinned(Library().scatter(), scene, 20.0, 1, options);
  const std::vector<qel::trace::LobeCurve> curves = qel::trace::Lobe(scene, r.summary.rays, r.bins.distribution);
  const qel::trace::LobeCurve& front = curves[0];
  std::size_t peak = 0;
  for (std::size_t j = 0; j < front.per_sr.size(); ++j)
    if (front.per_sr[j] > front.per_sr[peak]) peak = j;
  const Vec3 t = Unit(r.summary.expected.facet.transmitted);
  const Vec3& n = r.summary.expected.frame.n;
  const double from_normal = std::acos(Dot(t, n)) * 180.0 / M_PI;
  EXPECT_NEAR(front.angle_deg[peak], from_normal, 0.5 * qel::trace::kPolarBinDeg);
  EXPECT_GT(front.angle_deg[peak], 0.0) << "the transmitted direction leaves toward the specular side";
  const nlohmann::ordered_json json = qel::trace::LobeJson(scene, r.summary, r.bins.distribution);
  EXPECT_EQ(json["curves"][0]["per_sr"][peak].get<double>(), front.per_sr[peak]);
  EXPECT_EQ(json["curves"][0]["rays"][peak].get<std::uint64_t>(), front.rays[peak]);
  EXPECT_EQ(json["wedge_deg"].get<double>(), qel::trace::kLobeWedgeDeg);
}

}  // namespace
