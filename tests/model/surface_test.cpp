// The surface step: normalisation, Snell refraction and the mirror.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "model/surface.h"
#include "test_support.h"

namespace {

using qel::FrameOf;
using qel::Normalised;
using qel::SurfaceStep;
using qel::Vec3;
using qel::test::AllNaN;
using qel::test::Near;
using qel::test::SameBits;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// The sine and cosine of 45 degrees, about 0.7071, for the ray {0, 1, 1} that meets its normal at
// that angle.
const double kHalfRoot2 = std::sqrt(2.0) / 2.0;

struct NormaliseCase {
  std::string name;
  Vec3 v;
  Vec3 expected;  // a NaN component expects NaN there, any other the same bits
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// the case type; without it a failure could print the parameter as raw bytes.
void PrintTo(const NormaliseCase& c, std::ostream* os) { *os << c.name; }

class Normalise : public ::testing::TestWithParam<NormaliseCase> {};

TEST_P(Normalise, ScalesByTheReciprocalOfThePlainLength) {
  const NormaliseCase& c = GetParam();
  const Vec3 got = Normalised(c.v);
  const double g[] = {got.x, got.y, got.z};
  const double e[] = {c.expected.x, c.expected.y, c.expected.z};
  for (int i = 0; i < 3; ++i) {
    // A NaN has many bit patterns, so only its presence is checked, while the other components
    // must match down to the sign of zero: -2 * 0 must give -0.0.
    if (std::isnan(e[i])) {
      EXPECT_TRUE(std::isnan(g[i])) << "component " << i << ": " << g[i];
    } else {
      EXPECT_TRUE(qel::test::SameBits(g[i], e[i])) << "component " << i << ": " << g[i];
    }
  }
}

// In the underflow case 1e-200 squared is below the least subnormal, so L = 0 and the vector comes
// back unchanged. In the overflow case 1e200 squared is inf, so r = 1/inf = 0 and 1e200 * 0 = 0.
INSTANTIATE_TEST_SUITE_P(
    Table, Normalise,
    ::testing::Values(
        NormaliseCase{"unit_stays", {0.0, 0.0, 1.0}, {0.0, 0.0, 1.0}},
        // multiplied by r = 1/L, not divided by L: 1/3 * 3 differs from 3/3 in general
        NormaliseCase{"scaled_by_reciprocal", {3.0, 0.0, 4.0}, {3.0 * (1.0 / 5.0), 0.0, 4.0 * (1.0 / 5.0)}},
        NormaliseCase{"zero_stays_zero", {0.0, -0.0, 0.0}, {0.0, -0.0, 0.0}},
        NormaliseCase{"underflowing_squares_stay_unscaled", {1e-200, 0.0, -1e-200}, {1e-200, 0.0, -1e-200}},
        NormaliseCase{"overflowing_squares_give_zero", {1e200, 0.0, 0.0}, {0.0, 0.0, 0.0}},
        // L = inf and r = 0: finite components become 0, an infinite one NaN
        NormaliseCase{"infinite_component_gives_nan", {kInf, 1.0, -2.0}, {kNaN, 0.0, -0.0}},
        NormaliseCase{"nan_component_spreads", {kNaN, 1.0, 0.0}, {kNaN, kNaN, kNaN}}),
    qel::test::CaseName{});

struct SurfaceCase {
  std::string name;
  Vec3 ray;
  Vec3 normal;
  bool refract;
  Vec3 expected;
  // 0.0 for cases whose arithmetic is exact, otherwise a few units of rounding error.
  double tolerance;
  // Cases that omit the indices get the ratio 1.0 / 1.5 = 2/3.
  double index_incident = 1.0;
  double index_transmitted = 1.5;
};

void PrintTo(const SurfaceCase& c, std::ostream* os) { *os << c.name; }

class Surface : public ::testing::TestWithParam<SurfaceCase> {};

TEST_P(Surface, SpecularDirection) {
  const SurfaceCase& c = GetParam();
  const auto result = SurfaceStep(FrameOf(c.ray, c.normal), c.refract, c.index_incident, c.index_transmitted);
  EXPECT_TRUE(Near(result.specular_dir, c.expected, c.tolerance));
}

// At 45 degrees sin(r) = 0.7071 * 2/3 = sqrt(2)/3, which leaves cos(r) = sqrt(1 - 2/9) =
// sqrt(7)/3. A zero normal makes the cosine 0 and removes the normal term, so refraction leaves
// just the ray scaled by 2/3, which is not a unit vector.
INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, Surface,
    ::testing::Values(
        SurfaceCase{"normal_incidence_refracts_straight", {0, 0, 1}, {0, 0, 1}, true, {0, 0, 1}, 0.0},
        SurfaceCase{"normal_incidence_mirrors_back", {0, 0, 1}, {0, 0, 1}, false, {0, 0, -1}, 0.0},
        SurfaceCase{"oblique_refracts_by_snell",
                    {0, 1, 1},
                    {0, 0, 2},
                    true,
                    {0, std::sqrt(2.0) / 3.0, std::sqrt(7.0) / 3.0},
                    4e-16},
        SurfaceCase{"oblique_mirrors", {0, 1, 1}, {0, 0, 2}, false, {0, kHalfRoot2, -kHalfRoot2}, 2e-16},
        // s = sin(acos(-1)) is about 1.2e-16, so the tangent term stays at rounding level
        SurfaceCase{"against_the_normal_leaves_along_it", {0, 0, -1}, {0, 0, 1}, true, {0, 0, 1}, 1e-15},
        SurfaceCase{"zero_normal_mirror_returns_unit_ray", {0, 3, 4}, {0, 0, 0}, false, {0, 0.6, 0.8}, 2.5e-16},
        SurfaceCase{"zero_normal_refract_scales_by_index_ratio", {0, 0, 1}, {0, 0, 0}, true, {0, 0, 2.0 / 3.0}, 1e-16},
        SurfaceCase{"zero_ray_mirrors_to_zero", {0, 0, 0}, {0, 0, 1}, false, {0, 0, 0}, 0.0},
        SurfaceCase{"overflowing_ray_becomes_zero", {1e200, 0, 0}, {0, 0, 1}, false, {0, 0, 0}, 0.0}),
    qel::test::CaseName{});

// The normal is scaled to unit length but keeps its side: -2 becomes -1 and is not turned towards
// the ray.
TEST(Surface, ReturnsTheUnitNormal) {
  const auto result = SurfaceStep(FrameOf({1, 0, 0}, {0, 0, -2}), false, 1.0, 1.5);
  EXPECT_TRUE(SameBits(result.normal, Vec3{0.0, 0.0, -1.0}));
}

TEST(Surface, MirrorSubtractsTheCosineProductsTwice) {
  // S = (k - c n) - c n, which can differ in the last bit from k - 2 c n.
  const Vec3 ray{0.3, -0.7, 0.64};
  // Neither vector has unit length (squared lengths 0.9896 and 0.9909), so the rounding of both
  // normalisations enters the comparison.
  const Vec3 normal{0.1, 0.2, 0.97};
  const Vec3 k = Normalised(ray);
  const Vec3 n = Normalised(normal);
  // The grouping matters, because summing in another order can change the last bit that SameBits
  // compares.
  const double c = (k.x * n.x + k.y * n.y) + k.z * n.z;
  const Vec3 expected{(k.x - c * n.x) - c * n.x, (k.y - c * n.y) - c * n.y, (k.z - c * n.z) - c * n.z};
  EXPECT_TRUE(SameBits(SurfaceStep(FrameOf(ray, normal), false, 1.0, 1.5).specular_dir, expected));
}

TEST(Surface, RefractedRayObeysSnellsLaw) {
  // Over a sweep of incidence angles on a tilted normal: the refracted ray is a
  // unit vector in the plane of incidence with Ni sin(i) = Nt sin(r).
  const Vec3 n = Normalised({0.2, -0.1, 1.0});
  for (double angle = -89.0; angle <= 89.0; angle += 1.0) {
    const double a = angle * M_PI / 180.0;
    const Vec3 ray{std::sin(a), 0.0, -std::cos(a)};
    for (const auto& [ni, nt] : {std::pair{1.0, 1.5}, std::pair{1.5, 1.6}, std::pair{1.33, 1.0}}) {
      const Vec3 s = SurfaceStep(FrameOf(ray, n), true, ni, nt).specular_dir;
      const Vec3 k = Normalised(ray);
      const double ck = (k.x * n.x + k.y * n.y) + k.z * n.z;
      // Rounding can push ck * ck just past 1 near normal incidence; without the max the square
      // root would be NaN. The sine comes from ck and not from the sweep angle, because the normal
      // is tilted.
      const double sin_i = std::sqrt(std::max(0.0, 1.0 - ck * ck));
      // Only the pair 1.33 to 1.0 can be skipped here, once sin(i) exceeds 1 / 1.33 = 0.752; the
      // other two pairs have ratios below 1.
      if (sin_i * ni / nt > 1.0) continue;  // no refracted ray; covered below
      const double cs = (s.x * n.x + s.y * n.y) + s.z * n.z;
      const double sin_r = std::sqrt(std::max(0.0, 1.0 - cs * cs));
      EXPECT_NEAR((s.x * s.x + s.y * s.y) + s.z * s.z, 1.0, 1e-14) << angle;
      // The tolerance is far wider than for the length because sqrt(1 - c * c) magnifies rounding
      // near c = 1: an error of 1e-16 under the root can become 1e-8 in the sine.
      EXPECT_NEAR(ni * sin_i, nt * sin_r, 1e-7) << angle << " " << ni << "->" << nt;
      EXPECT_GT(cs, 0.0) << "a refracted ray leaves along the normal";
    }
  }
}

TEST(Surface, CosineRoundedPastOneStillRefracts) {
  // A ray along its own normal can give k.n = 1 + 2^-52 after normalisation;
  // acos of that is NaN, so the cosine is clamped to 1 first.
  Vec3 ray{};
  bool found = false;
  // The loop stops before ray is overwritten, so ray still holds the vector that was found.
  for (int i = 1; i < 100000 && !found; ++i) {
    ray = {0.001 * i, 0.3, 1.0};
    const Vec3 k = Normalised(ray);
    found = (k.x * k.x + k.y * k.y) + k.z * k.z > 1.0;
  }
  // Without a suitable ray the clamp would not be exercised, so the test fails here instead of
  // passing on an ordinary cosine.
  ASSERT_TRUE(found) << "no ray with a cosine above 1 in the sweep";
  const Vec3 k = Normalised(ray);
  // Passing the ray as its own normal makes both unit vectors identical, so the cosine is the very
  // sum found above 1. With zero incidence the ray goes straight on, and the result is k itself.
  const Vec3 s = SurfaceStep(FrameOf(ray, ray), true, 1.0, 1.5).specular_dir;
  EXPECT_TRUE(Near(s, k, 1e-15));
}

// One NaN component makes the length NaN, which spreads to the whole unit ray and to its cosine,
// so all three result components must be NaN.
TEST(Surface, NanCosineIsNotClamped) {
  const Vec3 s = SurfaceStep(FrameOf({kNaN, 0, 1}, {0, 0, 1}), true, 1.0, 1.5).specular_dir;
  EXPECT_TRUE(AllNaN(s));
}

struct TotalReflectionCase {
  double angle_deg;
  double index_incident;
  double index_transmitted;
};

void PrintTo(const TotalReflectionCase& c, std::ostream* os) {
  *os << c.angle_deg << " deg, " << c.index_incident << " -> " << c.index_transmitted;
}

class SurfaceTotalReflection : public ::testing::TestWithParam<TotalReflectionCase> {};

// The same step with refraction off supplies the expected value, so the fallback must match the
// plain mirror bit for bit, not just closely.
TEST_P(SurfaceTotalReflection, MirrorsWhereNoRefractedRayExists) {
  const auto& c = GetParam();
  const double a = c.angle_deg * M_PI / 180.0;
  const Vec3 ray{std::sin(a), 0.0, -std::cos(a)};
  const Vec3 normal{0.0, 0.0, 1.0};
  const auto refracted = SurfaceStep(FrameOf(ray, normal), true, c.index_incident, c.index_transmitted);
  const auto mirrored = SurfaceStep(FrameOf(ray, normal), false, c.index_incident, c.index_transmitted);
  EXPECT_TRUE(SameBits(refracted.specular_dir, mirrored.specular_dir));
}

// Each row has q = sin(a) * Ni / Nt above 1. The closest is 42 degrees, with 0.6691 * 1.5 = 1.004;
// the last row divides 0.5 by zero.
INSTANTIATE_TEST_SUITE_P(Table, SurfaceTotalReflection,
                         ::testing::Values(TotalReflectionCase{60.0, 1.5, 1.0}, TotalReflectionCase{42.0, 1.5, 1.0},
                                           TotalReflectionCase{89.0, 1.33, 1.0},
                                           TotalReflectionCase{30.0, 1.0, 0.0}));  // q = inf

TEST(SurfaceTotalReflection, JustBelowTheCriticalAngleStillRefracts) {
  // Critical angle asin(1/1.5) = 41.81 degrees.
  const double a = 41.8 * M_PI / 180.0;
  const Vec3 s = SurfaceStep(FrameOf({std::sin(a), 0.0, -std::cos(a)}, {0, 0, 1}), true, 1.5, 1.0).specular_dir;
  EXPECT_GT(s.z, 0.0);
  // Here q = 0.6665 * 1.5 = 0.9998, so the refracted ray grazes the surface with z near 0.02. The
  // mirror image would also have a positive z, about 0.745, but an x of only 0.667, so this check
  // is the one that tells the two apart.
  EXPECT_GT(s.x, 0.99);
}

}  // namespace
