// IEEE 754 binary64 arithmetic on GNU MPFR: every operation and every
// elementary function is computed by MPFR at 53 bits, rounded to nearest (ties
// to even), with the exponent range and gradual underflow of a double.  It
// shares nothing with the library's arithmetic: a result here is the
// correctly rounded value of one operation on its rounded operands, so a
// sequence of them is the exact meaning of a formula written one rounding at a
// time.
//
// The range: MPFR writes x = m * 2^e with 1/2 <= |m| < 1, so the largest
// double is just below 2^1024 (emax = 1024) and the least subnormal 2^-1074 is
// 1/2 * 2^-1073 (emin = -1073).  mpfr_subnormalize after each operation
// rounds a result below 2^-1022 to the subnormal grid, once, from the exact
// value (it uses the first rounding's ternary value).  The range is per thread
// (MPFR is built thread-safe); Binary64Scope sets it for the current thread.
#pragma once

#include <mpfr.h>

#include <cstdint>
#include <cstring>
#include <utility>

namespace qel::reference {

class Binary64Scope {
 public:
  Binary64Scope() : emin_(mpfr_get_emin()), emax_(mpfr_get_emax()) {
    mpfr_set_emin(-1073);
    mpfr_set_emax(1024);
  }
  ~Binary64Scope() {
    mpfr_set_emin(emin_);
    mpfr_set_emax(emax_);
    mpfr_free_cache();
  }
  Binary64Scope(const Binary64Scope&) = delete;
  Binary64Scope& operator=(const Binary64Scope&) = delete;

 private:
  mpfr_exp_t emin_;
  mpfr_exp_t emax_;
};

// One binary64 value held by MPFR, in storage of its own (one limb holds 53
// bits), so that a value costs no allocation.  Construction from a double is
// exact; every operator and function rounds its exact result once.
class Real {
 public:
  Real() {
    Init();
    mpfr_set_zero(v_, 1);
  }
  Real(double d) {
    Init();
    mpfr_set_d(v_, d, MPFR_RNDN);
  }  // NOLINT: exact
  Real(const Real& o) {
    Init();
    mpfr_set(v_, o.v_, MPFR_RNDN);
  }
  Real& operator=(const Real& o) {
    mpfr_set(v_, o.v_, MPFR_RNDN);
    return *this;
  }
  ~Real() = default;  // nothing allocated

  double ToDouble() const { return mpfr_get_d(v_, MPFR_RNDN); }  // exact: the value is a double
  bool IsNaN() const { return mpfr_nan_p(v_) != 0; }

  template <class Op, class... Args>
  static Real Apply(Op op, const Args&... args) {
    Real r;
    const int ternary = op(r.v_, args.v_..., MPFR_RNDN);
    mpfr_subnormalize(r.v_, ternary, MPFR_RNDN);
    return r;
  }

  friend Real operator+(const Real& a, const Real& b) { return Apply(mpfr_add, a, b); }
  friend Real operator-(const Real& a, const Real& b) { return Apply(mpfr_sub, a, b); }
  friend Real operator*(const Real& a, const Real& b) { return Apply(mpfr_mul, a, b); }
  friend Real operator/(const Real& a, const Real& b) { return Apply(mpfr_div, a, b); }

  // IEEE comparisons: false whenever an operand is NaN.
  friend bool operator==(const Real& a, const Real& b) { return mpfr_equal_p(a.v_, b.v_) != 0; }
  friend bool operator<(const Real& a, const Real& b) { return mpfr_less_p(a.v_, b.v_) != 0; }
  friend bool operator>(const Real& a, const Real& b) { return mpfr_greater_p(a.v_, b.v_) != 0; }
  friend bool operator<=(const Real& a, const Real& b) { return mpfr_lessequal_p(a.v_, b.v_) != 0; }
  friend bool operator>=(const Real& a, const Real& b) { return mpfr_greaterequal_p(a.v_, b.v_) != 0; }

  friend Real Sqrt(const Real& x) { return Apply(mpfr_sqrt, x); }
  friend Real Sin(const Real& x) { return Apply(mpfr_sin, x); }
  friend Real Cos(const Real& x) { return Apply(mpfr_cos, x); }
  friend Real Asin(const Real& x) { return Apply(mpfr_asin, x); }
  friend Real Acos(const Real& x) { return Apply(mpfr_acos, x); }
  friend Real Atan(const Real& x) { return Apply(mpfr_atan, x); }

 private:
  static_assert(sizeof(mp_limb_t) * 8 >= 53, "one limb holds a double's significand");
  void Init() {
    mpfr_custom_init(limbs_, 53);
    mpfr_custom_init_set(v_, MPFR_ZERO_KIND, 0, 53, limbs_);
  }

  mp_limb_t limbs_[1];
  mpfr_t v_;
};

}  // namespace qel::reference
