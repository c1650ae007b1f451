// The built shared library, loaded by path and called through its exported
// names as a host ray tracer does.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "built_library.h"
#include "qel_scatter.h"
#include "record_contract.h"
#include "test_support.h"

namespace {

using qel::test::Bits;

// NaN and infinity are fed in as inputs below; checks that may meet them compare bits, because a
// NaN compares unequal even to itself.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

const qel::host::ScatterLibrary& Library() { return qel::test::BuiltLibrary(); }

constexpr int kSlots = 64;  // a host may pass more than the QelRecordSlots (52) used
using Record = std::array<double, kSlots>;

// One test case, filled in by position: name, ray, normal, flag, seed, orientation, then the two
// indices. Cases that stop at the orientation get indices 1.5 and 1.0. A field added in the middle
// would shift the values of the existing braces.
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

// GoogleTest finds this by argument-dependent lookup and prints the case name in failures; without
// it a parameter is shown as raw bytes.
void PrintTo(const Inputs& c, std::ostream* os) { *os << c.name; }

// Every slot starts as a distinct pattern (numbers, NaNs with payloads,
// negative zero), so an accidental write shows.
Record Filled(const Inputs& in) {
  Record r;
  // The fixed seed gives two calls of Filled the same background, so two records differ only where
  // their inputs do. The comparisons of whole records below depend on that.
  std::mt19937_64 patterns(77);
  for (int i = 0; i < kSlots; ++i) {
    std::uint64_t b = patterns();
    // The OR sets the whole exponent and the lowest mantissa bit, so the result is a NaN and
    // cannot be an infinity, whatever the random bits were.
    if (i % 5 == 0) b |= 0x7ff0000000000001ull;  // a NaN with a payload
    // This comes second and so wins where both apply: slots 0 and 35 hold -0.0, not a NaN. Slot 10
    // keeps its NaN, so the 1.0 expected there after a call must come from the call.
    if (i % 7 == 0) b = 0x8000000000000000ull;   // -0.0
    r[i] = qel::test::FromBits(b);
  }
  // The inputs go in after the patterns, which would otherwise overwrite them.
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

// Takes the record by value and returns the scattered copy, so the caller still has its input to
// compare with. A nonzero return code is reported but does not stop the test.
Record Scattered(Record r) {
  EXPECT_EQ(Library().Scatter(r.data()), 0);
  return r;
}

::testing::AssertionResult SameBits(const Record& a, const Record& b) {
  // Compares the full 64 slots, including the 12 beyond the library's 52. Comparing bits tells
  // -0.0 from +0.0 and lets identical NaNs match, neither of which == would do.
  for (int i = 0; i < kSlots; ++i) {
    if (Bits(a[i]) != Bits(b[i]))
      return ::testing::AssertionFailure() << "slot " << i << ": " << std::hexfloat << a[i] << " vs " << b[i];
  }
  return ::testing::AssertionSuccess();
}

// The fixture holds no state; it only ties the parameterised tests to the table of Inputs
// instantiated further down.
class RecordContract : public ::testing::TestWithParam<Inputs> {};

TEST_P(RecordContract, WritesOnlyTheResultSlots) {
  const Record before = Filled(GetParam());
  const Record after = Scattered(before);

  // An empty result means the contract held. Passing kSlots instead of 52 puts the host's extra
  // slots under the check as well.
  const auto breach = qel::test::FindContractBreach(before.data(), after.data(), kSlots);
  EXPECT_FALSE(breach) << breach->what << ": slot " << breach->slot << " " << qel::test::Hex(breach->before) << " -> "
                       << qel::test::Hex(breach->after);
}

// The checker itself: each way a call could break the contract is found.
TEST(RecordContractChecker, FindsEachBreach) {
  const Record before = Filled({"base", {0.3, -0.4, 0.8}, {0, 0, 1}, 1.0, 17.0, 30.0});
  const Record good = Scattered(before);
  // The starting point must pass the checker; otherwise a breach found below could come from the
  // call itself and not from the planted value.
  ASSERT_FALSE(qel::test::FindContractBreach(before.data(), good.data(), kSlots));
  // One value planted in a good result, and the slot the checker has to name for it.
  struct Fault {
    const char* name;
    int slot;
    double value;
    int flagged_slot;
  };
  // The two kinds of slot need different faults. In an untouched slot any change counts, such as
  // orientation 30 becoming 31. In a result slot the value itself is at fault: slot 15 may hold
  // +0.0 or 1.0, so -0.0 and 0.5 are both breaches.
  const Fault faults[] = {
      {"slot 3 written", 3, 0.5, 3},
      {"slot 11 written", 11, 0.5, 11},
      {"slot 63 written", 63, 0.5, 63},
      {"slot 10 not 1.0", QelCallDone, 0.0, QelCallDone},
      {"slot 15 is -0.0", QelTransmitFlag, -0.0, QelTransmitFlag},
      {"slot 15 is 0.5", QelTransmitFlag, 0.5, QelTransmitFlag},
      {"slot 16 written", QelRandomSeed, 0.0, QelRandomSeed},
      {"slot 51 written", QelOrientationDeg, 31.0, QelOrientationDeg},
      {"negative NaN in slot 4", QelRayDir, qel::test::FromBits(0xfff8000000000000), QelRayDir},
      {"NaN with a payload in slot 8", QelFilmAxis + 1, qel::test::FromBits(0x7ff8000000000001), QelFilmAxis + 1},
      {"signalling NaN in slot 9", QelFilmAxis + 2, qel::test::FromBits(0x7ff0000000000001), QelFilmAxis + 2},
  };
  for (const Fault& f : faults) {
    // Each fault starts from a new copy of the good record, so faults do not pile up and the slot
    // named belongs to this one.
    Record after = good;
    after[f.slot] = f.value;
    const auto breach = qel::test::FindContractBreach(before.data(), after.data(), kSlots);
    ASSERT_TRUE(breach) << f.name;
    EXPECT_EQ(breach->slot, static_cast<std::size_t>(f.flagged_slot)) << f.name;
  }
  // Slot 12: left alone on a transmission, +0.0 on a reflection.
  Record transmitted = good;
  // The flag now says transmitted, so slot 12 should still hold its random pattern from Filled;
  // the 0.0 put there counts as a write.
  transmitted[QelTransmitFlag] = 1.0;
  transmitted[QelReflectedMark] = 0.0;
  ASSERT_TRUE(qel::test::FindContractBreach(before.data(), transmitted.data(), kSlots));
  Record reflected = good;
  reflected[QelTransmitFlag] = 0.0;
  // The opposite case: the flag says reflected, but slot 12 still has its old pattern, as if the
  // mark had not been written.
  reflected[QelReflectedMark] = before[QelReflectedMark];
  ASSERT_TRUE(qel::test::FindContractBreach(before.data(), reflected.data(), kSlots));
  // A zero of the wrong sign is a breach too, which a comparison with == would miss.
  reflected[QelReflectedMark] = -0.0;
  ASSERT_TRUE(qel::test::FindContractBreach(before.data(), reflected.data(), kSlots));
}

TEST_P(RecordContract, EqualRecordsGiveEqualResults) {
  const Record before = Filled(GetParam());
  const Record first = Scattered(before);
  Record other = Filled({"other", {0.3, -0.2, 0.9}, {0, 0, 1}, 1.0, 12345.0, 10.0});
  // The record in between has another ray, seed and orientation, so a generator or axis carried
  // over from one call to the next would show in the repeat. Its result is not needed.
  Scattered(other);  // a call in between changes nothing
  EXPECT_TRUE(SameBits(Scattered(before), first));
}

TEST_P(RecordContract, FilmAxisDependsOnOrientationAlone) {
  const Record after = Scattered(Filled(GetParam()));
  // Ray, normal, flag and seed are fixed values unrelated to the case; only the orientation is
  // taken from it. Bits are compared so that the NaN orientation case can match too.
  Record reference = Filled({"reference", {1, 2, 3}, {0, 1, 0}, 0.0, 99.0, GetParam().orientation});
  reference = Scattered(reference);
  for (int i = QelFilmAxis; i < QelFilmAxis + 3; ++i) EXPECT_EQ(Bits(after[i]), Bits(reference[i])) << "slot " << i;
}

// Ordinary geometry comes first, then degenerate vectors, then NaN, infinite, huge, zero or
// negative inputs. These are run for the contract, repeatability and the film axis; no particular
// ray direction is expected of them.
INSTANTIATE_TEST_SUITE_P(Records, RecordContract,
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
                                           Inputs{
                                               "negative_indices", {0, 0.5, 1}, {0, 0, 1}, 1.0, 15.0, 0.0, -1.5, 1.0}),
                         qel::test::CaseName{});

// TEST_P suites are registered under their instantiation prefix, here Records/RecordContract, so
// this plain test with the same suite name does not collide with them.
TEST(RecordContract, UnturnedFilmAxisIsWrittenOverTheNormal) {
  const Record after = Scattered(Filled({"", {0, 0.5, 1}, {3, 4, 5}, 1.0, 1.0, 0.0}));
  // At orientation 0 the axis lies in the x-z plane, tilted 19.8 degrees from z: about (0.3387, 0,
  // 0.9409). The input normal (3, 4, 5) occupied the same slots and must be gone.
  EXPECT_NEAR(after[QelFilmAxis + 0], std::sin(19.8 * M_PI / 180.0), 1e-15);
  EXPECT_EQ(after[QelFilmAxis + 1], 0.0);
  EXPECT_NEAR(after[QelFilmAxis + 2], std::cos(19.8 * M_PI / 180.0), 1e-15);
}

// Records that differ only in slots whose values mean the same must scatter
// identically, bit for bit.
struct EquivalentCase {
  // Two values, a and b, for one slot that the call must treat as the same.
  std::string name;
  int slot;
  double a;
  double b;
};

void PrintTo(const EquivalentCase& c, std::ostream* os) { *os << c.name; }

class Equivalent : public ::testing::TestWithParam<EquivalentCase> {};

TEST_P(Equivalent, ScatterAlike) {
  const auto& c = GetParam();
  // Three geometries, so that an equivalence is tried on differing paths through the call. The
  // value under test replaces the one given here, so the seed or flag in these braces matters only
  // when another slot is being varied.
  for (const Inputs& in :
       {Inputs{"", {0, 0.5, 1}, {0, 0, 1}, 1.0, 21.0, 15.0}, Inputs{"", {0.7, 0, 0.7}, {0, 0, -1}, 0.0, 22.0, 200.0},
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

INSTANTIATE_TEST_SUITE_P(Table, Equivalent,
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
  // Same record as the first except for the seed, 2 instead of 1, so a different direction can
  // only come from the draws.
  Record b = Scattered(Filled({"", {1, 0, 0.001}, {0, 0, -1}, 0.0, 2.0, 0.0}));
  EXPECT_EQ(a[QelTransmitFlag], 0.0);
  // The fallback direction points up, although the surface normal given points down.
  EXPECT_GT(a[QelRayDir + 2], 0.0);
  EXPECT_NE(Bits(a[QelRayDir]), Bits(b[QelRayDir]));
}

TEST(Scatter, NormalIncidenceRefractsWithoutNan) {
  // Rays along their own surface normal, over many directions: some of these
  // normalise to a cosine of 1 + 2^-52 and must still refract.
  std::mt19937 random(5);
  std::normal_distribution<double> gauss;
  for (int i = 0; i < 20000; ++i) {
    // The 0.1 added to z keeps the vector away from zero length, so it can be normalised. The same
    // vector serves as ray and normal. With a cosine of 1 + 2^-52, 1 - cos² is about -2^-51, and
    // its plain square root would be a NaN.
    const std::array<double, 3> v{gauss(random), gauss(random), std::fabs(gauss(random)) + 0.1};
    Record r = Scattered(Filled({"", v, v, 1.0, double(i), 0.0}));
    ASSERT_FALSE(std::isnan(r[QelRayDir]) || std::isnan(r[QelRayDir + 1]) || std::isnan(r[QelRayDir + 2])) << i;
  }
}

// One NaN: whatever NaN comes in (either sign, quiet or signalling, with or
// without a payload) and wherever it comes in, every NaN the call writes is
// 0x7ff8000000000000, and the results that are not NaN are those of the same
// record with the plain quiet NaN in its place.
TEST(Scatter, WritesOneNaNWhateverNaNCameIn) {
  // In order: the plain quiet NaN, its negative, a signalling NaN, a negative signalling one
  // (0xfff4 leaves the quiet bit clear), a quiet one with a payload, and all bits set.
  const std::uint64_t nans[] = {0x7ff8000000000000, 0xfff8000000000000, 0x7ff0000000000001,
                                0xfff4000000000000, 0x7ffc0000deadbeef, 0xffffffffffffffff};
  // The seed and flag slots are left out because a NaN there is read as 0, which the Equivalent
  // table covers.
  const int slots[] = {QelRayDir,           QelRayDir + 2,    QelSurfNormal,    QelSurfNormal + 1,
                       QelIndexTransmitted, QelIndexIncident, QelOrientationDeg};
  int nan_written = 0;
  for (const int slot : slots) {
    for (const double flag : {1.0, 0.0}) {
      for (const Inputs& in : {Inputs{"", {0.3, -0.4, 0.8}, {0, 0, 1}, flag, 17.0, 30.0},
                               Inputs{"", {1, 0, 0.001}, {0, 0, -1}, flag, 2.0, 0.0}}) {
        Record plain = Filled(in);
        plain[slot] = kNaN;
        // The expected result is the library's own for the plain quiet NaN, so this test checks
        // independence from the NaN's form, not the numbers themselves.
        const Record reference = Scattered(plain);
        for (const std::uint64_t nan : nans) {
          Record before = Filled(in);
          before[slot] = qel::test::FromBits(nan);
          const Record after = Scattered(before);
          const auto breach = qel::test::FindContractBreach(before.data(), after.data(), kSlots);
          ASSERT_FALSE(breach) << "NaN " << std::hex << nan << " in slot " << std::dec << slot << ": " << breach->what
                               << ", slot " << breach->slot << " " << qel::test::Hex(breach->after);
          // Slots 4 to 9: the three of the ray direction, then the three of the film axis.
          for (int i = QelRayDir; i < QelFilmAxis + 3; ++i) {
            nan_written += std::isnan(after[i]);
            EXPECT_EQ(Bits(after[i]), Bits(reference[i]))
                << "NaN " << std::hex << nan << " in slot " << std::dec << slot << ", result slot " << i;
          }
        }
      }
    }
  }
  // Guards against a vacuous pass, in which no NaN reached a result. The total is 7 slots x 2
  // flags x 2 records x 6 NaNs x 6 result slots = 1,008.
  EXPECT_GT(nan_written, 400);  // the NaNs reached the results (480 of 1,008 slots)
}

struct LabelCase {
  std::uint8_t number;
  std::string label;
};

// The cast prints the number; a std::uint8_t would be streamed as a character.
void PrintTo(const LabelCase& c, std::ostream* os) { *os << int(c.number); }

class ParamNames : public ::testing::TestWithParam<LabelCase> {};

TEST_P(ParamNames, WritesTheLabelAndNoMore) {
  // Larger than the 19 bytes a label needs, so a write past the end lands in bytes that are
  // checked. The elements are unsigned because 0xff in a signed char would compare as -1.
  std::array<unsigned char, 32> buffer;
  buffer.fill(0xff);
  // Byte 0 is both the input, the parameter number, and the first byte of the output.
  buffer[0] = GetParam().number;
  EXPECT_EQ(Library().ParamNames(reinterpret_cast<char*>(buffer.data())), 0);
  const std::string& label = GetParam().label;
  // Building the string stops at the first zero byte, so for an empty label this checks that byte
  // 0 was cleared. The loop below then starts at byte 1, or at byte 19 for the 18-character label.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data())), label);
  // Bytes past the label's terminator keep 0xFF.
  for (std::size_t i = label.size() + 1; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xff) << "byte " << i;
}

// Only number 1 has a label. 0x81 is 1 with the high bit set, so it would catch a call that looked
// at the low seven bits alone; 0x81 and 0xff are also negative where char is signed.
INSTANTIATE_TEST_SUITE_P(Table, ParamNames,
                         ::testing::Values(LabelCase{1, "Orientation of QEL"}, LabelCase{0, ""}, LabelCase{2, ""},
                                           LabelCase{127, ""}, LabelCase{0x81, ""}, LabelCase{0xff, ""},
                                           LabelCase{'O', ""}));

TEST(ParamNames, SecondCallOnAFilledBufferReadsTheLetterO) {
  char buffer[19];
  buffer[0] = 1;
  Library().ParamNames(buffer);
  ASSERT_EQ(std::string(buffer), "Orientation of QEL");
  // The first call replaced the number 1 with 'O', which is 79 and has no label. A host that
  // reuses a buffer must therefore set byte 0 again before each call.
  Library().ParamNames(buffer);
  EXPECT_EQ(buffer[0], '\0');
  // An empty label clears byte 0 and leaves the rest, so the second letter of the old label is
  // still there.
  EXPECT_EQ(buffer[1], 'r');
}

}  // namespace
