// One scatter call over a host record: the only place that knows the record's
// slots, the order in which a call runs the model's steps, and when the random
// stream's seeding runs.  The model steps (model/) are functions of values and
// never see a slot, a stream's seeding or this schedule.
//
// A call, in this order:
//   1. slot 10 := 1.0, before any other write;
//   2. the surface step: the unit ray and normal, then SpecularDir;
//   3. the facet step: the film axis over slots 9, 7, 8 (in that order), the
//      split of SpecularDir, and unless the facet reflects totally the Fresnel
//      transmittance against the call's first CanonicalDraw; slot 12 := 0.0
//      when it reflects, then slot 15 := 1.0 (transmits) or 0.0 (reflects);
//   4. the exit step: reads slot 15 back, writes the outgoing direction to
//      slots 4-6, a LambertDraw in its place when it leaves on the wrong side.
//
// One NaN.  The directions and the axis (slots 4-9) are the only results that
// can be NaN, and each is written through WriteResult, which writes every NaN
// as the one quiet NaN 0x7ff8000000000000 (sign 0, payload 0).  IEEE 754
// leaves the sign and payload of a NaN result open: x86-64 makes the negative
// default NaN, aarch64 and WebAssembly engines the positive one, and a NaN
// operand propagates, so which NaN comes out depends on the processor, on the
// operand order a compiler chose and, in the browser, on the compiler tier
// that ran the code.  The test is on the integer bits, and so is the store:
// no floating-point operation touches the value on its way to the record.
//
// Scheduling.  The stream's first word needs 398 dependent seeding steps.  A
// stream that can seed ahead runs the first kEarlySeeding of them at once, in
// every call, beside the work that decides whether the call draws.  When the
// forecast (call/draw_forecast.h) is sure the facet draws, the rest run on
// SeedingOverlap, which interleaves that seeding with the model's elementary
// functions; otherwise the call seeds the rest when it first draws, so a call
// that takes no draw does no generator work beyond the first steps.  When the
// forecast is sure the facet reflects totally, the facet's exit sine, whose
// only use is that test, is left out.  Either way the values written are the
// same bits.  A stream that cannot seed ahead (the tests' and the fuzzer's
// CountingStream, std::mt19937) runs every step in full, without the forecast:
// the reference the library's call is compared with.
#pragma once

#include <cstdint>
#include <cstring>

#include "call/draw_forecast.h"
#include "call/seeding_overlap.h"
#include "model/exit.h"
#include "model/facet.h"
#include "model/surface.h"
#include "qel_scatter.h"
#include "random/canonical_draw.h"

namespace qel {

inline Vec3 ReadVector(const double* record, int slot) { return {record[slot], record[slot + 1], record[slot + 2]}; }

inline constexpr std::uint64_t kWrittenNaN = 0x7ff8000000000000;

// Writes `value` to `slot`: its own bits, or kWrittenNaN for any NaN (all
// exponent bits set and a nonzero significand, i.e. magnitude bits above
// those of infinity).
inline void WriteResult(double* record, int slot, double value) {
  constexpr std::uint64_t kMagnitude = 0x7fffffffffffffff;
  constexpr std::uint64_t kInfinity = 0x7ff0000000000000;
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  if ((bits & kMagnitude) > kInfinity) bits = kWrittenNaN;
  std::memcpy(record + slot, &bits, sizeof bits);
}

// The steps after the forecast, on the elementary functions `fn`;
// `reflects_totally` when the forecast proved that the facet reflects totally.
template <class Stream, class Functions>
int RunScatterSteps(double* record, Stream& words, const SurfaceFrame& frame, bool refract, const Vec3& axis,
                    bool reflects_totally, Functions fn) {
  const double index_incident = record[QelIndexIncident];
  const double index_transmitted = record[QelIndexTransmitted];
  const SurfaceResult surface = SurfaceStep(frame, refract, index_incident, index_transmitted, fn);

  WriteResult(record, QelFilmAxis + 2, axis.z);
  WriteResult(record, QelFilmAxis + 0, axis.x);
  WriteResult(record, QelFilmAxis + 1, axis.y);

  const FacetCrossing facet = CrossFacet(surface.specular_dir, axis, index_transmitted, index_incident);
  double exit_cosine = 0.0;  // formed, and read, only when the facet may transmit
  bool transmits = false;
  if (!reflects_totally) {
    const double exit_sine = FacetExitSine(facet, fn);
    if (!TotallyReflects(exit_sine)) {
      const FacetFresnel fresnel = Fresnel(facet, exit_sine, index_transmitted, index_incident, fn);
      exit_cosine = fresnel.exit_cosine;
      transmits = FacetTransmits(fresnel.transmittance, CanonicalDraw(words));
    }
  }
  if (!transmits) record[QelReflectedMark] = 0.0;
  record[QelTransmitFlag] = transmits ? 1.0 : 0.0;

  // The exit reads the facet's decision back from the record.
  const Vec3 exit = ExitDirection(record[QelTransmitFlag] == 1.0, facet, exit_cosine, axis, surface.normal, words);
  WriteResult(record, QelRayDir + 0, exit.x);
  WriteResult(record, QelRayDir + 1, exit.y);
  WriteResult(record, QelRayDir + 2, exit.z);
  return 0;
}

// Scatters the ray of `record`, drawing from `words`, a fresh stream seeded
// from the record's seed slot (random/seed.h).  Returns 0.
template <class Stream>
int ScatterCall(double* record, Stream& words) {
  record[QelCallDone] = 1.0;
  if constexpr (SeedsAhead<Stream>) words.SeedAhead(kEarlySeeding);

  const SurfaceFrame frame = FrameOf(ReadVector(record, QelRayDir), ReadVector(record, QelSurfNormal));
  const bool refract = record[QelTransmitFlag] == 1.0;
  const Vec3 axis = FilmAxis(record[QelOrientationDeg]);

  if constexpr (SeedsAhead<Stream>) {
    const FacetForecast forecast =
        ForecastFacet(frame, refract, record[QelIndexIncident], record[QelIndexTransmitted], axis);
    if (forecast == FacetForecast::kDraws) {
      const SeedingOverlap<Stream> overlap{words};
      words.SeedAhead(overlap.kSlice);
      return RunScatterSteps(record, words, frame, refract, axis, false, overlap);
    }
    return RunScatterSteps(record, words, frame, refract, axis, forecast == FacetForecast::kReflectsTotally,
                           math::Elementary{});
  }
  return RunScatterSteps(record, words, frame, refract, axis, false, math::Elementary{});
}

}  // namespace qel
