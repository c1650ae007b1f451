// The tool's own optics (optics.h and ExpectedAt): the facet's Fresnel
// transmittance against the textbook, every ray the library writes accounted
// for, the frame about the normal, and the same bits on every platform.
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
    ::testing::Values(SceneCase{"defaults", Scene{}}, SceneCase{"mirror", Make(false, 1.5, 1.0, 0.0, {0, 0, 1}, 0.0)},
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
}  // namespace
