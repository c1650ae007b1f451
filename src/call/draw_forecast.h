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
// The facet totally reflects when |p| >= 1, p = RN(s m), s = RN(sin(RN(acos
// g))), with g the model's facet cosine and m = RN(Nt / Ni); a NaN p is not
// total reflection.  When it does not, the call always reaches the Fresnel
// decision and takes its CanonicalDraw, whatever T is.  RN rounds to nearest,
// ties to even; u = 2^-53.
//
// Proof that neither sure answer is ever wrong, for every pair of doubles Ni,
// Nt, i.e. every value the quotient m can take.
//
// 1. m is NaN or |m| < 1: "draws".  s is NaN or in [0, 1] (RN(acos g) lies in
//    [0, RN(pi)] and RN(pi) < pi, so its sine is >= 0), so p is NaN, or
//    |s m| <= |m| <= 1 - u and, RN being monotone and 1 - u a double,
//    |p| <= 1 - u.  No total reflection.
// 2. m <= -1, m > 1024 (+infinity included), or Ni outside [2^-500, 2^500]:
//    "not sure".  Together with 1 and 3 this covers every double m.
// 3. 1 <= m <= 1024 and 2^-500 <= Ni <= 2^500 (so 2^-500 <= Nt <= 2^511):
//
//    a. The sine.  For a double g in [-1, 1], t = acos(g) lies in [0, pi] and
//       sin(t) = sqrt(1 - g^2).  |RN(t) - t| <= ulp(t)/2 <= 2^-52 (t < 4), the
//       sine's slope is at most 1, and its rounding adds at most 2^-54, so
//       |s - sqrt(1 - g^2)| <= 2^-52 + 2^-54 < 2.8e-16.  For |g| > 1 or NaN g,
//       s and p are NaN: no total reflection.
//    b. What total reflection needs.  p >= 1 needs s m >= 1 - u/2 (below that
//       it rounds to at most 1 - u), so s >= (1 - u/2)/m >= 1/m - 2^-54 and
//       sqrt(1 - g^2) > 1/m - 4e-16.  As 1/m >= 2^-10 > 4e-16 this reads
//           total reflection  =>  1 - g^2 >= (1/m - 4e-16)^2.
//    c. The forecast's cosine.  Let G = |g| and g the forecast's |g'| (the
//       code's `g`).  For a mirrored ray g' is the model's g itself.  For a
//       refracted one the forecast forms S' = R t + ct' n with R = RN(Ni/Nt),
//       q2 = RN(RN(RN(1 - c) RN(1 + c)) RN(R R)) and ct' = RN(sqrt(1 - q2)), in
//       place of the model's S = RN(RN(Ni t)/Nt) + RN(ct n), ct =
//       RN(cos(RN(asin q))), q = RN(RN(s_c Ni)/Nt).  The unit vectors that
//       Normalised makes have components below 2 in magnitude (sqrt(1.5)
//       bounds the case of a subnormal sum of squares; a zero or overflowing
//       length gives tiny or zero components) or NaN, and the axis's are
//       below 1 or NaN; a NaN fails every comparison below.  With Ni and Nt in
//       range no product or quotient here overflows, and underflow adds at
//       most 2^-1074 before a division by Nt <= 2^511, so every step errs by
//       at most a few u of its operands' size.  With q2 <= 0.98 (checked) and
//       R <= 1, q2 is within 2e-15 of the model's q^2 (which also certifies
//       q < 1, so the surface refracts rather than mirrors), ct' within
//       7.5e-15 of ct (the slope of sqrt(1 - x) is below 3.6 for x <= 0.98),
//       each component of S' within 5e-14 of S's and g' within 3e-13 of g:
//       |g - G| < 3e-13, far inside the margin kMargin = 2^-30 (9.3e-10).
//    d. "Draws".  The test passed: gl = RN(g - 2^-30) > 0 and RN(1 - RN(gl^2))
//       < RN(RN(rl^2) - 2^-30), rl = RN(RN(1/m) - 2^-30).  With the bounds on
//       the components g < 2^7, so gl <= g - 2^-30 + 2^-47 < G: the margin
//       on g is what covers c.  If G > 1, acos(g) is NaN and the facet draws.
//       Otherwise 0 < gl < G <= 1,
//       and each rounding below errs by at most u times a value <= 1:
//       1 - G^2 < 1 - gl^2 <= RN(1 - RN(gl^2)) + 2u; RN(1/m) - 2^-30 >=
//       2^-10 - 2^-30 > 0, so rl <= 1/m - 2^-30 + 3u and, as rl^2 >= 2^-21 >
//       2^-30, RN(RN(rl^2) - 2^-30) <= rl^2 - 2^-30 + 2u.  So
//           1 - G^2 < (1/m - e)^2 - 2^-30 + 4u,  e = 2^-30 - 3u > 4e-16,
//       which is below (1/m - 4e-16)^2: by b, no total reflection.  (The
//       bound uses m <= 1024 for 1/m - e > 0 and rl^2 > 2^-30.)
//    e. "Reflects totally".  The test passed: RN(1 - RN(gh^2)) >
//       RN(RN(rh^2) + 2^-30) with gh = RN(g + 2^-30), rh = RN(RN(1/m) +
//       2^-30).  The right side is positive, so RN(gh^2) < 1 and gh < 1;
//       every value here lies in [0, 2), where a rounding errs by at most u.
//       gh >= g + 2^-30 - u > G (by c), so G < 1 and acos(g) is
//       not NaN, and 1 - G^2 > 1 - gh^2 >= RN(1 - RN(gh^2)) - 2u; rh >=
//       1/m + 2^-30 - 3u > 1/m and RN(RN(rh^2) + 2^-30) >= rh^2 + 2^-30 - 4u.
//       So 1 - G^2 > 1/m^2 + 2^-30 - 6u > 1/m^2 + 2^-31 and, as sqrt(1 - G^2)
//       + 1/m <= 2,
//           sqrt(1 - G^2) - 1/m = (1 - G^2 - 1/m^2) / (sqrt(1 - G^2) + 1/m)
//                               > 2^-32.
//       By a, s > 1/m + 2^-32 - 2.8e-16, so s m > 1 + m 2^-33 >= 1 + 2^-33
//       and p >= 1: the facet reflects totally.
//    The elementary functions would have to err by about 2^-33, a million
//    units in the last place, to break d or e, and the forecast's cosine
//    (c) by about 2^-30.  The margin on g is the one that covers c: with
//    g + 2^-30 in place of g - 2^-30 in d, the test answers "draws" within
//    2^-30 inside the critical cosine wherever it exceeds 1/m + 1/2 (m above
//    about 2.4), and that answer is wrong.  The price of the margins is a band
//    of width about 1e-9 around the critical cosine, left to the exact test.
//
// Anything else (non-finite values, q2 > 0.98, a forecast within the band)
// answers "not sure".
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
