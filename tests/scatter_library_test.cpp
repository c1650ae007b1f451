// The built shared library, loaded by path and called through its exported
// names as a host ray tracer does.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "qel_scatter.h"
#include "scatter_library.h"
#include "test_support.h"

namespace {

using qel::test::Bits;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

const qel::host::ScatterLibrary& Library() {
  static const qel::host::ScatterLibrary library(QEL_SCATTER_LIBRARY_PATH);
  return library;
}

constexpr int kSlots = 64;  // a host may pass more than the QelRecordSlots (52) used
using Record = std::array<double, kSlots>;

struct Inputs {
  std::string name;
  std::array<double, 3> ray;
  std::array<double, 3> normal;
  double flag;
  double seed;
  double orientation;
  double index_transmitted = 1.5;
  double index_incident = 1.0;
};

void PrintTo(const Inputs& c, std::ostream* os) { *os << c.name; }

// Every slot starts as a distinct pattern (numbers, NaNs with payloads,
// negative zero), so an accidental write shows.
Record Filled(const Inputs& in) {
  Record r;
  std::mt19937_64 patterns(77);
  for (int i = 0; i < kSlots; ++i) {
    std::uint64_t b = patterns();
    if (i % 5 == 0) b |= 0x7ff0000000000001ull;  // a NaN with a payload
    if (i % 7 == 0) b = 0x8000000000000000ull;   // -0.0
    std::memcpy(&r[i], &b, sizeof b);
  }
  for (int i = 0; i < 3; ++i) {
    r[QelRayDir + i] = in.ray[i];
    r[QelSurfNormal + i] = in.normal[i];
  }
  r[QelIndexTransmitted] = in.index_transmitted;
  r[QelIndexIncident] = in.index_incident;
  r[QelTransmitFlag] = in.flag;
  r[QelRandomSeed] = in.seed;
  r[QelOrientationDeg] = in.orientation;
  return r;
}

Record Scattered(Record r) {
  EXPECT_EQ(Library().Scatter(r.data()), 0);
  return r;
}

::testing::AssertionResult SameBits(const Record& a, const Record& b) {
  for (int i = 0; i < kSlots; ++i) {
    if (Bits(a[i]) != Bits(b[i]))
      return ::testing::AssertionFailure() << "slot " << i << ": " << std::hexfloat << a[i] << " vs " << b[i];
  }
  return ::testing::AssertionSuccess();
}

class RecordContract : public ::testing::TestWithParam<Inputs> {};

TEST_P(RecordContract, WritesOnlyTheResultSlots) {
  const Record before = Filled(GetParam());
  const Record after = Scattered(before);

  for (int i = 0; i < kSlots; ++i) {
    // RayDir, FilmAxis and slot 10 (4-10), slot 12 and TransmitFlag.
    const bool result_slot = (i >= QelRayDir && i <= QelCallDone) || i == QelReflectedMark || i == QelTransmitFlag;
    if (!result_slot) {
      EXPECT_EQ(Bits(after[i]), Bits(before[i])) << "slot " << i << " was touched";
    }
  }
  EXPECT_EQ(Bits(after[QelCallDone]), Bits(1.0));
  const double flag = after[QelTransmitFlag];
  ASSERT_TRUE(Bits(flag) == Bits(1.0) || Bits(flag) == Bits(0.0)) << flag;
  if (flag == 1.0) {
    EXPECT_EQ(Bits(after[QelReflectedMark]), Bits(before[QelReflectedMark]))
        << "slot 12 written although the facet transmitted";
  } else {
    EXPECT_EQ(Bits(after[QelReflectedMark]), Bits(0.0));
  }
}

TEST_P(RecordContract, EqualRecordsGiveEqualResults) {
  const Record before = Filled(GetParam());
  const Record first = Scattered(before);
  Record other = Filled({"other", {0.3, -0.2, 0.9}, {0, 0, 1}, 1.0, 12345.0, 10.0});
  Scattered(other);  // a call in between changes nothing
  EXPECT_TRUE(SameBits(Scattered(before), first));
}

TEST_P(RecordContract, FilmAxisDependsOnOrientationAlone) {
  const Record after = Scattered(Filled(GetParam()));
  Record reference = Filled({"reference", {1, 2, 3}, {0, 1, 0}, 0.0, 99.0, GetParam().orientation});
  reference = Scattered(reference);
  for (int i = QelFilmAxis; i < QelFilmAxis + 3; ++i) EXPECT_EQ(Bits(after[i]), Bits(reference[i])) << "slot " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Records, RecordContract,
    ::testing::Values(Inputs{"normal_incidence_refracted", {0, 0, 1}, {0, 0, 1}, 1.0, 1.0, 0.0},
                      Inputs{"oblique_refracted", {0.3, -0.4, 0.8}, {0, 0, 1}, 1.0, 17.0, 30.0},
                      Inputs{"oblique_mirrored", {0.3, -0.4, 0.8}, {0.1, 0, 1}, 0.0, 18.0, -45.0},
                      Inputs{"grazing_totally_reflected", {1, 0, 0}, {0, 0, 1}, 0.0, 3.0, 0.0},
                      Inputs{"against_the_normal", {0, 0.5, -1}, {0, 0, 1}, 1.0, 4.0, 90.0},
                      Inputs{"downward_normal", {0.2, 0.1, 1}, {0, 0, -1}, 1.0, 5.0, 123.0},
                      Inputs{"zero_ray", {0, 0, 0}, {0, 0, 1}, 1.0, 6.0, 0.0},
                      Inputs{"zero_normal", {0, 0, 1}, {0, 0, 0}, 1.0, 7.0, 0.0},
                      Inputs{"huge_ray", {1e200, 0, 1}, {0, 0, 1}, 1.0, 8.0, 0.0},
                      Inputs{"nan_ray", {kNaN, 0, 1}, {0, 0, 1}, 1.0, 9.0, 0.0},
                      Inputs{"infinite_normal", {0, 0, 1}, {kInf, 0, 1}, 1.0, 10.0, 0.0},
                      Inputs{"nan_flag", {0, 0.5, 1}, {0, 0, 1}, kNaN, 11.0, 0.0},
                      Inputs{"nan_seed", {0, 0.5, 1}, {0, 0, 1}, 1.0, kNaN, 0.0},
                      Inputs{"nan_orientation", {0, 0.5, 1}, {0, 0, 1}, 1.0, 12.0, kNaN},
                      Inputs{"huge_orientation", {0, 0.5, 1}, {0, 0, 1}, 1.0, 12.0, 1e300},
                      Inputs{"zero_indices", {0, 0.5, 1}, {0, 0, 1}, 1.0, 13.0, 0.0, 0.0, 0.0},
                      Inputs{"nan_indices", {0, 0.5, 1}, {0, 0, 1}, 1.0, 14.0, 0.0, kNaN, kNaN},
                      Inputs{"negative_indices", {0, 0.5, 1}, {0, 0, 1}, 1.0, 15.0, 0.0, -1.5, 1.0}),
    qel::test::CaseName{});

TEST(RecordContract, UnturnedFilmAxisIsWrittenOverTheNormal) {
  const Record after = Scattered(Filled({"", {0, 0.5, 1}, {3, 4, 5}, 1.0, 1.0, 0.0}));
  EXPECT_NEAR(after[QelFilmAxis + 0], std::sin(19.8 * M_PI / 180.0), 1e-15);
  EXPECT_EQ(after[QelFilmAxis + 1], 0.0);
  EXPECT_NEAR(after[QelFilmAxis + 2], std::cos(19.8 * M_PI / 180.0), 1e-15);
}

// Records that differ only in slots whose values mean the same must scatter
// identically, bit for bit.
struct EquivalentCase {
  std::string name;
  int slot;
  double a;
  double b;
};

void PrintTo(const EquivalentCase& c, std::ostream* os) { *os << c.name; }

class Equivalent : public ::testing::TestWithParam<EquivalentCase> {};

TEST_P(Equivalent, ScatterAlike) {
  const auto& c = GetParam();
  for (const Inputs& in : {Inputs{"", {0, 0.5, 1}, {0, 0, 1}, 1.0, 21.0, 15.0},
                           Inputs{"", {0.7, 0, 0.7}, {0, 0, -1}, 0.0, 22.0, 200.0},
                           Inputs{"", {0.9, 0, 0.1}, {0, 0, 1}, 0.0, 22.0, 0.0}}) {
    Record ra = Filled(in);
    Record rb = Filled(in);
    ra[c.slot] = c.a;
    rb[c.slot] = c.b;
    Record oa = Scattered(ra);
    Record ob = Scattered(rb);
    oa[c.slot] = ob[c.slot] = 0.0;  // the input slot itself differs, unless written
    EXPECT_TRUE(SameBits(oa, ob));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Equivalent,
    ::testing::Values(EquivalentCase{"seed_fraction", QelRandomSeed, 7.0, 7.9},
                      EquivalentCase{"seed_minus_one", QelRandomSeed, -1.0, 0x1p32 - 1},
                      EquivalentCase{"seed_wraps", QelRandomSeed, 0x1p32 + 1.5, 1.0},
                      EquivalentCase{"seed_nan", QelRandomSeed, kNaN, 0.0},
                      EquivalentCase{"seed_infinite", QelRandomSeed, kInf, 0.0},
                      EquivalentCase{"seed_huge", QelRandomSeed, 1e19, 0.0},
                      EquivalentCase{"mirror_flag_zero_half", QelTransmitFlag, 0.0, 0.5},
                      EquivalentCase{"mirror_flag_minus_one", QelTransmitFlag, 0.0, -1.0},
                      EquivalentCase{"mirror_flag_two", QelTransmitFlag, 0.0, 2.0},
                      EquivalentCase{"mirror_flag_nan", QelTransmitFlag, 0.0, kNaN}),
    qel::test::CaseName{});

TEST(Scatter, SeedsChangeTheDraws) {
  // Different seeds give different diffuse directions on a ray that always
  // falls back (reflected by total reflection onto the wrong side).
  Record a = Scattered(Filled({"", {1, 0, 0.001}, {0, 0, -1}, 0.0, 1.0, 0.0}));
  Record b = Scattered(Filled({"", {1, 0, 0.001}, {0, 0, -1}, 0.0, 2.0, 0.0}));
  EXPECT_EQ(a[QelTransmitFlag], 0.0);
  EXPECT_GT(a[QelRayDir + 2], 0.0);
  EXPECT_NE(Bits(a[QelRayDir]), Bits(b[QelRayDir]));
}

TEST(Scatter, NormalIncidenceRefractsWithoutNan) {
  // Rays along their own surface normal, over many directions: some of these
  // normalise to a cosine of 1 + 2^-52 and must still refract.
  std::mt19937 random(5);
  std::normal_distribution<double> gauss;
  for (int i = 0; i < 20000; ++i) {
    const std::array<double, 3> v{gauss(random), gauss(random), std::fabs(gauss(random)) + 0.1};
    Record r = Scattered(Filled({"", v, v, 1.0, double(i), 0.0}));
    ASSERT_FALSE(std::isnan(r[QelRayDir]) || std::isnan(r[QelRayDir + 1]) || std::isnan(r[QelRayDir + 2])) << i;
  }
}

TEST(Scatter, FacetTransmitsWithTheFresnelFrequency) {
  // A normally incident ray meets the unturned facet at 19.8 degrees from the
  // index-1.5 side.  Over n seeds the number of transmissions is binomial with
  // the facet's unpolarised Fresnel transmittance T, computed here from the
  // textbook formulas.  The bound of 5 standard deviations is exceeded with
  // probability 6e-7 by a correct model; a T off by 0.3% already fails it.
  const double ci = std::cos(19.8 * M_PI / 180.0);
  const double ct = std::sqrt(1.0 - 2.25 * (1.0 - ci * ci));
  const double rs = std::pow((1.5 * ci - ct) / (1.5 * ci + ct), 2);
  const double rp = std::pow((ci - 1.5 * ct) / (ci + 1.5 * ct), 2);
  const double t = 1.0 - (rs + rp) / 2.0;

  const int n = 400000;
  int transmitted = 0;
  Record r = Filled({"", {0, 0, 1}, {0, 0, 1}, 1.0, 0.0, 0.0});
  for (int seed = 0; seed < n; ++seed) {
    Record call = r;
    call[QelRandomSeed] = seed;
    Library().Scatter(call.data());
    transmitted += call[QelTransmitFlag] == 1.0;
  }
  const double sigma = std::sqrt(n * t * (1.0 - t));
  EXPECT_NEAR(transmitted, n * t, 5.0 * sigma) << "T = " << t;
}

struct LabelCase {
  std::uint8_t number;
  std::string label;
};

void PrintTo(const LabelCase& c, std::ostream* os) { *os << int(c.number); }

class ParamNames : public ::testing::TestWithParam<LabelCase> {};

TEST_P(ParamNames, WritesTheLabelAndNoMore) {
  std::array<unsigned char, 32> buffer;
  buffer.fill(0xff);
  buffer[0] = GetParam().number;
  EXPECT_EQ(Library().ParamNames(reinterpret_cast<char*>(buffer.data())), 0);
  const std::string& label = GetParam().label;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data())), label);
  // Bytes past the label's terminator keep 0xFF.
  for (std::size_t i = label.size() + 1; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xff) << "byte " << i;
}

INSTANTIATE_TEST_SUITE_P(Table, ParamNames,
                         ::testing::Values(LabelCase{1, "Orientation of QEL"}, LabelCase{0, ""}, LabelCase{2, ""},
                                           LabelCase{127, ""}, LabelCase{0x81, ""}, LabelCase{0xff, ""},
                                           LabelCase{'O', ""}));

TEST(ParamNames, SecondCallOnAFilledBufferReadsTheLetterO) {
  char buffer[19];
  buffer[0] = 1;
  Library().ParamNames(buffer);
  ASSERT_EQ(std::string(buffer), "Orientation of QEL");
  Library().ParamNames(buffer);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(buffer[1], 'r');
}

}  // namespace
