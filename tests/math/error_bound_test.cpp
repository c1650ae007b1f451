// The Ziv rounding test is only as good as the error bounds it is given.
// These tests measure the actual relative error of each fast and accurate
// kernel against MPFR on random arguments of its whole domain and require it
// to stay below the bound the implementation uses.  The largest ratio seen is
// printed so that a shrinking margin is visible.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>

#include "math/cr_internal.h"
#include "mpfr_reference.h"

namespace qel::math::testing {
namespace {

using detail::DD;

class Exact {
 public:
  explicit Exact(mpfr_prec_t prec) { mpfr_inits2(prec, a_, b_, c_, static_cast<mpfr_ptr>(nullptr)); }
  ~Exact() { mpfr_clears(a_, b_, c_, static_cast<mpfr_ptr>(nullptr)); }
  // |(v.hi + v.lo) - exact| / |exact|, exact held in c_.
  double RelErr(DD v) {
    mpfr_set_d(a_, v.hi, MPFR_RNDN);
    mpfr_add_d(a_, a_, v.lo, MPFR_RNDN);
    mpfr_sub(a_, a_, c_, MPFR_RNDN);
    mpfr_div(a_, a_, c_, MPFR_RNDN);
    return std::fabs(mpfr_get_d(a_, MPFR_RNDN));
  }
  // c_ = sin(k pi/256 + r)
  void SinAt(int k, DD r) {
    mpfr_const_pi(b_, MPFR_RNDN);
    mpfr_mul_si(b_, b_, k, MPFR_RNDN);
    mpfr_div_2ui(b_, b_, 8, MPFR_RNDN);
    mpfr_add_d(b_, b_, r.hi, MPFR_RNDN);
    mpfr_add_d(b_, b_, r.lo, MPFR_RNDN);
    mpfr_sin(c_, b_, MPFR_RNDN);
  }
  void AsinAt(DD x) {
    mpfr_set_d(b_, x.hi, MPFR_RNDN);
    mpfr_add_d(b_, b_, x.lo, MPFR_RNDN);
    mpfr_asin(c_, b_, MPFR_RNDN);
  }
  // c_ = x mod pi/256 centred, in radians; returns N mod 512.
  int ReduceAt(double x) {
    mpfr_set_d(b_, x, MPFR_RNDN);
    mpfr_const_pi(a_, MPFR_RNDN);
    mpfr_div_2ui(a_, a_, 8, MPFR_RNDN);
    mpfr_div(c_, b_, a_, MPFR_RNDN);
    mpfr_rint(c_, c_, MPFR_RNDN);
    mpfr_fmod_ui(b_, c_, 512, MPFR_RNDN);
    int n = static_cast<int>(mpfr_get_si(b_, MPFR_RNDN));
    mpfr_mul(a_, a_, c_, MPFR_RNDN);
    mpfr_set_d(b_, x, MPFR_RNDN);
    mpfr_sub(c_, b_, a_, MPFR_RNDN);
    return (n + 512) % 512;
  }

 private:
  mpfr_t a_, b_, c_;
};

constexpr int kSamples = 200000;
constexpr double kRMax = 0x1.92p-8;  // just above pi/512

double Uniform(std::mt19937_64& g, double a, double b) {
  return a + (b - a) * (static_cast<double>(g() >> 11) * 0x1p-53);
}

// A double-double r = hi + lo with |lo| <= ulp(hi)/2.
DD RandomDD(std::mt19937_64& g, double a, double b) {
  double hi = Uniform(g, a, b);
  double lo = hi * 0x1p-53 * Uniform(g, -1, 1);
  return detail::Fast2Sum(hi, lo);
}

void Report(const char* what, double worst, double bound) {
  std::printf("[ bound ] %-22s max relative error 2^%.2f, bound 2^%.2f\n", what, std::log2(worst), std::log2(bound));
}

TEST(ErrorBounds, SinKernels) {
  Exact ex(300);
  std::mt19937_64 g(12345);
  double worst_fast = 0, worst_acc = 0;
  for (int i = 0; i < kSamples; ++i) {
    int k = static_cast<int>(g() % 129);
    // Near-zero r for k = 0 probes the relative accuracy of tiny results.
    DD r = (i % 8 == 0) ? RandomDD(g, -0x1p-30, 0x1p-30) : RandomDD(g, -kRMax, kRMax);
    ex.SinAt(k, r);
    worst_fast = std::max(worst_fast, ex.RelErr(detail::FastSinKernel(k, r)));
    if (i % 4 == 0) worst_acc = std::max(worst_acc, ex.RelErr(detail::AccurateSinKernel(k, r)));
  }
  Report("fast sin kernel", worst_fast, detail::kSinKernelRelErr);
  Report("accurate sin kernel", worst_acc, 0x1p-100);
  EXPECT_LT(worst_fast, detail::kSinKernelRelErr);
  EXPECT_LT(worst_acc, 0x1p-100);
}

TEST(ErrorBounds, AsinKernel) {
  Exact ex(300);
  std::mt19937_64 g(777);
  double worst = 0;
  for (int i = 0; i < kSamples; ++i) {
    // Plain doubles (the |x| <= 1/2 branch) and double-double square roots
    // (the sqrt((1 - x)/2) branch).
    DD x = (i % 2 == 0) ? DD{Uniform(g, 0x1p-26, 0.5), 0.0} : RandomDD(g, 0x1p-27, 0.5);
    if (x.hi + x.lo > 0.5) continue;
    ex.AsinAt(x);
    worst = std::max(worst, ex.RelErr(detail::FastAsinKernel(x)));
  }
  Report("fast asin kernel", worst, detail::kAsinKernelRelErr);
  EXPECT_LT(worst, detail::kAsinKernelRelErr);
}

TEST(ErrorBounds, PayneHanekReduction) {
  Exact ex(1400);  // x up to 2^1024 needs ~1100 bits before the fraction
  Reference ref;
  std::mt19937_64 g(99);
  double worst = 0;
  auto check = [&](double x) {
    detail::Reduced red = detail::ReducePayneHanek(x);
    int n = ex.ReduceAt(x);
    EXPECT_EQ(red.n, n) << std::hexfloat << x;
    worst = std::max(worst, ex.RelErr(red.r));
  };
  for (int i = 0; i < kSamples / 10; ++i) {
    int e = -8 + static_cast<int>(g() % 1032);
    double m = Uniform(g, 1, 2);
    check(std::ldexp(m, e));
  }
  check(6381956970095103.0 * 0x1p797);
  for (double k : {1.0, 3.0, 1e6, 0x1p40, 0x1p80, 0x1p400, 0x1p900}) check(ref.NearestPiMultiple(k, 1));
  Report("Payne-Hanek reduction", worst, 0x1p-103);
  EXPECT_LT(worst, 0x1p-103);
}

}  // namespace
}  // namespace qel::math::testing
