// The library's elementary functions, each followed by a slice of a random
// stream's seeding.
//
// A drawing call spends most of its time in the random stream's seeding, a
// chain of several hundred dependent integer steps, and the model's arithmetic
// is a chain of dependent sines and arc-cosines.  Neither uses much of the
// processor, but an out-of-order core only overlaps instructions that are close
// together in program order: seeding run after the arithmetic adds its whole
// length to the call.  A call that is sure to draw therefore runs the model
// steps on SeedingOverlap, whose functions return exactly what
// math::Elementary returns and run a short slice of the seeding after each
// sine, cosine and inverse, so that the two chains advance side by side.  The
// seeding never touches the model's values, so the results are the same bits
// on either set of functions.
#pragma once

#include "math/elementary.h"

namespace qel {

// A stream whose seeding can be run ahead of its first draw.
template <class Stream>
concept SeedsAhead = requires(Stream& s) {
  s.SeedAhead(1);
};

// Steps of seeding that every call runs first, before it knows whether it
// will draw: the normalisation, the film axis and the forecast take about 30
// ns before a drawing call can turn onto the overlapped path, and 15 steps
// (about 25 ns of the chain) fill that time.  A call that then takes no draw
// has spent them in vain, but they run beside its own arithmetic and do not
// lengthen it; from 20 steps on they do (docs/speed.md).
inline constexpr int kEarlySeeding = 15;

// `kSlice` seeding steps after each function: eight functions on a refracted
// ray's path, six on a mirrored one's, after a first slice as the call turns
// onto this path.  On the host-like benchmark (bench/) 30 measured best: 8 and
// 15 leave more of the seeding for the first draw, where nothing overlaps it,
// and 45 or 60 fill the processor's reorder window with seeding, so that the
// model's next function waits to enter it.
template <SeedsAhead Stream>
struct SeedingOverlap {
  static constexpr int kSlice = 30;
  Stream& stream;

  double Sin(double x) const { return Seeded(math::Sin(x)); }
  double Cos(double x) const { return Seeded(math::Cos(x)); }
  double Asin(double x) const { return Seeded(math::Asin(x)); }
  double Acos(double x) const { return Seeded(math::Acos(x)); }
  double Sqrt(double x) const { return math::Sqrt(x); }

 private:
  double Seeded(double result) const {
    stream.SeedAhead(kSlice);
    return result;
  }
};

}  // namespace qel
