// The geometry a host knows without the scatter library: the frame about the
// surface normal, the incident ray of a scene, the specular directions at the
// surface and at the facet, and the facet's Fresnel transmittance.
//
// This is the tool's own account of the film, written with textbook
// formulas.  It is what the library's outputs are compared with, so it shares
// no code with the library's model.
//
// Its sin and cos are the correctly rounded ones of the library's elementary
// functions (not its model), for the arriving ray and the film axis alike;
// everything else is arithmetic and sqrt, which IEEE 754 rounds correctly.  C
// libraries differ in the last bit of sin and cos for some arguments (glibc
// and the Windows C runtime do, at orientations such as -351 and 351
// degrees), and the rays a scene traces, the film axis, the Fresnel curve
// and the marked directions must be the same bits on every platform, or
// Linux, Windows and the browser would show other numbers for the same
// command line.
#pragma once

#include <cmath>
#include <optional>

#include "math/correctly_rounded.h"

namespace qel::trace {

struct Vec3 {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
};

inline Vec3 operator+(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator*(double s, const Vec3& v) { return {s * v.x, s * v.y, s * v.z}; }
inline double Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 Cross(const Vec3& a, const Vec3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double Length(const Vec3& v) { return std::sqrt(Dot(v, v)); }
inline Vec3 Unit(const Vec3& v) { return (1.0 / Length(v)) * v; }

inline double Radians(double degrees) { return degrees * (M_PI / 180.0); }

// The tilt of the facets' shared normal, the film axis, from +z of the host's
// frame.
inline constexpr double kFacetTiltDeg = 19.8;

// The film axis for an orientation (slot 51): tilted kFacetTiltDeg from +z and
// turned about +z by the orientation, from +x toward +y.  The axis lives in the
// host's frame, whatever the surface normal; correctly rounded sin and cos, so
// it is the same bits on every platform.
inline Vec3 FilmAxis(double orientation_deg) {
  const double tilt = Radians(kFacetTiltDeg);
  const double turn = Radians(orientation_deg);
  const double s = qel::math::CrSin(tilt);
  return {s * qel::math::CrCos(turn), s * qel::math::CrSin(turn), qel::math::CrCos(tilt)};
}

// A right-handed orthonormal frame (u, v, n) about a surface normal.  u is the
// host's +x made perpendicular to n, or its +y when x is the normal's largest
// component in magnitude (so the projection never degenerates); v = n x u.
// For the normal +z the frame is the host's own (x, y, z).
struct NormalFrame {
  Vec3 u, v, n;
};

inline NormalFrame FrameAbout(const Vec3& normal) {
  const Vec3 n = Unit(normal);
  const bool x_dominant = std::fabs(n.x) > std::fabs(n.y) && std::fabs(n.x) > std::fabs(n.z);
  const Vec3 reference = x_dominant ? Vec3{0.0, 1.0, 0.0} : Vec3{1.0, 0.0, 0.0};
  const Vec3 u = Unit(reference - Dot(reference, n) * n);
  return {u, Cross(n, u), n};
}

// The arriving ray for polar angle theta and azimuth phi (degrees): it travels
// against the normal, d = -(sin t cos p u + sin t sin p v + cos t n), with
// correctly rounded sin and cos, so it is the same bits on every platform.
inline Vec3 IncidentDirection(const NormalFrame& f, double polar_deg, double azimuth_deg) {
  const double t = Radians(polar_deg);
  const double p = Radians(azimuth_deg);
  const double s = qel::math::CrSin(t);
  return -1.0 * ((s * qel::math::CrCos(p)) * f.u + (s * qel::math::CrSin(p)) * f.v + qel::math::CrCos(t) * f.n);
}

// Mirror image of the unit ray k in the plane of the unit normal n.
inline Vec3 Mirrored(const Vec3& k, const Vec3& n) { return k - (2.0 * Dot(k, n)) * n; }

// Snell's law at the surface, from the medium of index n_from into n_to, for
// the unit ray k and unit normal n.  The refracted ray leaves on the side into
// which n points, whichever side k arrives from; empty under total internal
// reflection.
inline std::optional<Vec3> Refracted(const Vec3& k, const Vec3& n, double n_from, double n_to) {
  const double c = Dot(k, n);
  const double m = n_from / n_to;
  const double sine_out_sq = m * m * (1.0 - c * c);
  if (sine_out_sq > 1.0) return std::nullopt;
  return m * (k - c * n) + std::sqrt(1.0 - sine_out_sq) * n;
}

// The direction in which the ray meets the facets: refracted at the surface
// (into slot 13's index from slot 14's) or, in mirror mode or under total
// internal reflection at the surface, mirrored.
inline Vec3 SurfaceExit(const Vec3& k, const Vec3& n, bool refract, double index_entered, double index_arrived) {
  if (refract) {
    if (const auto r = Refracted(k, n, index_arrived, index_entered)) return *r;
  }
  return Mirrored(k, n);
}

// What a facet of axis a does to the ray s that meets it, crossing from the
// medium of index n_from into n_to (slot 13's into slot 14's): the refracted
// and the mirrored direction, and the unpolarised Fresnel transmittance
//   T = 1 - (Rs + Rp) / 2,  Rs = ((n1 ci - n2 ct) / (n1 ci + n2 ct))^2,
//                           Rp = ((n2 ci - n1 ct) / (n2 ci + n1 ct))^2
// (Born & Wolf, Principles of Optics, sec. 1.5), 0 under total internal
// reflection.  The cosine of incidence ci is |a.s|: a ray meeting the facet
// from behind (a.s < 0) is taken at its geometric angle of incidence.
struct FacetExits {
  double cosine = 0.0;         // a.s, signed
  double transmittance = 0.0;  // T
  bool total_internal_reflection = false;
  Vec3 transmitted;  // refraction through the facet, along +a (NaN-free only without TIR)
  Vec3 reflected;    // s - 2 (a.s) a
};

inline FacetExits AtFacet(const Vec3& s, const Vec3& a, double n_from, double n_to) {
  FacetExits f;
  f.cosine = Dot(a, s);
  f.reflected = s - (2.0 * f.cosine) * a;
  const double ci = std::fabs(f.cosine);
  const double m = n_from / n_to;
  const double sine_out_sq = m * m * (1.0 - ci * ci);
  f.total_internal_reflection = sine_out_sq >= 1.0;
  if (f.total_internal_reflection) return f;
  const double ct = std::sqrt(1.0 - sine_out_sq);
  f.transmitted = m * (s - f.cosine * a) + ct * a;
  const double rs = (n_from * ci - n_to * ct) / (n_from * ci + n_to * ct);
  const double rp = (n_to * ci - n_from * ct) / (n_to * ci + n_from * ct);
  f.transmittance = 1.0 - 0.5 * (rs * rs + rp * rp);
  return f;
}

}  // namespace qel::trace
