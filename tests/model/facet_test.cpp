// The facet step: film axis, split about it, total internal reflection,
// Fresnel transmittance and the random decision.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "math/elementary.h"
#include "model/facet.h"
#include "random/canonical_draw.h"
#include "test_support.h"

namespace {

using qel::FacetTransmits;
using qel::FilmAxis;
using qel::Vec3;
using qel::test::Crossed;
using qel::test::Near;
using qel::test::SameBits;
using qel::test::ScriptedWords;
using qel::test::WordsFor;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
const double kTilt = 19.8 * M_PI / 180.0;

TEST(FilmAxis, IsTiltedFromZTowardTheOrientation) {
  for (double orientation = -720.0; orientation <= 720.0; orientation += 7.5) {
    const Vec3 a = FilmAxis(orientation);
    const double phi = orientation * M_PI / 180.0;
    EXPECT_TRUE(Near(a, Vec3{std::sin(kTilt) * std::cos(phi), std::sin(kTilt) * std::sin(phi), std::cos(kTilt)}, 2e-15))
        << orientation;
    EXPECT_LE((a.x * a.x + a.y * a.y) + a.z * a.z, 1.0 + 0x1p-52) << orientation;
  }
}

TEST(FilmAxis, TiltSineIsFormedFromTheCosine) {
  // st = sqrt(1 - az^2), not sin(theta); at orientation 0 ax is exactly st.
  const Vec3 a = FilmAxis(0.0);
  EXPECT_EQ(a.x, std::sqrt(1.0 - a.z * a.z));
  EXPECT_EQ(a.y, 0.0);
  EXPECT_NEAR(a.x, 0.339, 5e-4);
  EXPECT_NEAR(a.z, 0.941, 5e-4);
}

TEST(FilmAxis, TiltIsTheCosineOfTheTiltAngle) {
  // Whether the cosine is formed in each call or written down as a constant,
  // the tilt is exactly cos(d * 19.8) and sqrt(1 - cos^2) with the library's
  // elementary functions.
  const double az = qel::math::Cos(qel::kRadiansPerDegree * qel::kFacetTiltDeg);
  EXPECT_EQ(qel::Tilt().cosine, az);
  EXPECT_EQ(qel::Tilt().sine, std::sqrt(1.0 - az * az));
  EXPECT_EQ(qel::kRadiansPerDegree, 0x1.921fb54442d18p+1 / 180.0);
}

TEST(FilmAxis, QuarterTurnsKeepRoundingOfPi) {
  // The double nearest pi/2 has a cosine of about 6e-17, not 0, and the double
  // nearest pi/4 has a cosine and sine that differ in the last bit.
  const Vec3 right = FilmAxis(90.0);
  EXPECT_GT(right.x, 1e-17);
  EXPECT_LT(right.x, 3e-17);
  EXPECT_EQ(right.y, FilmAxis(0.0).x);
  const Vec3 diagonal = FilmAxis(45.0);
  EXPECT_NEAR(diagonal.x, 0.240, 5e-4);
  EXPECT_NE(diagonal.x, diagonal.y);
}

TEST(FilmAxis, NonFiniteOrientationGivesNanAzimuth) {
  for (const double orientation : {kNaN, kInf, -kInf}) {
    const Vec3 a = FilmAxis(orientation);
    EXPECT_TRUE(std::isnan(a.x) && std::isnan(a.y)) << orientation;
    EXPECT_EQ(a.z, FilmAxis(0.0).z);
  }
}

TEST(FacetCrossing, NormalSpecularRayOnTheUnturnedAxis) {
  const Vec3 axis = FilmAxis(0.0);
  const auto f = Crossed({0, 0, 1}, axis, 1.5, 1.0);
  EXPECT_FALSE(f.total_internal_reflection);
  EXPECT_EQ(f.cosine, axis.z);
  EXPECT_EQ(f.ratio, 1.5);
  EXPECT_NEAR(f.exit_sine, 0.508, 5e-4);
  EXPECT_NEAR(f.exit_cosine, 0.861, 5e-4);
  EXPECT_NEAR(f.transmittance, 0.958, 5e-4);
  EXPECT_TRUE(Near(f.axial_part, {0.319, 0, 0.885}, 5e-4));
  EXPECT_TRUE(Near(f.tangent, {-0.319, 0, 0.115}, 5e-4));

  // The textbook Fresnel reflectances for a crossing from 1.5 into 1.0 at
  // incidence 19.8 degrees, evaluated independently.
  const double ci = std::cos(kTilt);
  const double ct = std::sqrt(1.0 - 2.25 * (1.0 - ci * ci));
  const double rs = std::pow((1.5 * ci - ct) / (1.5 * ci + ct), 2);
  const double rp = std::pow((ci - 1.5 * ct) / (ci + 1.5 * ct), 2);
  EXPECT_NEAR(rs, 0.0586, 5e-5);
  EXPECT_NEAR(rp, 0.0247, 5e-5);
  EXPECT_NEAR(f.transmittance, 1.0 - (rs + rp) / 2.0, 1e-14);
}

TEST(FacetCrossing, SplitSubtractsTheAxialProducts) {
  const Vec3 axis = FilmAxis(33.0);
  const Vec3 s{0.2, -0.4, 0.9};
  const auto f = Crossed(s, axis, 1.5, 1.0);
  const double g = (axis.x * s.x + axis.y * s.y) + axis.z * s.z;
  EXPECT_EQ(f.cosine, g);
  EXPECT_TRUE(SameBits(f.axial_part, {axis.x * g, axis.y * g, axis.z * g}));
  EXPECT_TRUE(SameBits(f.tangent, {s.x - axis.x * g, s.y - axis.y * g, s.z - axis.z * g}));
}

struct CrossingCase {
  std::string name;
  Vec3 specular;
  double index_transmitted;
  double index_incident;
  bool total_internal_reflection;
  double transmittance;  // NaN: expect NaN
  double tolerance;
};

void PrintTo(const CrossingCase& c, std::ostream* os) { *os << c.name; }

class Crossing : public ::testing::TestWithParam<CrossingCase> {};

TEST_P(Crossing, ReflectanceAndTotalReflection) {
  const CrossingCase& c = GetParam();
  const auto f = Crossed(c.specular, FilmAxis(0.0), c.index_transmitted, c.index_incident);
  EXPECT_EQ(f.total_internal_reflection, c.total_internal_reflection);
  if (c.total_internal_reflection) return;
  if (std::isnan(c.transmittance)) {
    EXPECT_TRUE(std::isnan(f.transmittance)) << f.transmittance;
  } else {
    EXPECT_NEAR(f.transmittance, c.transmittance, c.tolerance);
  }
}

const double kRoot5 = std::sqrt(5.0);
const Vec3 kAxis0 = FilmAxis(0.0);

INSTANTIATE_TEST_SUITE_P(
    Table, Crossing,
    ::testing::Values(CrossingCase{"grazing_specular_is_totally_reflected", {1, 0, 0}, 1.5, 1.0, true, 0.0, 0.0},
                      // a negative cosine gives reflectances above 1 and a negative transmittance
                      CrossingCase{"negative_cosine", {0, 1 / kRoot5, -2 / kRoot5}, 1.5, 1.0, false, -1.05e3, 5.0},
                      CrossingCase{"equal_indices_transmit_fully", {0.1, 0.2, 0.97}, 1.3, 1.3, false, 1.0, 0.0},
                      // g = 0 with m < 1: Nt / g is infinite and Rp is NaN
                      CrossingCase{
                          "zero_cosine_into_denser_medium", {kAxis0.z, 0, -kAxis0.x}, 1.0, 1.5, false, kNaN, 0.0},
                      CrossingCase{"nan_specular", {kNaN, 0, 1}, 1.5, 1.0, false, kNaN, 0.0}),
    qel::test::CaseName{});

TEST(Crossing, ExitSineOfExactlyOneIsTotalReflection) {
  // p = sin(acos(g)) * m; m is chosen so that p rounds to exactly 1.  The sine
  // is the model's, from the library's own functions: the platform's may
  // differ in the last bit (they do in WebAssembly's libc).
  const Vec3 axis = FilmAxis(0.0);
  const Vec3 s{1, 0, 0};
  const double g = (axis.x * s.x + axis.y * s.y) + axis.z * s.z;
  const double sine = qel::math::Sin(qel::math::Acos(g));
  double ratio = 1.0 / sine;
  while (sine * ratio < 1.0) ratio = std::nextafter(ratio, 2.0);
  while (sine * std::nextafter(ratio, 0.0) >= 1.0) ratio = std::nextafter(ratio, 0.0);
  ASSERT_EQ(sine * ratio, 1.0);
  EXPECT_TRUE(Crossed(s, axis, ratio, 1.0).total_internal_reflection);
  EXPECT_FALSE(Crossed(s, axis, std::nextafter(ratio, 0.0), 1.0).total_internal_reflection);
}

struct DecisionCase {
  std::string name;
  Vec3 specular;
  double index_transmitted;
  std::vector<std::uint32_t> words;
  bool transmits;
};

void PrintTo(const DecisionCase& c, std::ostream* os) { *os << c.name; }

class Decision : public ::testing::TestWithParam<DecisionCase> {};

TEST_P(Decision, TransmitsWhenTheDrawIsAtMostTheTransmittance) {
  const DecisionCase& c = GetParam();
  const auto f = Crossed(c.specular, FilmAxis(0.0), c.index_transmitted, 1.0);
  ASSERT_FALSE(f.total_internal_reflection);
  ScriptedWords words{c.words};
  EXPECT_EQ(FacetTransmits(f.transmittance, qel::CanonicalDraw(words)), c.transmits);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Decision,
    ::testing::Values(DecisionCase{"draw_below_transmittance", {0, 0, 1}, 1.5, WordsFor(0.5), true},
                      DecisionCase{"draw_above_transmittance", {0, 0, 1}, 1.5, WordsFor(0.96), false},
                      DecisionCase{"draw_of_one_with_equal_indices", {0, 0, 1}, 1.0, {0xffffffffu, 0xffffffffu}, true},
                      DecisionCase{
                          "negative_transmittance_reflects", {0, 1 / kRoot5, -2 / kRoot5}, 1.5, {0u, 0u}, false},
                      DecisionCase{"nan_transmittance_reflects", {kNaN, 0, 1}, 1.5, {0u, 0u}, false}),
    qel::test::CaseName{});

TEST(Decision, TieTransmits) {
  // Find words whose draw equals a transmittance exactly: T is a double in
  // (0, 1), and (w1, w2) = the 64-bit integer T * 2^64 split in halves.
  const auto f = Crossed({0, 0, 1}, FilmAxis(0.0), 1.5, 1.0);
  const auto scaled = static_cast<std::uint64_t>(f.transmittance * 0x1p64);
  const auto low = static_cast<std::uint32_t>(scaled);
  const auto high = static_cast<std::uint32_t>(scaled >> 32);
  ASSERT_EQ(qel::CanonicalFromWords(low, high), f.transmittance);
  EXPECT_TRUE(FacetTransmits(f.transmittance, qel::CanonicalFromWords(low, high)));
  EXPECT_FALSE(FacetTransmits(f.transmittance, qel::CanonicalFromWords(low, high + 1u)));
}

}  // namespace
