// SurelyDraws: an early, conservative answer to "will this call draw?".
//
// A call draws unless the facet totally reflects the ray (and the reflected
// direction stands).  The exact test needs the whole chain of elementary
// functions before the facet, six of them in series; this forecast needs one
// square root.  It is used only to decide when the random stream's seeding may
// start (call/scatter_call.h): true means the facet surely does not totally reflect,
// so the call surely draws; false means "not sure", and the call seeds when it
// first draws, as it always has.  It never changes a result.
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
// Anything else (non-finite values, indices out of range, q2 > 0.98, a forecast
// too close to the threshold) answers "not sure".
#pragma once

#include <cmath>

#include "model/surface.h"
#include "model/vector.h"

namespace qel {

inline bool SurelyDraws(const SurfaceFrame& frame, bool refract, double index_incident, double index_transmitted,
                        const Vec3& axis) {
  constexpr double kMargin = 0x1p-30;
  const double ni = index_incident;
  const double nt = index_transmitted;
  const double m = nt / ni;  // FacetRatio, the same quotient as the facet step's
  if (!(std::fabs(m) >= 1.0)) return true;
  // From here on 1 <= m <= 1024 (not m <= -1: the threshold below takes m > 0).
  if (!(m >= 1.0 && m <= 1024.0 && ni >= 0x1p-500 && ni <= 0x1p500)) return false;

  Vec3 specular = frame.mirrored;
  if (refract) {
    // q^2 = (Ni/Nt)^2 (1 - c^2) and ct = sqrt(1 - q^2): one square root on
    // the way to g rather than two in series, and no division on it.
    const double c = ClampedCosine(frame.cosine);
    const double ratio = ni / nt;
    const double q_squared = ((1.0 - c) * (1.0 + c)) * (ratio * ratio);
    if (!(q_squared <= 0.98)) return false;
    const double ct = std::sqrt(1.0 - q_squared);
    const Vec3& t = frame.tangent;
    const Vec3& n = frame.normal;
    specular = {t.x * ratio + ct * n.x, t.y * ratio + ct * n.y, t.z * ratio + ct * n.z};
  }

  const double g_lo = std::fabs(Dot(axis, specular)) - kMargin;
  if (!(g_lo > 0.0)) return false;
  const double r_lo = 1.0 / m - kMargin;
  return 1.0 - g_lo * g_lo < r_lo * r_lo - kMargin;
}

}  // namespace qel
