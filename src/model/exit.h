// Exit step: the outgoing direction, with the diffuse fallback.
#pragma once

#include "math/elementary.h"
#include "model/facet.h"
#include "model/vector.h"
#include "random/canonical_draw.h"

namespace qel {

// LambertDraw: a cosine-weighted (Lambertian) direction about +z, from two
// CanonicalDraws u1 (azimuth) and u2 (polar cosine):
//
//   phi = (2 pi) u1,  z = cos(0.5 acos(1.999999 u2 - 1)),  s = sqrt(1 - z z)
//   result (cos(phi) s, sin(phi) s, z)
//
// Since cos(acos(v) / 2) = sqrt((1 + v) / 2), z = sqrt(0.9999995 u2): z^2 is
// uniform, which is the cosine-weighted density.  The factor 1.999999 rather
// than 2 keeps z strictly inside (0, 1): from about 6e-17 (the cosine of the
// double nearest pi/2) at u2 = 0 to sqrt(0.9999995) at u2 = 1, so s >= 7e-4.
template <class WordSource>
Vec3 LambertDraw(WordSource& words) {
  const double u1 = CanonicalDraw(words);
  const double phi = (2.0 * math::kPi) * u1;
  const double u2 = CanonicalDraw(words);
  const double z = math::Cos(0.5 * math::Acos(1.999999 * u2 - 1.0));
  const double s = math::Sqrt(1.0 - z * z);
  return {math::Cos(phi) * s, math::Sin(phi) * s, z};
}

// The direction in which the ray leaves the facet:
//   transmitted  m F + e a, the refraction from Nt into Ni in vector form;
//   reflected    F - P, the mirror image of S in the facet plane, formed by
//                subtracting the axial products a second time rather than
//                as S - 2 g a (the two can differ in the last bit).
// A transmitted ray must not point against the surface normal n, nor a
// reflected one along it: such a ray is replaced by a LambertDraw.  A side
// cosine of zero (either sign) or NaN keeps the direction.
// `exit_cosine` is the facet's FacetExitCosine e, read only when it transmits.
template <class WordSource>
Vec3 ExitDirection(bool transmits, const FacetCrossing& f, double exit_cosine, const Vec3& axis, const Vec3& normal,
                   WordSource& words) {
  if (transmits) {
    const double e = exit_cosine;
    const Vec3 exit{f.ratio * f.tangent.x + e * axis.x, f.ratio * f.tangent.y + e * axis.y,
                    f.ratio * f.tangent.z + e * axis.z};
    return Dot(normal, exit) < 0.0 ? LambertDraw(words) : exit;
  }
  const Vec3 exit = Sub(f.tangent, f.axial_part);
  return Dot(normal, exit) > 0.0 ? LambertDraw(words) : exit;
}

}  // namespace qel
