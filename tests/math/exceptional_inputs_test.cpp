// Special and boundary inputs, each compared bit for bit (sign of zero
// included; NaN only as NaN) with MPFR's correctly rounded value.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "math/elementary.h"
#include "mpfr_reference.h"

namespace qel::math::testing {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMax = std::numeric_limits<double>::max();
constexpr double kMinSub = std::numeric_limits<double>::denorm_min();
// The leading digit is 0, so this is 2^-1022 - 2^-1074, one step below 0x1p-1022, the smallest
// normal double.
constexpr double kMaxSub = 0x0.fffffffffffffp-1022;

// One input and the label printed when it fails. The checking loop also tests -x, so an entry
// covers both signs.
struct Case {
  double x;
  const char* what;
};

// Inputs that matter for every function.
const std::vector<Case> kCommon = {
    {0.0, "+0"},
    {-0.0, "-0"},
    {kMinSub, "smallest subnormal"},
    {-kMinSub, "-smallest subnormal"},
    {kMaxSub, "largest subnormal"},
    {0x1p-1022, "smallest normal"},
    {kInf, "+inf"},
    {-kInf, "-inf"},
    {kNaN, "NaN"},
    {-kNaN, "-NaN"},
    {1.0, "1"},
    {-1.0, "-1"},
    {0.5, "1/2"},
    {-0.5, "-1/2"},
    {0x1.0000000000001p-1, "1/2 + ulp"},
    {0x1.fffffffffffffp-2, "1/2 - ulp"},
    {0x1.fffffffffffffp-1, "1 - ulp"},
    {-0x1.fffffffffffffp-1, "-(1 - ulp)"},
    {0x1.0000000000001p+0, "1 + ulp"},
    {-0x1.0000000000001p+0, "-(1 + ulp)"},
    {2.0, "2"},
    {kMax, "largest double"},
    {-kMax, "-largest double"},
    {0x1p-26, "2^-26"},
    {0x1p-27, "2^-27"},
    {0x1.fffffffffffffp-27, "2^-26 - ulp"},
    {0x1.fffffffffffffp-28, "2^-27 - ulp"},
    {0x1p-55, "2^-55"},
    {-0x1p-55, "-2^-55"},
    {0x1.fffffffffffffp-56, "2^-55 - ulp"},
};

// Where the exact result stops rounding to x, 1 or pi/2 (found by bisection
// against MPFR), and the switch points of the argument reductions.
const std::vector<Case> kSinCos = {
    {0x1.7137449123ef6p-26, "last x with sin x = x"},
    {0x1.7137449123ef7p-26, "first x with sin x != x"},
    {0x1.6a09e667f3bccp-27, "last x with cos x = 1"},
    {0x1.6a09e667f3bcdp-27, "first x with cos x != 1"},
    {0x1p17, "Cody-Waite / Payne-Hanek switch"},
    {0x1.fffffffffffffp16, "below the switch"},
    {0x1.8p-8, "accurate-path reduction switch"},
    {0x1.921fb54442d18p-9, "RN(pi/512)"},
    {0x1.921fb54442d18p-8, "RN(pi/256)"},
    {0x1.921fb54442d18p+0, "RN(pi/2)"},
    {0x1.921fb54442d18p+1, "RN(pi)"},
    {0x1.921fb54442d18p+2, "RN(2pi)"},
    {6381956970095103.0 * 0x1p797, "closest double to a multiple of pi/2"},
    {-6381956970095103.0 * 0x1p797, "its negative"},
    {0x1p1023, "2^1023"},
    {1e22, "1e22"},
    {1e300, "1e300"},
    {0x1.6c6cbc45dc8dep-1, "x = 0.712..."},
    {100000.0, "1e5"},
    {0x1.5b4c7dd3f7a15p+16, "near 1e5 / pi boundary"},
};

// These are run together with kCommon, which already holds the domain ends 1 and -1 and inputs
// beyond them such as 2, where the expected result is NaN.
const std::vector<Case> kAsinAcos = {
    {0x1.7137449123ef5p-26, "last x with asin x = x"},
    {0x1.7137449123ef6p-26, "first x with asin x != x"},
    {0x1.8d313198a2e03p-53, "last x with acos x = RN(pi/2)"},
    {0x1.8d313198a2e04p-53, "next"},
    {-0x1.cb3b399d747f2p-55, "last -x with acos = RN(pi/2)"},
    {-0x1.cb3b399d747f3p-55, "next"},
    {0x1p-7, "table point 1/128"},
    {0x1.8p-8, "half-way 3/256"},
    {0x1.fep-2, "table point 63.5/128"},
    {0x1.fffffffffffffp-1 - 0x1p-52, "1 - 3 ulp/2"},
    {0x1p-1022, "smallest normal"},
    {0x1.6a09e667f3bcdp-1, "sqrt(1/2)"},
    {-0x1.6a09e667f3bcdp-1, "-sqrt(1/2)"},
    {0x1.bb67ae8584caap-1, "sqrt(3)/2"},
    {0.9999999999999999, "0.9999999999999999"},
};

// acos x for 2^-55 <= |x| < 2^-20 takes its accurate path (pi/2 - x - the
// asin tail, formed exactly) only where the fast path cannot decide the
// rounding: where acos x lies within the fast path's bound, 2^-64 |x| + 2^-104
// pi/2, of a midpoint between two doubles.  Such x are rare among sampled
// inputs; these are found by their construction: x = RN(cos(m)) for the
// midpoints m = RN(pi/2) -+ (j + 1/2) 2^-52 (acos x within |x - cos m| of m),
// at the j where cos m falls on a double to within 2^-11 of its ulp (near 2^-21
// and 2^-24, where the tail x^3/6 is 2^-65 and 2^-74 and drifts through the
// grid of doubles), and for the smallest j (x near 2^-55 to 2^-50, where every
// such x is hard).  The test checks that each is that close to a midpoint, so
// that the list keeps exercising the accurate path.
const std::vector<double> kAcosAccurateSmall = {
    0x1.003763c38d268p-21,  0x1.003763c58d268p-21,  0x1.00b6eceb8d267p-21,  0x1.00b6eced8d267p-21,
    0x1.0135f7d98d266p-21,  0x1.0135f7db8d266p-21,  0x1.04239f1c69896p-24,  0x1.04239f2c69896p-24,
    0x1.20080acc69895p-24,  0x1.20080adc69895p-24,  0x1.375e372c69894p-24,  0x1.375e373c69894p-24,
    -0x1.001de21672c42p-21, -0x1.001de21872c42p-21, -0x1.009d849272c41p-21, -0x1.009d849472c41p-21,
    -0x1.011ca89672c4p-21,  -0x1.011ca89872c4p-21,  -0x1.10180b6396764p-24, -0x1.10180b7396764p-24,
    -0x1.29e56fc396763p-24, -0x1.29e56fd396763p-24, -0x1.3fde2a0396762p-24, -0x1.3fde2a1396762p-24,
    0x1.8d313198a2e03p-53,  0x1.c69898cc51702p-52,  0x1.634c4c6628b81p-51,  0x1.e34c4c6628b81p-51,
    -0x1.cb3b399d747f2p-55, -0x1.39676733ae8fep-52, -0x1.1cb3b399d747fp-51, -0x1.9cb3b399d747fp-51,
};

// |acos x - the nearest midpoint between doubles|, in units of 2^-52 (the
// ulp of results in [1, 2)), by MPFR at 240 bits.
double AcosDistanceToMidpoint(double x) {
  mpfr_t y, r, d;
  mpfr_inits2(240, y, r, d, static_cast<mpfr_ptr>(nullptr));
  mpfr_set_d(y, x, MPFR_RNDN);
  mpfr_acos(y, y, MPFR_RNDN);
  mpfr_set(r, y, MPFR_RNDN);
  mpfr_mul_2si(r, r, 52, MPFR_RNDN);
  mpfr_floor(d, r);
  mpfr_sub(r, r, d, MPFR_RNDN);      // the fraction of an ulp above the double below
  mpfr_sub_d(r, r, 0.5, MPFR_RNDN);  // from the midpoint
  const double distance = std::fabs(mpfr_get_d(r, MPFR_RNDN));
  mpfr_clears(y, r, d, static_cast<mpfr_ptr>(nullptr));
  return distance;
}

TEST(SpecialValues, AcosAccuratePathForSmallArguments) {
  Reference ref;
  for (const double x : kAcosAccurateSmall) {
    const double bound = (0x1p-64 * 1.01 * std::fabs(x) + 0x1p-104 * 0x1.921fb54442d18p+0) * 0x1p52;
    EXPECT_LT(AcosDistanceToMidpoint(x), bound) << std::hexfloat << x << " is not a hard case";
    const double got = CrAcos(x), want = ref.Rounded(Fn::kAcos, x);
    EXPECT_TRUE(SameResult(got, want)) << "acos(" << std::hexfloat << x << ") = " << got << ", correctly rounded "
                                       << want;
  }
}

// Doubles nearest k pi/2 for small and large k: sin or cos is tiny there and
// the reduction must keep its relative accuracy.
std::vector<Case> PiMultiples(Reference& ref) {
  std::vector<Case> out;
  // Odd k makes the cosine tiny and even k the sine, so both kinds are needed. 83443 pi/2 is about
  // 131071.96, just below the 2^17 reduction switch.
  for (double k : {1.0,     2.0, 3.0,    4.0,    5.0,    7.0,    10.0,   100.0,  255.0,   256.0,   257.0,    1000.0,
                   83443.0, 1e6, 0x1p20, 0x1p24, 0x1p30, 0x1p40, 0x1p52, 0x1p60, 0x1p100, 0x1p500, 0x1p1000, 1e300}) {
    double x = ref.NearestPiMultiple(k, 1);
    // NextUp adds d to the bit pattern, which steps to the neighbouring double only for positive
    // finite x, so k must stay positive and k pi/2 below overflow. The 24 values of k give 72
    // cases.
    for (int d : {-1, 0, 1}) out.push_back({NextUp(x, d), "near k pi/2"});
  }
  return out;
}

// Uses EXPECT, not ASSERT, so one wrong result does not hide the cases after it.
void ExpectAllCorrectlyRounded(Fn f, const std::vector<Case>& cases, Reference& ref) {
  for (const Case& c : cases) {
    for (double x : {c.x, -c.x}) {
      double got = Ours(f, x), want = ref.Rounded(f, x);
      // SameResult is needed because == would accept +0 where -0 is due and would reject two NaNs.
      // The hexfloat setting stays on for the values that follow, so the message shows exact
      // doubles.
      EXPECT_TRUE(SameResult(got, want)) << Name(f) << "(" << std::hexfloat << x << ") [" << c.what << "] = " << got
                                         << ", correctly rounded " << want;
    }
  }
}

TEST(SpecialValues, SinCos) {
  Reference ref;
  for (Fn f : {Fn::kSin, Fn::kCos}) {
    ExpectAllCorrectlyRounded(f, kCommon, ref);
    ExpectAllCorrectlyRounded(f, kSinCos, ref);
    // The list is built with the same Reference that then rounds the expected values; Rounded
    // restores MPFR's exponent range before returning, so the two uses do not disturb each other.
    ExpectAllCorrectlyRounded(f, PiMultiples(ref), ref);
  }
}

TEST(SpecialValues, AsinAcos) {
  Reference ref;
  for (Fn f : {Fn::kAsin, Fn::kAcos}) {
    ExpectAllCorrectlyRounded(f, kCommon, ref);
    ExpectAllCorrectlyRounded(f, kAsinAcos, ref);
  }
}

// The exact values the model relies on, stated directly.
TEST(SpecialValues, Identities) {
  // Compared as bits because -0.0 == 0.0 is true, so a lost sign would pass a plain comparison.
  EXPECT_EQ(Bits(CrSin(-0.0)), Bits(-0.0));
  EXPECT_EQ(Bits(CrAsin(-0.0)), Bits(-0.0));
  EXPECT_EQ(Bits(CrAcos(1.0)), Bits(0.0));
  EXPECT_EQ(CrAcos(-1.0), kPi);
  // Halving a double of this size is exact, so kPi / 2 is the double nearest pi/2 whenever kPi is
  // the one nearest pi.
  EXPECT_EQ(CrAsin(1.0), kPi / 2);
  EXPECT_EQ(CrCos(0.0), 1.0);
  EXPECT_TRUE(std::isnan(CrSin(kInf)) && std::isnan(CrCos(-kInf)));
  // The first argument is the smallest double above 1, so a domain check that is even one ulp too
  // wide fails here.
  EXPECT_TRUE(std::isnan(CrAsin(0x1.0000000000001p+0)) && std::isnan(CrAcos(-2.0)));
  // Multiplying by 4 is exact, so this also depends on the platform's std::atan(1.0) being the
  // double nearest pi/4.
  EXPECT_EQ(kPi, 4 * std::atan(1.0));
}

}  // namespace
}  // namespace qel::math::testing
