// The statistics behind qel-trace --check: the exact binomial test and Holm's
// procedure against values worked out exactly, and the statistics check on
// counts a correct library gives and on counts off the model.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "check/check.h"
#include "check/check_run.h"
#include "core/summary.h"

namespace {

using qel::trace::AngleSummary;
using qel::trace::Scene;
namespace check = qel::trace::check;

// Two-sided p-values min(1, 2 min(P(X <= k), P(X >= k))), summed in exact
// rational arithmetic (Python's fractions) from the binomial mass function.
struct BinomialCase {
  std::uint64_t k, n;
  double p;
  double p_value;
};
const BinomialCase kBinomialCases[] = {
    {0, 10, 0.5, 0.001953125},             // 2 * 2^-10
    {5, 10, 0.5, 1.0},                     // the middle: both tails above 1/2
    {40, 100, 0.3, 0.04197715200784936},   // upper tail
    {20, 100, 0.3, 0.03292570648373895},   // lower tail
    {3, 1000, 0.01, 0.02014530954402876},  // few successes
    {980, 1000, 0.95, 1.5317692753271564e-06},
    {0, 100000, 0.0, 1.0},  // total reflection: none may transmit
    {1, 100000, 0.0, 0.0},
    {100000, 100000, 1.0, 1.0},
    {99999, 100000, 1.0, 0.0},
};

TEST(CheckStatistics, BinomialTwoSidedPIsExact) {
  for (const BinomialCase& c : kBinomialCases) {
    const double got = check::BinomialTwoSidedP(c.k, c.n, c.p);
    // The mass function comes from log-gamma values of order n log n, whose
    // rounding leaves a relative error of about 1e-12 at n = 1000.
    EXPECT_NEAR(got, c.p_value, 1e-10 * c.p_value) << c.k << " of " << c.n << " at p = " << c.p;
  }
}

TEST(CheckStatistics, HolmStepsDownAndStops) {
  // Sorted: 0.005 <= 0.05/4, 0.01 <= 0.05/3, 0.015 <= 0.05/2, 0.04 <= 0.05: all,
  // where Bonferroni's 0.05/4 for each would reject two.
  EXPECT_EQ(check::HolmRejects({0.01, 0.04, 0.015, 0.005}, 0.05), (std::vector<bool>(4, true)));
  // Sorted: 0.005 <= 0.05/4, 0.01 <= 0.05/3, 0.03 > 0.05/2 stops, so 0.04 is kept too.
  EXPECT_EQ(check::HolmRejects({0.01, 0.04, 0.03, 0.005}, 0.05), (std::vector<bool>{true, false, false, true}));
  // One p-value at alpha / m is rejected, and it is the smallest one that decides.
  EXPECT_EQ(check::HolmRejects({0.0125, 0.9, 0.9, 0.9}, 0.05), (std::vector<bool>{true, false, false, false}));
  EXPECT_EQ(check::HolmRejects({0.0126, 0.013, 0.014, 0.015}, 0.05), (std::vector<bool>(4, false)));
}

// Summaries as a library gives them: at each angle of the default sweep, the
// transmitted count nearest its expected value, shifted by `shift` standard
// deviations at `angle`.
std::vector<AngleSummary> Sweep(double shift_sd, double angle) {
  const Scene scene;
  std::vector<AngleSummary> summaries;
  for (double polar = 0.0; polar <= 85.0; polar += 5.0) {
    AngleSummary s;
    s.polar_deg = polar;
    s.rays = 100000;
    const auto e = qel::trace::ExpectedAt(scene, polar);
    const double p = qel::trace::FacetFromBehind(e) ? 0.0 : e.facet.transmittance;
    double mean = p * 1e5;
    if (polar == angle) mean += shift_sd * std::sqrt(1e5 * p * (1.0 - p));
    s.transmitted = static_cast<std::uint64_t>(std::llround(mean));
    summaries.push_back(s);
  }
  return summaries;
}

TEST(CheckStatistics, PassesOnTheModelAndFailsOffIt) {
  const Scene scene;
  EXPECT_EQ(check::Statistics(scene, Sweep(0.0, 0.0)).outcome, check::Outcome::kPass);
  // Four standard deviations at one angle of 18 is within a bound of 1e-6 for
  // the family; seven are far beyond it.
  EXPECT_EQ(check::Statistics(scene, Sweep(4.0, 10.0)).outcome, check::Outcome::kPass);
  const check::Check off = check::Statistics(scene, Sweep(7.0, 10.0));
  EXPECT_EQ(off.outcome, check::Outcome::kFail);
  ASSERT_FALSE(off.details.empty());
  EXPECT_NE(off.details.front().find("at 10°"), std::string::npos) << off.details.front();
  // One ray transmitted where the facet reflects them all.
  std::vector<AngleSummary> leak = Sweep(0.0, 0.0);
  leak.back().transmitted = 1;
  EXPECT_EQ(check::Statistics(scene, leak).outcome, check::Outcome::kFail);
  // Unexplained rays and non-zero returns fail, whatever the counts.
  std::vector<AngleSummary> odd = Sweep(0.0, 0.0);
  odd[3].unexplained = 1;
  EXPECT_EQ(check::Statistics(scene, odd).outcome, check::Outcome::kFail);
  odd = Sweep(0.0, 0.0);
  odd[3].nonzero_returns = 1;
  EXPECT_EQ(check::Statistics(scene, odd).outcome, check::Outcome::kFail);
}

// The power the family error rate of 1e-6 gives, at every angle where the
// facet transmits: a count six standard deviations off fails, five pass.
// Holm's smallest bound is 1e-6 / 18, about 5.6e-8; six standard deviations
// give p of about 2e-9 and five about 6e-7, so a rate 1000 times looser
// (1e-9) passes the six and one 1000 times stricter (1e-3) fails the five.
TEST(CheckStatistics, SixStandardDeviationsAtAnyOneAngleFailAndFivePass) {
  const Scene scene;
  int transmitting = 0;
  for (const AngleSummary& s : Sweep(0.0, 0.0)) {
    if (s.transmitted == 0) continue;  // totally reflected at the facet: nothing to shift
    ++transmitting;
    for (const double sign : {1.0, -1.0}) {
      const check::Check six = check::Statistics(scene, Sweep(6.0 * sign, s.polar_deg));
      EXPECT_EQ(six.outcome, check::Outcome::kFail) << s.polar_deg << "°, " << 6.0 * sign << " sd: " << six.result;
      const check::Check five = check::Statistics(scene, Sweep(5.0 * sign, s.polar_deg));
      EXPECT_EQ(five.outcome, check::Outcome::kPass) << s.polar_deg << "°, " << 5.0 * sign << " sd: " << five.result;
    }
  }
  EXPECT_EQ(transmitting, 7);
}

// The check's own row judges the sweep at the same rate.
TEST(CheckStatistics, TheRowJudgesTheSweepAtTheFamilyErrorRate) {
  const check::CheckRow* row = nullptr;
  for (const check::CheckRow& r : check::CheckTable())
    if (std::string(r.id) == "statistics") row = &r;
  ASSERT_NE(row, nullptr);
  check::LibraryCalls none;
  check::RecordChecks records(none, 2);
  const Scene scene;
  for (const double shift : {5.0, 6.0}) {
    qel::trace::Traced traced;
    traced.summaries = Sweep(shift, 10.0);
    check::CheckContext context{
        records, scene, [&]() -> const qel::trace::Traced& { return traced; }, "0123", {}, {}, {}, {}, 2, {}, nullptr};
    const check::Check judged = row->make(context);
    EXPECT_EQ(judged.outcome, shift == 6.0 ? check::Outcome::kFail : check::Outcome::kPass)
        << shift << " sd: " << judged.result;
  }
}

}  // namespace

// release.sha256 as sha256sum writes it: the digests of its well-formed lines.
TEST(CheckFile, ReadsTheDigestsOfReleaseSha256) {
  const std::string a(64, 'a'), b = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  struct Case {
    std::string text;
    std::vector<std::string> digests;
  };
  const Case cases[] = {
      {a + "  libqel_scatter.so.1.0.0\n", {a}},
      {a + "  libqel_scatter.so.1.0.0", {a}},                              // no final line break
      {a + "  libqel_scatter.so.1.0.0\r\n" + b + " *other.so\n", {a, b}},  // CRLF; sha256sum's binary mark
      {std::string(64, 'A') + "  upper.so\n", {}},                         // sha256sum writes lower case
      {a.substr(1) + "  short.so\n", {}},
      {a + "x  long.so\n", {}},
      {"\n# comment\n", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(check::ReleaseFileDigests(c.text), c.digests) << c.text;
}
