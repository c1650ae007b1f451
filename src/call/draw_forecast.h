// ForecastFacet: an early, conservative answer to "will the facet draw, or
// will it reflect totally?".
//
// A call draws unless the facet totally reflects the ray (and the reflected
// direction stands).  The exact test needs the whole chain of elementary
// functions before the facet, six of them in series; this forecast needs one
// square root.  The call (call/scatter_call.h) uses its answers so:
//   kDraws           the facet surely does not reflect totally, so the call
//                    surely draws: the stream's seeding may start now;
//   kReflectsTotally the facet surely reflects totally: the call leaves out
//                    the facet's exit sine, whose only use is that test;
//   kNotSure         the call runs every step and seeds when it first draws.
// Neither sure answer is ever wrong (the bounds below), so no result changes.
//
// The facet totally reflects when |p| >= 1, p = RN(RN(sin(RN(acos g))) * m),
// with g the facet cosine and m = Nt / Ni.
//
//  * |m| < 1 (or m NaN): |p| <= |m| <= 1 - 2^-53 < 1, or p is NaN.  Surely draws.
//  * 1 <= m <= 1024, 2^-500 <= Ni <= 2^500: for g in [-1, 1] the correctly
//    rounded acos and sin give |RN(sin(RN(acos g))) - sqrt(1 - g^2)| < 3e-16,
//    so |p| >= 1 needs sqrt(1 - g^2) >= (1 - 2^-54) / m - 3e-16, which holds
//    only if sqrt(1 - g^2) >= 1/m - 4e-16.  A |g| outside [-1, 1] makes acos
//    NaN and draws too.  So with |g| >= g_lo > 0, 1 - g_lo^2 < (1/m - 4e-16)^2
//    means no total reflection.
//  * The forecast's g' is the model's g with the refracted S formed as R t +
//    ct' n, R = RN(Ni / Nt), ct' = sqrt(1 - q2), q2 = ((1 - c)(1 + c)) R^2, in
//    place of (Ni t) / Nt + cos(asin(q)) n with q = (sin(acos c) Ni) / Nt; the
//    mirror direction and the dot product are the model's own.  The unit
//    vectors that Normalised makes have components below 2 in magnitude
//    (sqrt(1.5) bounds the case of a subnormal sum of squares; a zero or
//    overflowing length gives tiny or zero components) or NaN, and the axis's
//    are below 1 or NaN; a NaN fails every comparison below.  With q2 <= 0.98
//    (checked), q2 is within 2e-15 of the model's q^2 (which also certifies q
//    < 1, so the surface refracts rather than mirrors), ct' within 7.5e-15 of
//    the model's ct (the slope of sqrt(1 - x) is below 3.6 for x <= 0.98),
//    each component of S within 5e-14 and g within 3e-13.  The test allows
//    2^-30 (9.3e-10) for that and another 2^-30 for the threshold: over three
//    orders of magnitude to spare, at the cost of leaving a band of about 1e-9
//    around the total-reflection angle to the exact test.
//
// The other way round.  With g_hi = RN(|g'| + 2^-30) and r_hi = RN(RN(1/m) +
// 2^-30), the test RN(1 - RN(g_hi^2)) > RN(RN(r_hi^2) + 2^-30) fails for g_hi
// >= 1 (the left side is then <= 0), so it implies g_hi < 1, and every value in
// it lies in [0, 1 + 2^-29]; each side is then within 2^-51 of its exact value
// and r_hi >= 1/m, so 1 - g_hi^2 > 1/m^2 + 2^-30 - 2^-50.  As g_hi >= |g'| +
// 2^-30 - 2^-54 > |g| (|g - g'| < 3e-13 above, 0 for a mirrored ray), 1 - g^2
// > 1/m^2 + 2^-31: |g| < 1, so acos(g) is not NaN, and sqrt(1 - g^2) - 1/m =
// (1 - g^2 - 1/m^2) / (sqrt(1 - g^2) + 1/m) > 2^-31 / 2 = 2^-32.  Then
// RN(sin(RN(acos g))) > 1/m + 2^-32 - 3e-16 > 1/m (sin(acos(-g)) is
// sin(acos(g)) too), its product with m exceeds 1, and p >= 1: the facet
// reflects totally.  The elementary functions' error would have to exceed
// 2^-33, about a million units in the last place, to break this; the margins
// are those of "draws".
//
// Anything else (non-finite values, indices out of range, q2 > 0.98, a forecast
// too close to the threshold) answers "not sure".
#pragma once

#include <cmath>

#include "model/surface.h"
#include "model/vector.h"

namespace qel {

enum class FacetForecast {
  kNotSure,
  kDraws,            // the facet surely does not reflect totally: it draws
  kReflectsTotally,  // the facet surely reflects totally: no draw at the facet
};

inline FacetForecast ForecastFacet(const SurfaceFrame& frame, bool refract, double index_incident,
                                   double index_transmitted, const Vec3& axis) {
  constexpr double kMargin = 0x1p-30;
  const double ni = index_incident;
  const double nt = index_transmitted;
  const double m = nt / ni;  // FacetRatio, the same quotient as the facet step's
  if (!(std::fabs(m) >= 1.0)) return FacetForecast::kDraws;
  // From here on 1 <= m <= 1024 (not m <= -1: the threshold below takes m > 0).
  if (!(m >= 1.0 && m <= 1024.0 && ni >= 0x1p-500 && ni <= 0x1p500)) return FacetForecast::kNotSure;

  Vec3 specular = frame.mirrored;
  if (refract) {
    // q^2 = (Ni/Nt)^2 (1 - c^2) and ct = sqrt(1 - q^2): one square root on
    // the way to g rather than two in series, and no division on it.
    const double c = ClampedCosine(frame.cosine);
    const double ratio = ni / nt;
    const double q_squared = ((1.0 - c) * (1.0 + c)) * (ratio * ratio);
    if (!(q_squared <= 0.98)) return FacetForecast::kNotSure;
    const double ct = std::sqrt(1.0 - q_squared);
    const Vec3& t = frame.tangent;
    const Vec3& n = frame.normal;
    specular = {t.x * ratio + ct * n.x, t.y * ratio + ct * n.y, t.z * ratio + ct * n.z};
  }

  const double g = std::fabs(Dot(axis, specular));
  const double g_lo = g - kMargin;
  const double r_lo = 1.0 / m - kMargin;
  if (g_lo > 0.0 && 1.0 - g_lo * g_lo < r_lo * r_lo - kMargin) return FacetForecast::kDraws;
  const double g_hi = g + kMargin;
  const double r_hi = 1.0 / m + kMargin;
  if (1.0 - g_hi * g_hi > r_hi * r_hi + kMargin) return FacetForecast::kReflectsTotally;
  return FacetForecast::kNotSure;
}

}  // namespace qel
