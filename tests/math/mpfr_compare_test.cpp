// The library's sin/cos/asin/acos against GNU MPFR (round to nearest, 53
// bits) on 10^6 sampled inputs each.  Every result must be the correctly
// rounded value: the library claims it for every input, and the model's bits
// on every platform rest on it.
#include <gtest/gtest.h>

#include <cstdio>

#include "comparison.h"

namespace qel::math::testing {
namespace {

constexpr std::uint64_t kInputs = 1000000;

class MpfrCompare : public ::testing::TestWithParam<Fn> {};

TEST_P(MpfrCompare, CorrectlyRoundedOnSampledInputs) {
  Fn f = GetParam();
  Stats st = Compare(f, kInputs, 0x5eed0000u + static_cast<unsigned>(f) * 1000u, DefaultThreads(8));
  double fraction = static_cast<double>(st.mismatches) / static_cast<double>(st.count);
  // Every result matching RN(f(x)) is within 0.5 ulp by definition.
  double max_ulp = st.mismatches == 0 ? 0.5 : std::max(0.5, st.max_ulp);
  std::printf("[ %-4s ] %llu inputs, %llu not correctly rounded (fraction %.3g), max error %.6f ulp%s\n", Name(f),
              static_cast<unsigned long long>(st.count), static_cast<unsigned long long>(st.mismatches), fraction,
              max_ulp, st.mismatches == 0 ? " (all correctly rounded)" : "");
  for (double x : st.examples) std::printf("         mismatch at x = %a\n", x);
  EXPECT_EQ(st.mismatches, 0u) << "not correctly rounded, e.g. at x = " << std::hexfloat << st.worst_x << " ("
                               << max_ulp << " ulp)";
}

INSTANTIATE_TEST_SUITE_P(AllFunctions, MpfrCompare, ::testing::Values(Fn::kSin, Fn::kCos, Fn::kAsin, Fn::kAcos),
                         [](const auto& info) { return std::string(Name(info.param)); });

}  // namespace
}  // namespace qel::math::testing
