// Facet step: the film axis, and the ray's crossing of one micro-facet.
//
// All facets of the film share one normal, the film axis, tilted 19.8 degrees
// from +z of the host's frame and turned about +z by the orientation parameter
// (the azimuth runs from +x toward +y).  The ray that left the surface step
// meets a facet coming from the medium of index Nt (the surface's transmitted
// side) and crosses into the medium of index Ni (the side it came from).
#pragma once

#include "math/elementary.h"
#include "model/vector.h"

namespace qel {

inline constexpr double kFacetTiltDeg = 19.8;

// The degree-to-radian factor pi / 180, formed first and then applied.
inline constexpr double kRadiansPerDegree = math::kPi / 180.0;

// The axis's fixed tilt from +z: az = cos(theta) with theta = d * 19.8, and
// FacetTiltSine st = sqrt(1 - az * az), formed from az rather than as
// sin(theta); with a correctly rounded cosine st is one unit in the last place
// below sin(theta).  Both are constants: az = 0x1.e1bb1fc82ffd7p-1 =
// 0.94088076895422557..., the correctly rounded cos(theta), and st =
// 0x1.5ade1d05796dcp-2 = 0.33873792024529137..., which the compiler folds.
struct FilmTilt {
  double cosine;  // az
  double sine;    // st
};

inline FilmTilt Tilt() {
  const double az = math::CosOfConstant(kRadiansPerDegree * kFacetTiltDeg, 0x1.e1bb1fc82ffd7p-1);
  return {az, math::Sqrt(1.0 - az * az)};
}

// FilmAxis a: (cos(phi) / A * st, sin(phi) / A * st, az), where
// phi = d * orientation and A = sqrt(sin^2 + cos^2) of phi (1 to within
// rounding, divided by all the same).  The orientation goes in unreduced: a
// NaN or infinite one makes ax and ay NaN.
template <class Functions = math::Elementary>
Vec3 FilmAxis(double orientation_deg, Functions fn = {}) {
  const double phi = kRadiansPerDegree * orientation_deg;
  const double cos_phi = fn.Cos(phi);
  const double sin_phi = fn.Sin(phi);
  const double norm = fn.Sqrt(sin_phi * sin_phi + cos_phi * cos_phi);

  const FilmTilt tilt = Tilt();
  return {(cos_phi / norm) * tilt.sine, (sin_phi / norm) * tilt.sine, tilt.cosine};
}

// The split of SpecularDir S about the axis, with the facet's index ratio.
struct FacetCrossing {
  Vec3 axial_part;  // FacetAxialPart P = a * g, the part of S along the axis
  Vec3 tangent;     // FacetTangent F = S - P
  double cosine;    // FacetCosine g = a.S, the cosine of incidence on the facet
  double ratio;     // FacetRatio m = Nt / Ni
};

inline FacetCrossing CrossFacet(const Vec3& specular_dir, const Vec3& axis, double index_transmitted,
                                double index_incident) {
  const double g = Dot(axis, specular_dir);
  const Vec3 axial_part = Scale(axis, g);
  return {axial_part, Sub(specular_dir, axial_part), g, index_transmitted / index_incident};
}

// FacetExitSine p = sin(acos(g)) * m, Snell's law at the facet.
template <class Functions = math::Elementary>
double FacetExitSine(const FacetCrossing& f, Functions fn = {}) {
  return fn.Sin(fn.Acos(f.cosine)) * f.ratio;
}

// |p| >= 1: the facet reflects totally, without a draw.  A NaN p is not total
// internal reflection.
inline bool TotallyReflects(double exit_sine) { return exit_sine >= 1.0 || exit_sine <= -1.0; }

// The facet's Fresnel factor, formed when it does not reflect totally.
struct FacetFresnel {
  double exit_cosine;    // FacetExitCosine e = cos(asin(p))
  double transmittance;  // Transmittance T
};

// The exit cosine and the unpolarised Fresnel transmittance for a crossing
// from Nt into Ni, with g the cosine of incidence and e that of refraction:
//
//   Rs = ((Ni e - g Nt) / (Ni e + g Nt))^2
//   Rp = ((Ni / e - Nt / g) / (Ni / e + Nt / g))^2      (textbook form / (g e))
//   T  = 1 - (Rs + Rp) / 2, written 1.0 - (Rs + Rp) * 0.5
//
// (Born & Wolf, Principles of Optics, sec. 1.5.)  The squares are the correctly
// rounded x * x.  No domain is guarded: a negative g gives reflectances above 1
// and a negative T, g = 0 with m < 1 gives Rp = NaN, and a NaN S or axis gives a
// NaN T.  A NaN p runs on into T.
template <class Functions = math::Elementary>
FacetFresnel Fresnel(const FacetCrossing& f, double exit_sine, double index_transmitted, double index_incident,
                     Functions fn = {}) {
  const double nt = index_transmitted;
  const double ni = index_incident;
  const double g = f.cosine;
  const double e = fn.Cos(fn.Asin(exit_sine));
  const double rs = (ni * e - g * nt) / (ni * e + g * nt);
  const double rp = (ni / e - nt / g) / (ni / e + nt / g);
  const double reflectance_s = rs * rs;
  const double reflectance_p = rp * rp;
  return {e, 1.0 - (reflectance_s + reflectance_p) * 0.5};
}

// The facet's decision on a CanonicalDraw u, taken only when the ray is not
// totally reflected: it transmits when T >= u, a tie included; a NaN T
// reflects.
inline bool FacetTransmits(double transmittance, double draw) { return transmittance >= draw; }

}  // namespace qel
