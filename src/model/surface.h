// Surface step: the ray crosses, or is mirrored by, the film's outer surface.
//
// Conventions, used by every model step:
//  * Directions point the way light travels.  The arriving ray need not point
//    against the normal; the cosine below keeps its sign.
//  * `index_incident` is the index of the medium the ray arrives from and
//    `index_transmitted` that of the medium it enters when it refracts here.
//    At the facet (facet.h) the ray crosses back, from the medium of
//    `index_transmitted` into that of `index_incident`.
//  * A refracted ray always leaves on the side into which the normal points.
//  * Each step is a function of values: it takes the quantities it needs and
//    returns the ones it hands on, and writes nothing else.  The elementary
//    functions come from `fn` (math::Elementary by default), so a caller may
//    pass functions that return the same values and do other work beside
//    them; the step cannot tell the difference.
#pragma once

#include "math/elementary.h"
#include "model/vector.h"

namespace qel {

// Scales v by the reciprocal of its plain length sqrt((x*x + y*y) + z*z).  A
// length that compares equal to zero (the zero vector, or one whose squares all
// underflow) leaves v unscaled.  No rescaling guards the sum of squares: a
// vector whose squares overflow has L = inf and r = 0, so its finite components
// become 0 and an infinite one NaN; a NaN component makes all three NaN.
inline Vec3 Normalised(const Vec3& v) {
  const double length = math::Sqrt((v.x * v.x + v.y * v.y) + v.z * v.z);
  if (length == 0.0) return v;
  const double reciprocal = 1.0 / length;
  return Scale(v, reciprocal);
}

struct SurfaceResult {
  Vec3 specular_dir;  // SpecularDir: the direction in which the ray meets a facet, not renormalised
  Vec3 normal;        // n: the unit surface normal, used for the side tests of the exit step
};

// The parts of the surface step that need no elementary function: with k and n
// the unit ray and normal, c = k.n, t = k - c n and the mirror direction
// t - c n (the same products c n subtracted once more).
struct SurfaceFrame {
  Vec3 ray;       // k
  Vec3 normal;    // n
  double cosine;  // SurfaceCosine c
  Vec3 tangent;   // SurfaceTangent t
  Vec3 mirrored;  // the mirror direction
};

inline SurfaceFrame FrameOf(const Vec3& ray_dir, const Vec3& surf_normal) {
  SurfaceFrame f;
  f.ray = Normalised(ray_dir);
  f.normal = Normalised(surf_normal);
  f.cosine = Dot(f.ray, f.normal);
  const Vec3 cn = Scale(f.normal, f.cosine);
  f.tangent = Sub(f.ray, cn);
  f.mirrored = Sub(f.tangent, cn);
  return f;
}

// The cosine handed to acos: c clamped to [-1, 1] (see below); NaN stays NaN.
inline double ClampedCosine(double c) { return c > 1.0 ? 1.0 : (c < -1.0 ? -1.0 : c); }

// Refracts (Snell's law) or mirrors the ray of `frame`:
//   refraction:  S = (Ni t) / Nt + ct n,  s = sin(acos(c)), q = (s Ni) / Nt, ct = cos(asin(q))
//   mirror:      S = t - c n.
// The sines and cosines go through the inverse functions as written, not as
// sqrt(1 - c^2), which differs in the last bits.  Returns SpecularDir S and
// hands on the unit normal n.
//
// Two inputs have no sound refracted direction.  A cosine that rounding pushes
// just past +-1 (a ray at exact normal incidence can give 1 + 2^-52) is clamped
// to [-1, 1] before acos, so that it refracts instead of turning into NaN; a
// NaN cosine stays NaN.  And where q > 1 the ray cannot enter the second
// medium (total internal reflection at the surface), so it is mirrored.
template <class Functions = math::Elementary>
SurfaceResult SurfaceStep(const SurfaceFrame& frame, bool refract, double index_incident, double index_transmitted,
                          Functions fn = {}) {
  const Vec3& n = frame.normal;
  const Vec3& t = frame.tangent;
  if (!refract) return {frame.mirrored, n};

  const double s = fn.Sin(fn.Acos(ClampedCosine(frame.cosine)));
  const double q = (s * index_incident) / index_transmitted;
  if (q > 1.0) return {frame.mirrored, n};
  const double ct = fn.Cos(fn.Asin(q));

  const Vec3 specular{(index_incident * t.x) / index_transmitted + ct * n.x,
                      (index_incident * t.y) / index_transmitted + ct * n.y,
                      (index_incident * t.z) / index_transmitted + ct * n.z};
  return {specular, n};
}

}  // namespace qel
