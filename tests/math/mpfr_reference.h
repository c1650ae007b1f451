// GNU MPFR references for the correctly rounded functions, and the input
// sampler shared by the MPFR comparison test and the long verification run.
#pragma once

#include <mpfr.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>

#include "bits.h"
#include "math/correctly_rounded.h"

namespace qel::math::testing {

enum class Fn { kSin, kCos, kAsin, kAcos };

inline const char* Name(Fn f) {
  switch (f) {
    case Fn::kSin:
      return "sin";
    case Fn::kCos:
      return "cos";
    case Fn::kAsin:
      return "asin";
    case Fn::kAcos:
      return "acos";
  }
  return "?";
}

inline double Ours(Fn f, double x) {
  switch (f) {
    case Fn::kSin:
      return CrSin(x);
    case Fn::kCos:
      return CrCos(x);
    case Fn::kAsin:
      return CrAsin(x);
    case Fn::kAcos:
      return CrAcos(x);
  }
  return 0;
}

inline int MpfrApply(Fn f, mpfr_ptr y, mpfr_srcptr x) {
  switch (f) {
    case Fn::kSin:
      return mpfr_sin(y, x, MPFR_RNDN);
    case Fn::kCos:
      return mpfr_cos(y, x, MPFR_RNDN);
    case Fn::kAsin:
      return mpfr_asin(y, x, MPFR_RNDN);
    case Fn::kAcos:
      return mpfr_acos(y, x, MPFR_RNDN);
  }
  return 0;
}

using qel::test::Bits;
using qel::test::SameResult;  // the same double, or both NaN

// Per-thread MPFR state: f(x) correctly rounded to binary64 (with gradual
// underflow) and the error of a double against f(x) in ulps.
class Reference {
 public:
  Reference() {
    mpfr_init2(x_, 53);
    mpfr_init2(y_, 53);
    mpfr_init2(hx_, 64);
    mpfr_init2(hy_, 160);
    mpfr_init2(d_, 160);
  }
  ~Reference() { mpfr_clears(x_, y_, hx_, hy_, d_, static_cast<mpfr_ptr>(nullptr)); }
  Reference(const Reference&) = delete;
  Reference& operator=(const Reference&) = delete;

  // RN(f(x)) in binary64.
  double Rounded(Fn f, double x) {
    mpfr_exp_t emin = mpfr_get_emin(), emax = mpfr_get_emax();
    mpfr_set_emin(-1073);
    mpfr_set_emax(1024);
    mpfr_set_d(x_, x, MPFR_RNDN);
    int t = MpfrApply(f, y_, x_);
    t = mpfr_check_range(y_, t, MPFR_RNDN);
    mpfr_subnormalize(y_, t, MPFR_RNDN);
    double r = mpfr_get_d(y_, MPFR_RNDN);
    mpfr_set_emin(emin);
    mpfr_set_emax(emax);
    return r;
  }

  // |y - f(x)| / ulp(f(x)), ulp in binary64 with gradual underflow.
  // NaN agreement gives 0, disagreement infinity.
  double UlpError(Fn f, double x, double y) {
    mpfr_set_d(hx_, x, MPFR_RNDN);
    MpfrApply(f, hy_, hx_);
    if (mpfr_nan_p(hy_) || y != y) return (mpfr_nan_p(hy_) && y != y) ? 0.0 : INFINITY;
    if (mpfr_zero_p(hy_)) return y == 0 ? 0.0 : INFINITY;
    long e = mpfr_get_exp(hy_);  // f(x) = m 2^e, 1/2 <= |m| < 1
    long ulp_exp = e - 53 < -1074 ? -1074 : e - 53;
    mpfr_sub_d(d_, hy_, y, MPFR_RNDN);
    mpfr_abs(d_, d_, MPFR_RNDN);
    mpfr_mul_2si(d_, d_, -ulp_exp, MPFR_RNDN);
    return mpfr_get_d(d_, MPFR_RNDN);
  }

  // Double nearest to k * pi / 2^shift.
  double NearestPiMultiple(double k, int shift) {
    mpfr_t p;
    mpfr_init2(p, 1200);
    mpfr_const_pi(p, MPFR_RNDN);
    mpfr_mul_d(p, p, k, MPFR_RNDN);
    mpfr_div_2si(p, p, shift, MPFR_RNDN);
    double r = mpfr_get_d(p, MPFR_RNDN);
    mpfr_clear(p);
    return r;
  }

 private:
  mpfr_t x_, y_, hx_, hy_, d_;
};

inline double NextUp(double d, int steps) {
  // steps ulps towards +inf for positive finite d (steps may be negative).
  return std::bit_cast<double>(Bits(d) + static_cast<std::int64_t>(steps));
}

// Random doubles with a fixed seed, spread across the exponent range and the
// places where an implementation is most likely to go wrong.
class Sampler {
 public:
  Sampler(Fn f, std::uint64_t seed) : f_(f), rng_(seed) {}

  double Next(Reference& ref) {
    std::uint64_t u = rng_();
    int pick = static_cast<int>(u % 100);
    double sign = (u >> 8) & 1 ? -1.0 : 1.0;
    return sign * ((f_ == Fn::kSin || f_ == Fn::kCos) ? Trig(pick, ref) : Inverse(pick));
  }

 private:
  // Double with random mantissa and binary exponent in [lo, hi).
  double LogUniform(int lo, int hi) {
    int e = lo + static_cast<int>(rng_() % static_cast<std::uint64_t>(hi - lo));
    std::uint64_t m = rng_() & 0x000fffffffffffffULL;
    return std::bit_cast<double>((static_cast<std::uint64_t>(e + 1023) << 52) | m);
  }
  double Uniform(double a, double b) { return a + (b - a) * (static_cast<double>(rng_() >> 11) * 0x1p-53); }
  int SmallOffset() { return static_cast<int>(rng_() % 9) - 4; }

  double Trig(int pick, Reference& ref) {
    if (pick < 28) return LogUniform(-30, 17);
    if (pick < 50) return Uniform(0, 7);
    if (pick < 62) return LogUniform(17, 1024);
    if (pick < 72) {  // near k pi/2, where sin or cos is small
      double k = (rng_() & 1) ? static_cast<double>(1 + rng_() % 100000)
                              : std::ldexp(static_cast<double>(1 + (rng_() >> 12)), static_cast<int>(rng_() % 40));
      return NextUp(ref.NearestPiMultiple(k, 1), SmallOffset());
    }
    if (pick < 80) {  // near (k + 1/2) pi/256, where the reduction picks N
      double k = static_cast<double>(2 * (rng_() % 200000) + 1);
      return NextUp(ref.NearestPiMultiple(k, 9), SmallOffset());
    }
    if (pick < 88) return LogUniform(-1022, -26);
    if (pick < 92) return LogUniform(-27, -25);           // sin x = x, cos x = 1 edges
    std::uint64_t bits = rng_() & 0x7fffffffffffffffULL;  // any pattern
    return std::bit_cast<double>(bits);
  }

  double Inverse(int pick) {
    if (pick < 40) return Uniform(0, 1);
    if (pick < 60) return 1.0 - LogUniform(-54, -1);  // near 1
    if (pick < 75) return LogUniform(-60, 0);
    if (pick < 85) {  // table points i/128 and the 1/2 switch
      double c = static_cast<double>(rng_() % 65) / 128.0;
      return std::fabs(c + Uniform(-0x1p-8, 0x1p-8));
    }
    if (pick < 92) return Uniform(0.49, 0.51);
    std::uint64_t bits = rng_() & 0x7fffffffffffffffULL;
    return std::bit_cast<double>(bits);
  }

  Fn f_;
  std::mt19937_64 rng_;
};

}  // namespace qel::math::testing
