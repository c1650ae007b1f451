// The exit step and the diffuse fallback.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "model/exit.h"
#include "model/surface.h"
#include "test_support.h"

namespace {

using qel::ExitDirection;
using qel::FilmAxis;
using qel::LambertDraw;
using qel::Vec3;
using qel::test::Crossed;
using qel::test::Near;
using qel::test::SameBits;
using qel::test::ScriptedWords;

const Vec3 kUp{0, 0, 1};
const Vec3 kDown{0, 0, -1};

// Words for a LambertDraw that lands on a recognisable direction.
const std::vector<std::uint32_t> kLambertWords = {0u, 1u << 30, 0u, 1u << 31};  // u1 = 0.25, u2 = 0.5

// Word pairs are read low half first, so (0, 2^30) gives 2^30 / 2^32 = 0.25 and (0, 2^31) gives
// 0.5. One direction therefore costs exactly four words, a count the Exit tests below rely on to
// recognise the fallback.
TEST(LambertDraw, QuarterAzimuthAndMidPolarDraw) {
  ScriptedWords words{kLambertWords};
  const Vec3 d = LambertDraw(words);
  EXPECT_EQ(words.taken, 4u);
  // phi = pi/2 and z = cos(acos(-1e-6) / 2), a little below sqrt(2)/2, s a little above.
  EXPECT_GT(d.x, 0.0);
  // The double nearest pi/2 has a cosine of about 6e-17, not 0, so x is a tiny positive number,
  // about 4e-17 after scaling by s.
  EXPECT_LT(d.x, 1e-16);
  EXPECT_NEAR(d.z, std::sqrt(0.9999995 * 0.5), 1e-15);
  EXPECT_LT(d.z, std::sqrt(0.5));
  EXPECT_GT(d.y, std::sqrt(0.5));
  EXPECT_NEAR((d.x * d.x + d.y * d.y) + d.z * d.z, 1.0, 1e-15);
}

TEST(LambertDraw, ZeroDraws) {
  ScriptedWords words{{0u, 0u, 0u, 0u}};
  const Vec3 d = LambertDraw(words);
  EXPECT_EQ(d.x, 1.0);  // u1 = 0: x = s, and u2 = 0: s = 1
  EXPECT_EQ(d.y, 0.0);
  // With u2 = 0 the polar angle is the double nearest pi/2, so z is about 6e-17: on the horizon,
  // yet still strictly positive.
  EXPECT_GT(d.z, 0.0);
  EXPECT_LT(d.z, 1e-16);
}

TEST(LambertDraw, TopDrawStaysBelowTheZenith) {
  ScriptedWords words{{0u, 0u, 0xffffffffu, 0xffffffffu}};  // u2 = 1.0 exactly
  const Vec3 d = LambertDraw(words);
  EXPECT_LT(d.z, 1.0);
  EXPECT_NEAR(d.z, std::sqrt(0.9999995), 1e-15);
  // The squared sine left over is 1 - 0.9999995 = 5e-7, so x is about 7.07e-4 even for the largest
  // possible draw.
  EXPECT_GT(d.x, 7e-4);
}

// One exit from the facet at orientation 0. The sign of the dot product of normal and exit
// direction decides whether the direction stands.
struct ExitCase {
  std::string name;
  Vec3 specular;
  bool transmits;
  Vec3 normal;
  Vec3 expected;  // ignored when falls_back
  bool falls_back;
};

void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

class Exit : public ::testing::TestWithParam<ExitCase> {};

// The word count matters as much as the direction: an exit that stands must take nothing from the
// random stream, or every later draw would shift.
TEST_P(Exit, DirectionAndSideTest) {
  const ExitCase& c = GetParam();
  const Vec3 axis = FilmAxis(0.0);
  const auto f = Crossed(c.specular, axis, 1.5, 1.0);
  ScriptedWords words{kLambertWords};
  const Vec3 d = ExitDirection(c.transmits, f, f.exit_cosine, axis, c.normal, words);
  if (c.falls_back) {
    // ExitDirection has already advanced the first source, so the reference draw needs a fresh one
    // with the same words.
    ScriptedWords again{kLambertWords};
    EXPECT_TRUE(SameBits(d, LambertDraw(again)));
    EXPECT_EQ(words.taken, 4u);
  } else {
    EXPECT_TRUE(Near(d, c.expected, 5e-4));
    EXPECT_EQ(words.taken, 0u);
  }
}

// With kUp the transmitted z of 0.982 gives a positive side cosine and the reflected -0.771 a
// negative one, so both stand; kDown flips both signs and both fall back. A zero normal gives 0,
// which keeps either exit.
INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, Exit,
    ::testing::Values(ExitCase{"transmitted_stands", kUp, true, kUp, {-0.186, 0, 0.982}, false},
                      ExitCase{"transmitted_against_normal_falls_back", kUp, true, kDown, {}, true},
                      ExitCase{"reflected_stands", kUp, false, kUp, {-0.637, 0, -0.771}, false},
                      ExitCase{"reflected_along_normal_falls_back", kUp, false, kDown, {}, true},
                      ExitCase{"after_total_reflection", {1, 0, 0}, false, kUp, {0.771, 0, -0.637}, false},
                      ExitCase{"zero_normal_keeps_transmitted", kUp, true, {0, 0, 0}, {-0.186, 0, 0.982}, false},
                      ExitCase{"zero_normal_keeps_reflected", kUp, false, {0, 0, 0}, {-0.637, 0, -0.771}, false}),
    qel::test::CaseName{});

TEST(Exit, ReflectedIsTheMirrorInTheFacetPlane) {
  const Vec3 axis = FilmAxis(12.0);
  const Vec3 s{0.3, 0.4, 0.866};
  const auto f = Crossed(s, axis, 1.5, 1.0);
  ScriptedWords none{{}};
  const Vec3 d = ExitDirection(false, f, f.exit_cosine, axis, kUp, none);
  // Tangent minus axial part is pinned bit for bit; the textbook form s - 2(s.a)a rounds
  // differently and so gets a tolerance.
  EXPECT_TRUE(SameBits(d, {f.tangent.x - f.axial_part.x, f.tangent.y - f.axial_part.y, f.tangent.z - f.axial_part.z}));
  EXPECT_TRUE(Near(d, {s.x - 2 * f.cosine * axis.x, s.y - 2 * f.cosine * axis.y, s.z - 2 * f.cosine * axis.z}, 1e-15));
}

TEST(Exit, TransmittedObeysSnellsLawAtTheFacet) {
  // From index 1.5 into 1.0: the transmitted ray is a unit vector with
  // 1.0 sin(r) = 1.5 sin(i) about the film axis.
  const Vec3 axis = FilmAxis(200.0);
  for (double tilt = 0.0; tilt < 0.6; tilt += 0.05) {
    const Vec3 s = qel::Normalised({std::sin(tilt), 0.2, std::cos(tilt)});
    const auto f = Crossed(s, axis, 1.5, 1.0);
    // Beyond about 41.8 degrees of incidence 1.5 sin(i) exceeds 1 and there is no transmitted ray
    // to check.
    if (f.total_internal_reflection) continue;
    ScriptedWords none{{}};
    // The zero normal keeps the side test from replacing the refracted ray.
    const Vec3 d = ExitDirection(true, f, f.exit_cosine, axis, Vec3{0, 0, 0}, none);
    const double cos_r = (d.x * axis.x + d.y * axis.y) + d.z * axis.z;
    EXPECT_NEAR((d.x * d.x + d.y * d.y) + d.z * d.z, 1.0, 1e-14);
    EXPECT_NEAR(std::sqrt(1.0 - cos_r * cos_r), 1.5 * std::sqrt(1.0 - f.cosine * f.cosine), 1e-7);
  }
}

TEST(Exit, SideTestsHaveOppositeSigns) {
  // A normal perpendicular to the exit direction gives a zero side cosine:
  // both exits keep their direction.  Tipping the normal a little either way
  // sends exactly one of the two exits to the fallback.
  const Vec3 axis = FilmAxis(0.0);
  const auto f = Crossed(kUp, axis, 1.5, 1.0);
  ScriptedWords none{{}};
  const Vec3 transmitted = ExitDirection(true, f, f.exit_cosine, axis, Vec3{0, 0, 0}, none);
  const Vec3 reflected = ExitDirection(false, f, f.exit_cosine, axis, Vec3{0, 0, 0}, none);

  // Detects the fallback by its four words, ignoring the returned direction.
  auto falls_back = [&](bool transmits, const Vec3& n) {
    ScriptedWords words{kLambertWords};
    ExitDirection(transmits, f, f.exit_cosine, axis, n, words);
    return words.taken == 4u;
  };
  for (const auto& [dir, transmits] : {std::pair{transmitted, true}, std::pair{reflected, false}}) {
    const Vec3 perpendicular{dir.z, 0.0, -dir.x};  // exactly zero dot product with dir
    const Vec3 negated{-perpendicular.x, -perpendicular.y, -perpendicular.z};
    EXPECT_FALSE(falls_back(transmits, perpendicular));
    EXPECT_FALSE(falls_back(transmits, negated));
    // Since dir has unit length, this shifts the side cosine to about 1e-9, far above rounding
    // error.
    const Vec3 toward{perpendicular.x + 1e-9 * dir.x, 0.0, perpendicular.z + 1e-9 * dir.z};
    const Vec3 away{perpendicular.x - 1e-9 * dir.x, 0.0, perpendicular.z - 1e-9 * dir.z};
    // Transmitted rays fall back only on a negative side cosine, reflected ones only on a positive
    // one.
    EXPECT_EQ(falls_back(transmits, toward), !transmits) << "side cosine just above 0";
    EXPECT_EQ(falls_back(transmits, away), transmits) << "side cosine just below 0";
  }
}

}  // namespace
