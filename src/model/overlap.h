// The hook that the model steps call after each elementary function.
//
// A drawing call spends most of its time in the random stream's seeding, a
// chain of several hundred dependent integer steps, and the model's arithmetic
// is a chain of dependent sines and arc-cosines.  Neither uses much of the
// processor, but an out-of-order core only overlaps instructions that are close
// together in program order: seeding run after the arithmetic adds its whole
// length to the call.  A call that is sure to draw therefore hands the steps a
// SeedingOverlap, which runs a short slice of the seeding at each hook, so that
// the two chains advance side by side.  The hook never touches the model's
// values, so the results are the same bits with either hook.
#pragma once

namespace qel {

struct NoOverlap {
  void operator()() const {}
};

// Steps a stream's seeding by `kSlice` words per hook, nine hooks on a
// refracted ray's path.  Slices from 20 to 45 steps measured alike on the
// host-like benchmark (bench/); smaller ones leave more of the seeding for the
// first draw, where nothing overlaps it.
template <class Stream>
struct SeedingOverlap {
  static constexpr int kSlice = 30;
  Stream& stream;
  void operator()() const { stream.SeedAhead(kSlice); }
};

}  // namespace qel
