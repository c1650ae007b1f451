// Long verification of the library's sin/cos/asin/acos against GNU MPFR:
//   qel_verify_math [inputs per function, default 1e8] [threads]
// Prints, per function, the fraction of results that are not correctly
// rounded and the largest error in ulps; exits non-zero if any result is not
// correctly rounded.  Seeds differ from the unit test's, so it covers new inputs.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "comparison.h"

int main(int argc, char** argv) {
  using namespace qel::math::testing;
  std::uint64_t n = argc > 1 ? static_cast<std::uint64_t>(std::strtod(argv[1], nullptr)) : 100000000ULL;
  unsigned threads = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : DefaultThreads(64);
  int status = 0;
  for (Fn f : {Fn::kSin, Fn::kCos, Fn::kAsin, Fn::kAcos}) {
    auto t0 = std::chrono::steady_clock::now();
    Stats st = Compare(f, n, 0xC0FFEE00000ULL + static_cast<std::uint64_t>(f) * 0x10000, threads);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double max_ulp = st.mismatches == 0 ? 0.5 : (st.max_ulp > 0.5 ? st.max_ulp : 0.5);
    std::printf("%-4s: %llu inputs, %llu not correctly rounded (rate %.3g), max error %.9f ulp, %.0f s\n", Name(f),
                static_cast<unsigned long long>(st.count), static_cast<unsigned long long>(st.mismatches),
                static_cast<double>(st.mismatches) / static_cast<double>(st.count), max_ulp, secs);
    for (double x : st.examples) std::printf("      mismatch at x = %a\n", x);
    std::fflush(stdout);
    if (st.mismatches != 0) status = 1;
  }
  return status;
}
