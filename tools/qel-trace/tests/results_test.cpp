// The results module's sums and documents on scenes and made-up libraries
// where a one-line fault shows: which rays count as transmitted and as
// explained, the fractions' denominators, the mean directions, the direction
// maps' orientation and edge bins, and the Fresnel curve's range.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/summary.h"
#include "core/trace.h"
#include "qel_scatter.h"
#include "tool_test.h"

namespace {

namespace qt = qel::trace;

// The scene of these tests: transmitted and reflected rays at 35 degrees.
qt::Scene Mixed(std::uint64_t rays) {
  qt::Scene s;
  s.index_entered = 1.0;
  s.index_arrived = 1.5;
  s.rays = rays;
  s.base_seed = 777;
  return s;
}
constexpr double kAngle = 35.0;

// ---- Made-up libraries: the release's call, then one slot changed -----------------

int Release(double* r) { return qt::test::Library().scatter()(r); }

// Reports a transmitted ray with 2.0 in slot 15, not 1.0.
int TwoForTransmitted(double* r) {
  const int status = Release(r);
  if (r[QelTransmitFlag] == 1.0) r[QelTransmitFlag] = 2.0;
  return status;
}

// The release's directions, with a film axis tilted off the model's.
int OtherAxis(double* r) {
  const int status = Release(r);
  r[QelFilmAxis] += 0.25;
  return status;
}

// One direction for every ray but every fourth, which leaves NaN, and every
// fourth after it, which leaves in the surface; the sequential seeds of a
// scene tell the rays apart.
qt::Vec3 g_front, g_in_plane;
int FixedDirections(double* r) {
  const auto seed = static_cast<std::uint64_t>(r[QelRandomSeed]);
  const qt::Vec3 d = seed % 4 == 0 ? qt::Vec3{NAN, NAN, NAN} : seed % 4 == 1 ? g_in_plane : g_front;
  r[QelRayDir] = d.x;
  r[QelRayDir + 1] = d.y;
  r[QelRayDir + 2] = d.z;
  r[QelTransmitFlag] = 0.0;
  r[QelCallDone] = 1.0;
  return 0;
}

// ---- The sums of the rays --------------------------------------------------------------

TEST(Results, OnlyExactlyOneInSlot15CountsAsTransmitted) {
  const qt::Scene scene = Mixed(20000);
  const qt::AngleSummary release = qt::TraceAngle(Release, scene, kAngle, 1);
  ASSERT_GT(release.transmitted, release.rays / 2);
  const qt::AngleSummary two = qt::TraceAngle(TwoForTransmitted, scene, kAngle, 1);
  EXPECT_EQ(two.transmitted, 0u);
  EXPECT_EQ(two.rays, release.rays);
}

TEST(Results, AFilmAxisOtherThanTheModelsLeavesEveryRayUnexplained) {
  const qt::Scene scene = Mixed(20000);
  EXPECT_EQ(qt::TraceAngle(Release, scene, kAngle, 1).unexplained, 0u);
  const qt::AngleSummary other = qt::TraceAngle(OtherAxis, scene, kAngle, 1);
  EXPECT_EQ(other.unexplained, other.rays);
}

// The fractions are of all the rays traced; the mean direction is of the rays
// that left on a side (front or back), never of NaN or in-plane ones.
TEST(Results, FractionsAreOfAllRaysAndTheMeanOfTheRaysThatLeftOnASide) {
  qt::Scene scene = Mixed(4000);
  const qt::NormalFrame frame = qt::ExpectedAt(scene, kAngle).frame;
  g_front = qt::Unit(0.6 * frame.u + 0.8 * frame.n);
  g_in_plane = frame.u;
  const qt::AngleSummary s = qt::TraceAngle(FixedDirections, scene, kAngle, 1);
  ASSERT_EQ(s.nan, 1000u);
  ASSERT_EQ(s.in_plane, 1000u);
  ASSERT_EQ(s.front, 2000u);
  const auto row = qt::AngleJson(scene, s);
  EXPECT_EQ(row["front_fraction"].get<double>(), 0.5);
  EXPECT_EQ(row["in_plane_fraction"].get<double>(), 0.25);
  EXPECT_EQ(row["nan_fraction"].get<double>(), 0.25);
  EXPECT_EQ(row["back_fraction"].get<double>(), 0.0);
  for (const char* mean : {"mean_direction", "mean_front_direction"}) {
    const auto m = row[mean];
    EXPECT_NEAR(m[0].get<double>(), g_front.x, 1e-12) << mean;
    EXPECT_NEAR(m[1].get<double>(), g_front.y, 1e-12) << mean;
    EXPECT_NEAR(m[2].get<double>(), g_front.z, 1e-12) << mean;
  }
}

// The same on made-up sums, with rays on both sides.
TEST(Results, TheBackFractionIsOfAllRaysNotOfThoseOnTheTwoSides) {
  const qt::Scene scene = Mixed(10);
  qt::AngleSummary s;
  s.polar_deg = kAngle;
  s.expected = qt::ExpectedAt(scene, kAngle);
  s.rays = 10;
  s.front = 4;
  s.back = 3;
  s.in_plane = 2;
  s.nan = 1;
  s.sum_front = {4 * 0.6, 0.0, 4 * 0.8};
  s.sum_back = {3 * 0.6, 0.0, 3 * -0.8};
  const auto row = qt::AngleJson(scene, s);
  EXPECT_EQ(row["back_fraction"].get<double>(), 0.3);
  EXPECT_EQ(row["front_fraction"].get<double>(), 0.4);
  const auto mean = row["mean_direction"];
  EXPECT_NEAR(mean[0].get<double>(), 0.6, 1e-15);
  EXPECT_NEAR(mean[2].get<double>(), (3.2 - 2.4) / 7.0, 1e-15);
}

// ---- The direction maps ------------------------------------------------------------------

TEST(Results, MapBinsCoverTheCosinesEdgesIncluded) {
  EXPECT_EQ(qt::MapBin(-1.0), 0);
  EXPECT_EQ(qt::MapBin(1.0), qt::kMapBins - 1);
  EXPECT_EQ(qt::MapBin(std::nextafter(1.0, 0.0)), qt::kMapBins - 1);
  EXPECT_EQ(qt::MapBin(0.0), qt::kMapBins / 2);
  EXPECT_EQ(qt::MapBin(-1.0 + 2.5 / qt::kMapBins), 1);
  // Past the edges and NaN: the edge bins, never one outside.
  EXPECT_EQ(qt::MapBin(1.5), qt::kMapBins - 1);
  EXPECT_EQ(qt::MapBin(-1.5), 0);
  EXPECT_EQ(qt::MapBin(NAN), 0);
}

// Rows of v, columns of u: a direction with u = 0.6 and v = -0.3 is counted
// in row qt::MapBin(-0.3), column qt::MapBin(0.6), in the traced bins and in
// summary.json's map.
TEST(Results, MapsHoldRowsOfVAndColumnsOfU) {
  qt::Scene scene = Mixed(400);
  const qt::NormalFrame frame = qt::ExpectedAt(scene, kAngle).frame;
  g_front = 0.6 * frame.u + -0.3 * frame.v + std::sqrt(1.0 - 0.36 - 0.09) * frame.n;
  g_in_plane = g_front;  // every ray but the NaN ones leaves along it
  qt::TraceOptions options;
  options.map = true;
  const auto traced = qt::TraceAngleBinned(FixedDirections, scene, kAngle, 1, options);
  const std::size_t row = static_cast<std::size_t>(qt::MapBin(-0.3)),
                    column = static_cast<std::size_t>(qt::MapBin(0.6));
  ASSERT_NE(row, column);
  EXPECT_EQ(traced.bins.front[row * qt::kMapBins + column], 300u);
  const auto map = qt::MapJson(scene, traced.summary, true, traced.bins.front);
  EXPECT_EQ(map["counts"][row][column], 300u);
  EXPECT_EQ(map["counts"][column][row], 0u);
  EXPECT_EQ(map["rays"], 300u);
}

// ---- The Fresnel curve -----------------------------------------------------------------------

TEST(Results, TheFresnelCurveRunsFrom0To90DegreesWithThePlannedAngles) {
  const auto curve = qt::FresnelCurveJson(Mixed(1), {33.3, 45.0});
  const auto& polar = curve["polar_deg"];
  ASSERT_FALSE(polar.empty());
  EXPECT_EQ(polar.front().get<double>(), 0.0);
  EXPECT_EQ(polar.back().get<double>(), 90.0);
  EXPECT_EQ(polar.size(), curve["fresnel_transmittance"].size());
  EXPECT_EQ(polar.size(), static_cast<std::size_t>(90.0 / qt::kFresnelCurveStepDeg) + 2);  // 33.3 added
  EXPECT_NE(std::find(polar.begin(), polar.end(), 33.3), polar.end());
}

}  // namespace
