// qel-trace --compare's test of two transmitted counts: Fisher's exact
// two-sided p-value against published and hand-summed values, and its
// behaviour at the edges that a sweep meets (all rays transmitted, none).
#include <gtest/gtest.h>

#include <cstdint>

#include "compare.h"

namespace {

TEST(FisherTwoSidedP, MatchesExactValues) {
  struct Case {
    std::uint64_t k_a, n_a, k_b, n_b;
    double p;
  };
  // [[3, 1], [1, 3]]: tables 0-4 have probabilities 1, 16, 36, 16, 1 / 70;
  // those no more likely than 16/70 sum to 34/70.  Fisher's tea tasting.
  // [[1, 9], [11, 3]]: 0.002759 (Agresti, Categorical Data Analysis).
  // Equal counts: every table is at least as unlikely, p = 1.
  const Case cases[] = {{3, 4, 1, 4, 34.0 / 70.0},   {1, 10, 11, 14, 0.0027594561852200836},
                        {500, 1000, 500, 1000, 1.0}, {0, 5, 0, 5, 1.0},
                        {5, 5, 5, 5, 1.0},           {0, 5, 5, 5, 2.0 / 252.0}};
  for (const Case& c : cases)
    EXPECT_NEAR(qel::trace::FisherTwoSidedP(c.k_a, c.n_a, c.k_b, c.n_b), c.p, 1e-9 * (1.0 + c.p))
        << c.k_a << "/" << c.n_a << " against " << c.k_b << "/" << c.n_b;
}

TEST(FisherTwoSidedP, SeparatesFractionsThatDifferAtTheCountsOfASweep) {
  // 10^5 rays a side: 0.5 against 0.51 is z = 4.5 (p near 8e-6, as the normal
  // approximation gives), 0.52 far past the check's bounds, 0.5 against one
  // ray more is no difference; and the test is symmetric in its sides.
  const std::uint64_t n = 100000;
  EXPECT_NEAR(qel::trace::FisherTwoSidedP(50000, n, 51000, n), 7.9e-6, 0.5e-6);
  EXPECT_LT(qel::trace::FisherTwoSidedP(50000, n, 52000, n), 1e-15);
  EXPECT_GT(qel::trace::FisherTwoSidedP(50000, n, 50001, n), 0.9);
  EXPECT_DOUBLE_EQ(qel::trace::FisherTwoSidedP(40000, n, 41000, n), qel::trace::FisherTwoSidedP(41000, n, 40000, n));
  EXPECT_EQ(qel::trace::FisherTwoSidedP(6, 5, 0, 5), 0.0) << "more transmitted than traced";
}

}  // namespace
