// The per-call random stream: MT19937 words, the seed conversion and the
// two-word uniform draw.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "random/canonical_draw.h"
#include "random/random_stream.h"
#include "random/seed.h"
#include "test_support.h"

namespace {

using qel::CanonicalDraw;
using qel::CanonicalFromWords;
using qel::RandomStream;
using qel::SeedFromRandomSeed;
using qel::test::ScriptedWords;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(RandomStream, PublishedCheckValue) {
  // The 10,000th output for the default seed 5489.
  RandomStream words(5489u);
  std::uint32_t word = 0;
  for (int i = 0; i < 10000; ++i) word = words();
  EXPECT_EQ(word, 4123659995u);
}

TEST(RandomStream, MatchesStdMt19937AcrossBlockBoundaries) {
  // Lengths cross the first block (624 words) and the twist offset (397) so the
  // lazily seeded, word-by-word twisted state is checked on every path.
  std::vector<std::uint32_t> seeds = {0u, 1u, 5489u, 0x7fffffffu, 0x80000000u, 0xffffffffu};
  std::mt19937 seed_source(20261222u);
  for (int i = 0; i < 200; ++i) seeds.push_back(static_cast<std::uint32_t>(seed_source()));

  for (const std::uint32_t seed : seeds) {
    RandomStream words(seed);
    std::mt19937 reference(seed);
    for (int i = 0; i < 3 * RandomStream::kStateWords + 5; ++i) {
      const auto expected = static_cast<std::uint32_t>(reference());
      const std::uint32_t got = words();
      ASSERT_EQ(got, expected) << "seed " << seed << ", word " << i;
    }
  }
}

TEST(RandomStream, SeedingAheadChangesNoWord) {
  // Slices of seeding run before and between draws, of sizes that stop short
  // of, reach and overrun the last word the first output reads (397), must
  // leave the sequence that of std::mt19937.
  struct Plan {
    std::vector<int> slices_before_first;  // SeedAhead calls before the first word
    int slice_between;                     // SeedAhead before every later word, 0 for none
  };
  const std::vector<Plan> plans = {
      {{1}, 0},
      {{30, 30, 30}, 0},
      {{396}, 0},
      {{397}, 0},
      {{398}, 0},
      {{1000}, 0},
      {{30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30}, 30},
      {{}, 1},
      {{200}, 700},
  };
  for (const std::uint32_t seed : {0u, 5489u, 0xffffffffu, 2026u}) {
    for (const Plan& plan : plans) {
      RandomStream words(seed);
      std::mt19937 reference(seed);
      for (const int slice : plan.slices_before_first) words.SeedAhead(slice);
      for (int i = 0; i < 2 * RandomStream::kStateWords + 3; ++i) {
        if (i > 0 && plan.slice_between > 0) words.SeedAhead(plan.slice_between);
        ASSERT_EQ(words(), static_cast<std::uint32_t>(reference())) << "seed " << seed << ", word " << i;
      }
    }
  }
}

TEST(RandomStream, StreamsKeepTheirOwnState) {
  // Two streams drawn in turn, and a copy taken mid-block, each give their own
  // seed's sequence across block boundaries: no state is shared between
  // streams, and a copy owns its words.
  RandomStream a(42u);
  RandomStream b(7u);
  std::mt19937 ref_a(42u);
  std::mt19937 ref_b(7u);
  for (int i = 0; i < 700; ++i) {
    ASSERT_EQ(a(), static_cast<std::uint32_t>(ref_a())) << "word " << i;
    ASSERT_EQ(b(), static_cast<std::uint32_t>(ref_b())) << "word " << i;
  }
  RandomStream copy = a;
  std::mt19937 ref_copy = ref_a;
  for (int i = 0; i < 600; ++i) ASSERT_EQ(a(), static_cast<std::uint32_t>(ref_a())) << "word " << 700 + i;
  for (int i = 0; i < 600; ++i) ASSERT_EQ(copy(), static_cast<std::uint32_t>(ref_copy())) << "copy, word " << 700 + i;
}

struct SeedCase {
  double random_seed;
  std::uint32_t seed;
};

void PrintTo(const SeedCase& c, std::ostream* os) { *os << std::hexfloat << c.random_seed; }

class SeedConversion : public ::testing::TestWithParam<SeedCase> {};

TEST_P(SeedConversion, TruncatesTowardZeroAndKeepsLow32Bits) {
  EXPECT_EQ(SeedFromRandomSeed(GetParam().random_seed), GetParam().seed) << GetParam().random_seed;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SeedConversion,
    ::testing::Values(SeedCase{7.0, 7u}, SeedCase{7.9, 7u}, SeedCase{0.9, 0u}, SeedCase{-0.9, 0u}, SeedCase{-0.0, 0u},
                      SeedCase{0.0, 0u}, SeedCase{1.0, 1u}, SeedCase{-1.0, 0xffffffffu}, SeedCase{-12.9, 0xfffffff4u},
                      SeedCase{0x1p32, 0u}, SeedCase{0x1p32 + 1.5, 1u}, SeedCase{0x1p32 + 3.0, 3u},
                      SeedCase{0x1p32 - 1.0, 0xffffffffu}, SeedCase{0x1p52 + 5.0, 5u},
                      // the largest doubles below 2^63 in magnitude still convert
                      SeedCase{0x1.fffffffffffffp62, 0xfffffc00u}, SeedCase{-0x1.fffffffffffffp62, 0x400u},
                      // 2^63 and beyond, the infinities and NaN give 0, as does -2^63 itself
                      SeedCase{0x1p63, 0u}, SeedCase{-0x1p63, 0u}, SeedCase{1e19, 0u}, SeedCase{-1e19, 0u},
                      SeedCase{std::numeric_limits<double>::max(), 0u}, SeedCase{kInf, 0u}, SeedCase{-kInf, 0u},
                      SeedCase{kNaN, 0u}, SeedCase{-kNaN, 0u},
                      SeedCase{std::numeric_limits<double>::denorm_min(), 0u}));

// The same edges as constant expressions.  A double of magnitude 2^63 or more
// converted to a 64-bit integer is undefined behaviour, which a constant
// expression may not hold: a guard that let 2^63 through to the cast stops
// this file from compiling, on every target and build.  (At run time the
// conversion gives some value without complaint: the seed 0 on x86-64, where
// cvttsd2si gives 2^63 as -2^63, and another on aarch64, where fcvtzs
// saturates to 2^63 - 1; only the sanitizers' trees would see it.)
static_assert(SeedFromRandomSeed(0x1p63) == 0u);
static_assert(SeedFromRandomSeed(-0x1p63) == 0u);
static_assert(SeedFromRandomSeed(0x1p64) == 0u);
static_assert(SeedFromRandomSeed(0x1.fffffffffffffp62) == 0xfffffc00u);
static_assert(SeedFromRandomSeed(-0x1.fffffffffffffp62) == 0x400u);
static_assert(SeedFromRandomSeed(kInf) == 0u && SeedFromRandomSeed(-kInf) == 0u && SeedFromRandomSeed(kNaN) == 0u);

struct WordPairCase {
  std::uint32_t w1;
  std::uint32_t w2;
  double draw;
};

void PrintTo(const WordPairCase& c, std::ostream* os) { *os << "(" << c.w1 << ", " << c.w2 << ")"; }

class CanonicalWords : public ::testing::TestWithParam<WordPairCase> {};

TEST_P(CanonicalWords, FirstWordIsTheLowHalf) {
  const WordPairCase& c = GetParam();
  const double draw = CanonicalFromWords(c.w1, c.w2);
  EXPECT_EQ(draw, c.draw) << std::hexfloat << draw << " for (" << c.w1 << ", " << c.w2 << ")";
  EXPECT_FALSE(std::signbit(draw));
}

INSTANTIATE_TEST_SUITE_P(Table, CanonicalWords,
                         ::testing::Values(WordPairCase{0u, 0u, 0.0}, WordPairCase{1u, 0u, 0x1p-64},
                                           WordPairCase{0u, 1u, 0x1p-32},
                                           WordPairCase{1u << 10, 1u << 31, 0.5},  // tie rounds to even
                                           WordPairCase{(1u << 10) + 1u, 1u << 31, 0.5 + 0x1p-53},  // just past the tie
                                           WordPairCase{0xffffffffu - (1u << 10), 0xffffffffu, 0x1.fffffffffffffp-1},
                                           WordPairCase{0xffffffffu - (1u << 10) + 1u, 0xffffffffu, 1.0},
                                           WordPairCase{0xffffffffu, 0xffffffffu, 1.0}));

TEST(CanonicalDraw, TakesTwoWordsInOrder) {
  ScriptedWords words{{1u << 10, 1u << 31, 0u, 1u}};
  EXPECT_EQ(CanonicalDraw(words), 0.5);
  EXPECT_EQ(words.taken, 2u);
  EXPECT_EQ(CanonicalDraw(words), 0x1p-32);
  EXPECT_EQ(words.taken, 4u);
}

struct FirstDrawsCase {
  double random_seed;
  std::vector<double> approx;
};

void PrintTo(const FirstDrawsCase& c, std::ostream* os) { *os << c.random_seed; }

class FirstDraws : public ::testing::TestWithParam<FirstDrawsCase> {};

TEST_P(FirstDraws, OfTheSeededStream) {
  RandomStream words(SeedFromRandomSeed(GetParam().random_seed));
  for (const double expected : GetParam().approx) EXPECT_NEAR(CanonicalDraw(words), expected, 5e-4);
}

INSTANTIATE_TEST_SUITE_P(Table, FirstDraws,
                         ::testing::Values(FirstDrawsCase{1.0, {0.997}}, FirstDrawsCase{0.0, {0.593, 0.844, 0.858}},
                                           FirstDrawsCase{kNaN, {0.593, 0.844, 0.858}},
                                           FirstDrawsCase{-kInf, {0.593, 0.844, 0.858}}));

TEST(CanonicalDraw, IsTheRoundedWordPairOnAStream) {
  // On 2^20 pairs of MT19937 words: the draw is the 64-bit integer w2 * 2^32 +
  // w1 (first word low) rounded once to the nearest double and scaled by
  // 2^-64, exactly.  A swapped pair, another word count or a rounding on the
  // way breaks it.  A clamp below 1 would not show here (a stream draws 1.0
  // about once in 2^42 draws): the word-pair table above pins it.
  for (std::uint32_t seed = 1; seed <= 4; ++seed) {
    RandomStream words(seed);
    std::mt19937 reference(seed);
    for (int i = 0; i < (1 << 18); ++i) {
      const std::uint64_t w1 = reference();
      const std::uint64_t w2 = reference();
      const double expected = static_cast<double>((w2 << 32) | w1) * 0x1p-64;  // one rounding, to nearest
      const double u = CanonicalDraw(words);
      ASSERT_EQ(qel::test::Bits(u), qel::test::Bits(expected)) << "seed " << seed << ", draw " << i;
    }
  }
}

}  // namespace
