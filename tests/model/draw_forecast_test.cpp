// The early draw forecast: it may say "surely draws" only for calls whose facet
// does not totally reflect, and it should say so for nearly all of them.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "call/draw_forecast.h"
#include "call/scatter_call.h"
#include "counting_stream.h"
#include "model/facet.h"
#include "model/surface.h"
#include "qel_scatter.h"
#include "random/random_stream.h"
#include "random/seed.h"
#include "test_support.h"

namespace {

using qel::Vec3;
using Record = std::array<double, QelRecordSlots>;

using qel::test::CountingStream;

// The call on `record` took the facet's draw.
// The words a call on `record` takes, on the stream it would draw from.
int WordsTaken(Record& record) {
  CountingStream words(qel::SeedFromRandomSeed(record[QelRandomSeed]));
  qel::ScatterCall(record.data(), words);
  return words.taken;
}

// The call on `record` took the facet's draw.
bool FacetDrew(Record record) { return qel::test::FacetDrew(WordsTaken(record)); }

qel::FacetForecast ForecastOf(const Record& r) {
  const auto frame = qel::FrameOf(qel::ReadVector(r.data(), QelRayDir), qel::ReadVector(r.data(), QelSurfNormal));
  return qel::ForecastFacet(frame, r[QelTransmitFlag] == 1.0, r[QelIndexIncident], r[QelIndexTransmitted],
                            qel::FilmAxis(r[QelOrientationDeg]));
}

// The forecast says the facet surely draws.
bool Forecast(const Record& r) { return ForecastOf(r) == qel::FacetForecast::kDraws; }

// The forecast says the facet surely reflects totally.
bool ForecastTotal(const Record& r) { return ForecastOf(r) == qel::FacetForecast::kReflectsTotally; }

Record MakeRecord(const Vec3& ray, const Vec3& normal, double index_incident, double index_transmitted, bool refract,
                  double orientation, double seed) {
  Record r{};
  r[QelRayDir] = ray.x;
  r[QelRayDir + 1] = ray.y;
  r[QelRayDir + 2] = ray.z;
  r[QelSurfNormal] = normal.x;
  r[QelSurfNormal + 1] = normal.y;
  r[QelSurfNormal + 2] = normal.z;
  r[QelIndexIncident] = index_incident;
  r[QelIndexTransmitted] = index_transmitted;
  r[QelTransmitFlag] = refract ? 1.0 : 0.0;
  r[QelRandomSeed] = seed;
  r[QelOrientationDeg] = orientation;
  return r;
}

struct FamilyCase {
  std::string name;
  double index_incident;
  double index_transmitted;
  double orientation;
  double least_certified;   // fraction of the calls whose facet drew that must be forecast
  double least_total;       // fraction of the calls whose facet reflected totally that must be forecast
  bool near_axis_forecast;  // the forecast speaks for rays that meet the facet almost along its axis
};

// Two unit vectors orthogonal to the unit vector a (not along z) and to each other.
std::pair<Vec3, Vec3> Orthogonal(const Vec3& a) {
  const double h = std::hypot(a.x, a.y);
  const Vec3 u{-a.y / h, a.x / h, 0.0};
  const Vec3 v{a.y * u.z - a.z * u.y, a.z * u.x - a.x * u.z, a.x * u.y - a.y * u.x};
  return {u, v};
}

class ForecastOverRays : public ::testing::TestWithParam<FamilyCase> {};

// Rays over the whole sphere (both sides of the surface), refracted or
// mirrored, against a tilted normal: every call forecast to draw must draw at
// the facet and every call forecast to reflect totally must not, and the
// forecast must find most of each.
TEST_P(ForecastOverRays, IsSoundAndDecidesMostCalls) {
  const FamilyCase& c = GetParam();
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  int drew = 0;
  int forecast = 0;
  int forecast_total = 0;
  for (int i = 0; i < 40000; ++i) {
    const double z = 2.0 * unit(random) - 1.0;
    const double phi = 2.0 * M_PI * unit(random);
    const double s = std::sqrt(1.0 - z * z);
    const Vec3 ray{s * std::cos(phi), s * std::sin(phi), z};
    const Record r =
        MakeRecord(ray, {0.1, -0.2, 2.0}, c.index_incident, c.index_transmitted, i % 10 != 0, c.orientation, i);
    const bool facet_drew = FacetDrew(r);
    const bool surely = Forecast(r);
    ASSERT_TRUE(facet_drew || !surely) << "ray " << i << " forecast to draw, but the facet reflected it totally";
    ASSERT_FALSE(facet_drew && ForecastTotal(r)) << "ray " << i << " forecast to reflect totally, but the facet drew";
    drew += facet_drew;
    forecast += surely;
    forecast_total += ForecastTotal(r);
  }
  EXPECT_GE(forecast, c.least_certified * drew) << forecast << " of " << drew << " drawing calls forecast";
  EXPECT_GE(forecast_total, c.least_total * (40000 - drew))
      << forecast_total << " of " << 40000 - drew << " totally reflecting calls forecast";

  // Rays mirrored at the surface so that they meet the facet 1e-4 from its
  // axis: p = sin(1e-4) m < 1 for any m up to 5000, so the facet draws, and
  // the forecast must say so wherever it applies, and nowhere else.
  const Vec3 a = qel::FilmAxis(c.orientation);
  const auto [u, v] = Orthogonal(a);
  const Vec3 n = qel::Normalised({0.1, -0.2, 2.0});
  for (int k = 0; k < 16; ++k) {
    const double turn = 2.0 * M_PI * k / 16.0;
    const double w = 1e-4;
    const Vec3 d{a.x + w * (std::cos(turn) * u.x + std::sin(turn) * v.x),
                 a.y + w * (std::cos(turn) * u.y + std::sin(turn) * v.y),
                 a.z + w * (std::cos(turn) * u.z + std::sin(turn) * v.z)};
    const double dn = qel::Dot(d, n);
    const Vec3 ray{d.x - 2.0 * dn * n.x, d.y - 2.0 * dn * n.y, d.z - 2.0 * dn * n.z};  // mirrors onto d
    const Record r = MakeRecord(ray, {0.1, -0.2, 2.0}, c.index_incident, c.index_transmitted, false, c.orientation, k);
    ASSERT_TRUE(FacetDrew(r)) << "turn " << k;
    EXPECT_EQ(Forecast(r), c.near_axis_forecast) << "turn " << k;
  }
}

// least_certified is 0 where nearly every call is totally reflected at the
// facet (m = 1024, the end of the forecast's range) and where the forecast does
// not apply (m beyond its range); there the rays near the axis tell whether it
// still speaks.  It is lower for m = 1, where every surface sine above 0.99
// (grazing rays) is left to the exact test.  least_total is 0 where no call
// reflects totally (m <= 1 + 2^-52) and beyond the forecast's range.
INSTANTIATE_TEST_SUITE_P(Indices, ForecastOverRays,
                         ::testing::Values(FamilyCase{"OutOfGlass", 1.0, 1.5, 30.0, 0.99, 0.99, true},
                                           FamilyCase{"DenseGlass", 1.0, 2.4, 137.5, 0.99, 0.99, true},
                                           FamilyCase{"EqualIndices", 1.5, 1.5, 0.0, 0.85, 0.0, true},
                                           FamilyCase{"JustAboveOne", 1.0, 1.0 + 0x1p-52, 300.0, 0.85, 0.0, true},
                                           FamilyCase{"IntoGlass", 1.5, 1.0, 30.0, 1.0, 0.0, true},
                                           FamilyCase{"RatioAtLimit", 1.0, 1024.0, 30.0, 0.0, 0.99, true},
                                           FamilyCase{"RatioBeyond", 1.0, 2048.0, 30.0, 0.0, 0.0, false}),
                         qel::test::CaseName{});

// Rays whose facet cosine lies a distance `offset` outside (+) or inside (-)
// the total-reflection cosine G = sqrt(1 - 1/m^2).  Mirrored at a surface of
// normal +z, the ray (Sx, Sy, -Sz) meets the facet along S.
struct BoundaryCase {
  std::string name;
  double offset;
  bool certified;        // the forecast must say "surely draws"
  bool certified_total;  // the forecast must say "surely reflects totally"
};

class ForecastAtTheCriticalAngle : public ::testing::TestWithParam<BoundaryCase> {};

// Inside the angle the facet reflects totally and the forecast must not say
// "draws"; in the narrow band outside it, it may; further out it must.  The
// other way round for "reflects totally".  The ratios run from just above 1 to
// 10, where the critical cosine is 0.995: every offset keeps g inside [-1, 1].
// From m of about 2.4 up, the total-reflection cosine exceeds 1/m + 1/2, and
// a lower bound that added its margin to g instead of subtracting it would
// answer "draws" inside the angle (Inside1e12 at m = 3 and 10).
TEST_P(ForecastAtTheCriticalAngle, LeavesOnlyANarrowBandToTheExactTest) {
  const BoundaryCase& c = GetParam();
  for (const double m : {1.0001, 1.5, 2.0, 3.0, 10.0}) {
    const double g = std::sqrt(1.0 - 1.0 / (m * m)) + c.offset;
    ASSERT_LT(std::fabs(g), 1.0) << "m " << m;
    const Vec3 a = qel::FilmAxis(30.0);
    const auto [u, v] = Orthogonal(a);
    for (int k = 0; k < 64; ++k) {
      const double turn = 2.0 * M_PI * k / 64.0;
      const double w = std::sqrt(1.0 - g * g);
      const Vec3 s{g * a.x + w * (std::cos(turn) * u.x + std::sin(turn) * v.x),
                   g * a.y + w * (std::cos(turn) * u.y + std::sin(turn) * v.y),
                   g * a.z + w * (std::cos(turn) * u.z + std::sin(turn) * v.z)};
      const Record r = MakeRecord({s.x, s.y, -s.z}, {0.0, 0.0, 1.0}, 1.0, m, false, 30.0, k);
      const bool facet_drew = FacetDrew(r);
      ASSERT_TRUE(facet_drew || !Forecast(r)) << "m " << m << ", turn " << k;
      ASSERT_FALSE(facet_drew && ForecastTotal(r)) << "m " << m << ", turn " << k;
      if (c.certified_total) {
        EXPECT_TRUE(ForecastTotal(r)) << "m " << m << ", turn " << k;
      }
      if (c.offset < 0.0) {
        EXPECT_FALSE(facet_drew) << "m " << m << ", turn " << k;
      } else if (c.offset > 0.0) {
        EXPECT_TRUE(facet_drew) << "m " << m << ", turn " << k;
        EXPECT_FALSE(ForecastTotal(r)) << "m " << m << ", turn " << k;
      }
      if (c.certified) {
        EXPECT_TRUE(Forecast(r)) << "m " << m << ", turn " << k;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Offsets, ForecastAtTheCriticalAngle,
                         ::testing::Values(BoundaryCase{"FarOutside", 1e-3, true, false},
                                           BoundaryCase{"Outside1e7", 1e-7, false, false},
                                           BoundaryCase{"OutsideInTheBand", 5e-10, false, false},
                                           BoundaryCase{"AtTheAngle", 0.0, false, false},
                                           BoundaryCase{"InsideInTheBand", -5e-10, false, false},
                                           BoundaryCase{"Inside1e12", -1e-12, false, false},
                                           BoundaryCase{"Inside1e7", -1e-7, false, true},
                                           BoundaryCase{"FarInside", -1e-3, false, true}),
                         qel::test::CaseName{});

// Rays that meet the facet of orientation 30 at the cosine g, each turned by
// one of `turns` angles about the axis: mirrored at a surface of normal +z
// (the forecast's cosine is then the model's own) and, where the ratio m lets
// a ray reach the facet at that angle, refracted from index 1 into m (the
// forecast's cosine is then its own approximation).
std::vector<Record> RaysAtFacetCosine(double m, double g, int turns) {
  const Vec3 a = qel::FilmAxis(30.0);
  const auto [u, v] = Orthogonal(a);
  const double w = std::sqrt(1.0 - g * g);
  std::vector<Record> records;
  for (int k = 0; k < turns; ++k) {
    const double turn = 2.0 * M_PI * k / turns;
    const Vec3 s{g * a.x + w * (std::cos(turn) * u.x + std::sin(turn) * v.x),
                 g * a.y + w * (std::cos(turn) * u.y + std::sin(turn) * v.y),
                 g * a.z + w * (std::cos(turn) * u.z + std::sin(turn) * v.z)};
    records.push_back(MakeRecord({s.x, s.y, -s.z}, {0.0, 0.0, 1.0}, 1.0, m, false, 30.0, k));
    // Refracted onto S from index 1 into m: the arriving ray's tangential
    // part is m times S's, which must stay below 1.
    const double tangential = m * m * (s.x * s.x + s.y * s.y);
    if (s.z > 0.0 && tangential < 0.9) {
      records.push_back(
          MakeRecord({m * s.x, m * s.y, -std::sqrt(1.0 - tangential)}, {0.0, 0.0, 1.0}, 1.0, m, true, 30.0, k));
    }
  }
  return records;
}

std::string Where(const Record& r, double m, double offset) {
  return "m " + std::to_string(m) + ", offset " + std::to_string(offset / 0x1p-30) + " x 2^-30, seed " +
         std::to_string(r[QelRandomSeed]) + (r[QelTransmitFlag] == 1.0 ? ", refracted" : ", mirrored");
}

// The ratios the forecast speaks for, 1 to 1024: 34 ratios a factor 1.23
// apart, 1 + 2^-40 and 1024.
std::vector<double> ForecastRatios() {
  std::vector<double> ratios{1.0 + 0x1p-40};
  for (double m = 1.0001; m <= 1024.0; m *= 1.23) ratios.push_back(m);
  ratios.push_back(1024.0);
  return ratios;
}

// The band across the whole range of ratios, facet cosines from 2^-26 inside
// to 2^-26 outside the critical cosine, mirrored and refracted.  No answer may
// be wrong; at 2^-26 (15 times the margin) from the angle the forecast must
// decide, for every ratio from 1.5 up.
TEST(ForecastAtTheCriticalAngle, IsNeverWrongForAnyRatio) {
  const double offsets[] = {-0x1p-26, -0x1p-29, -0x1p-30, -0x1p-31, -0x1p-34, -0x1p-40, 0.0,
                            0x1p-40,  0x1p-34,  0x1p-31,  0x1p-30,  0x1p-29,  0x1p-26};
  int refracted = 0;
  for (const double m : ForecastRatios()) {
    const double critical = std::sqrt(1.0 - 1.0 / (m * m));
    for (const double offset : offsets) {
      const double g = critical + offset;
      if (!(std::fabs(g) < 1.0)) continue;
      for (const Record& r : RaysAtFacetCosine(m, g, 16)) {
        refracted += r[QelTransmitFlag] == 1.0;
        const bool facet_drew = FacetDrew(r);
        ASSERT_TRUE(facet_drew || !Forecast(r))
            << "forecast to draw, but the facet reflected totally: " << Where(r, m, offset);
        ASSERT_FALSE(facet_drew && ForecastTotal(r))
            << "forecast to reflect totally, but the facet drew: " << Where(r, m, offset);
        if (m >= 1.5 && offset == 0x1p-26) {
          EXPECT_TRUE(Forecast(r)) << Where(r, m, offset);
        }
        if (m >= 1.5 && offset == -0x1p-26) {
          EXPECT_TRUE(ForecastTotal(r)) << Where(r, m, offset);
        }
      }
    }
  }
  EXPECT_GT(refracted, 500);  // the refracted rays reached the band too (572)
}

// Within its proven error of the critical cosine the forecast must not
// answer at all.  For a refracted ray its cosine is the model's to within
// 3e-13 (the proof's part c; measured, up to about 2e-15), and the model's own
// sine errs by up to 2.8e-16 (part a): an answer that close to the angle is
// right only by luck, and a margin lowered below those errors (2^-52 in place
// of 2^-30, say) answers there, and now and then wrongly, where the full path
// decides by its last bits.  So at 1e-14 to 1e-12 from the critical cosine,
// on both sides and for every ratio, the forecast must say "not sure", and
// the call must then take the full path's answer (compared here too).
TEST(ForecastAtTheCriticalAngle, AnswersNothingWithinItsProvenError) {
  const double distances[] = {1e-14, 3e-14, 1e-13, 3e-13, 1e-12};
  int refracted = 0;
  for (const double m : ForecastRatios()) {
    const double critical = std::sqrt(1.0 - 1.0 / (m * m));
    for (const double distance : distances) {
      for (const double offset : {-distance, distance}) {
        const double g = critical + offset;
        if (!(std::fabs(g) < 1.0)) continue;
        for (const Record& r : RaysAtFacetCosine(m, g, 16)) {
          refracted += r[QelTransmitFlag] == 1.0;
          ASSERT_EQ(ForecastOf(r), qel::FacetForecast::kNotSure) << Where(r, m, offset);
          // The call with the forecast (the library's stream) writes what
          // the call without it writes.
          Record with = r;
          qel::RandomStream stream(qel::SeedFromRandomSeed(with[QelRandomSeed]));
          qel::ScatterCall(with.data(), stream);
          Record without = r;
          CountingStream words(qel::SeedFromRandomSeed(without[QelRandomSeed]));
          qel::ScatterCall(without.data(), words);
          for (int slot = 0; slot < QelRecordSlots; ++slot) {
            ASSERT_TRUE(qel::test::SameBits(with[slot], without[slot]))
                << "slot " << slot << ", " << Where(r, m, offset);
          }
        }
      }
    }
  }
  EXPECT_GT(refracted, 200);
}

// Inputs outside the forecast's analysis answer "not sure", except where the
// ratio alone settles it.
TEST(Forecast, NonFiniteAndOutOfRangeInputs) {
  const double nan = std::nan("");
  const double inf = HUGE_VAL;
  const Vec3 ray{0.3, 0.1, -0.9};
  const Vec3 normal{0.0, 0.0, 1.0};
  struct Case {
    const char* name;
    Record record;
    bool forecast;
  };
  const Case cases[] = {
      {"NaN ray", MakeRecord({nan, 0, 1}, normal, 1.0, 1.5, true, 30.0, 1), false},
      {"infinite ray", MakeRecord({inf, 0, 1}, normal, 1.0, 1.5, true, 30.0, 1), false},
      {"NaN orientation", MakeRecord(ray, normal, 1.0, 1.5, true, nan, 1), false},
      {"infinite index", MakeRecord(ray, normal, 1.0, inf, true, 30.0, 1), false},
      {"negative indices", MakeRecord(ray, normal, -1.0, -1.5, true, 30.0, 1), false},
      // m = -1.0000000005: the facet reflects totally at a grazing facet angle.
      {"indices of opposite signs", MakeRecord({3e-5, 1.0, 0.0}, normal, 1.0, -1.0000000005, false, 0.0, 1), false},
      {"tiny indices", MakeRecord(ray, normal, 0x1p-600, 0x1.8p-600, true, 30.0, 1), false},
      {"NaN ratio draws", MakeRecord(ray, normal, nan, 1.5, true, 30.0, 1), true},
      {"ratio below one draws", MakeRecord({nan, nan, nan}, normal, 1.5, 1.0, true, nan, 1), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Forecast(c.record), c.forecast) << c.name;
    EXPECT_TRUE(FacetDrew(c.record) || !Forecast(c.record)) << c.name;
    EXPECT_FALSE(FacetDrew(c.record) && ForecastTotal(c.record)) << c.name;
  }
}

// The forecast's error bound takes the components of the unit vectors below 2.
// Vectors whose squares are subnormal, underflow or overflow come closest.
TEST(Forecast, SoundForVectorsOfExtremeLength) {
  const double subnormal_edge = std::sqrt(1.4999 * 0x1p-1074);  // its square rounds down to 2^-1074
  const double scales[] = {subnormal_edge, 1e-160, 1e-162, 2e-162, 1e-200, 1.0, 1e150, 1e160, 1e300};
  std::mt19937_64 random(5);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (const double ray_scale : scales) {
    for (const double normal_scale : scales) {
      for (int i = 0; i < 200; ++i) {
        const Vec3 ray{ray_scale * unit(random), ray_scale * unit(random), ray_scale * unit(random)};
        const Vec3 normal{normal_scale * unit(random), normal_scale * unit(random), normal_scale};
        const auto frame = qel::FrameOf(ray, normal);
        for (const Vec3& v : {frame.ray, frame.normal}) {
          ASSERT_LT(std::fabs(v.x), 2.0);
          ASSERT_LT(std::fabs(v.y), 2.0);
          ASSERT_LT(std::fabs(v.z), 2.0);
        }
        const Record r = MakeRecord(ray, normal, 1.0, 1.5, i % 2 == 0, 30.0, i);
        ASSERT_TRUE(FacetDrew(r) || !Forecast(r)) << "scales " << ray_scale << ", " << normal_scale;
        ASSERT_FALSE(FacetDrew(r) && ForecastTotal(r)) << "scales " << ray_scale << ", " << normal_scale;
      }
    }
  }
}

// The library's call, with the overlap and without the exit sine where the
// forecast allows, writes what the call that runs every step in full writes.
TEST(Forecast, OverlapLeavesTheResultsAlone) {
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  int overlapped = 0;
  int forecast_total = 0;
  for (int i = 0; i < 20000; ++i) {
    Record r = MakeRecord({unit(random), unit(random), unit(random)}, {unit(random), unit(random), 1.0}, 1.0,
                          1.0 + 2.0 * (unit(random) + 1.0), i % 3 != 0, 360.0 * unit(random), i);
    Record without = r;
    overlapped += Forecast(r);
    forecast_total += ForecastTotal(r);
    qel::RandomStream words(qel::SeedFromRandomSeed(r[QelRandomSeed]));
    qel::ScatterCall(r.data(), words);
    WordsTaken(without);
    for (std::size_t k = 0; k < r.size(); ++k)
      ASSERT_TRUE(qel::test::SameBits(r[k], without[k])) << "record " << i << ", slot " << k;
  }
  EXPECT_GT(overlapped, 2000);      // the overlap ran for a good part of them
  EXPECT_GT(forecast_total, 2000);  // and so did the call without the exit sine
}

}  // namespace
