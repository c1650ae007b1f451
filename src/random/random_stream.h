// RandomStream: the per-call MT19937 generator.
//
// Every scatter call owns a fresh stream seeded from the record's seed slot, so
// equal records give equal results.  The output sequence is bit for bit the
// published 32-bit Mersenne Twister (Matsumoto & Nishimura, "Mersenne Twister:
// a 623-dimensionally equidistributed uniform pseudo-random number generator",
// ACM TOMACS 8(1), 1998) with its standard seeding from one 32-bit value.
//
// A call draws at most six words, but the textbook engine seeds all 624 state
// words and regenerates the whole block before its first output: about 1250
// steps of work for six words.  This engine does only the work the words
// actually drawn need:
//
//  * Construction stores the seed and nothing else.  A stream that is never
//    drawn from does no generator work beyond what SeedAhead asks of it.
//  * The seeding recurrence x[i] = 1812433253 * (x[i-1] ^ (x[i-1] >> 30)) + i
//    is run forward only as far as the next output reads.
//  * The block is regenerated ("twisted") one word at a time, just before the
//    word is delivered.  Output word j of a block reads state words j, j+1 and
//    j+397 (indices mod 624).  Twisting in index order, in place, reads exactly
//    the values the standard in-place regeneration reads: j+1 still holds the
//    previous block's word (the new word 0 for j = 623), and j+397 holds the
//    previous block's word for j < 227 and the already twisted one after.
//
// The first output therefore costs 398 seeding steps and one twist; each of the
// next five costs one more of each.  SeedAhead lets a caller that is sure to
// draw run those steps earlier, interleaved with its own arithmetic.  Past the first block the engine runs as a
// plain MT19937 with its state fully seeded.
#pragma once

#include <cstdint>
#include <limits>

namespace qel {

class RandomStream {
 public:
  using result_type = std::uint32_t;

  static constexpr int kStateWords = 624;  // n
  static constexpr int kShift = 397;       // m, the middle offset

  static constexpr result_type min() { return 0; }
  static constexpr result_type max() { return std::numeric_limits<result_type>::max(); }

  // Seeds the stream.  The 624 state words are produced on demand.
  explicit RandomStream(result_type seed) : chain_(seed), seeded_(1), gap_filled_(false), next_(0) { state_[0] = seed; }

  // NextWord: the generator's next 32-bit output.
  result_type operator()() {
    if (next_ == kStateWords) next_ = 0;  // start of the next block
    const int j = next_++;
    SeedThrough(j + kShift < kStateWords ? j + kShift : kStateWords - 1);
    if (j + 1 >= kHead && !gap_filled_) FillGap();

    const result_type y = (state_[j] & kUpperMask) | (state_[j + 1 < kStateWords ? j + 1 : 0] & kLowerMask);
    const result_type mixed = state_[j + kShift < kStateWords ? j + kShift : j + kShift - kStateWords];
    state_[j] = mixed ^ (y >> 1) ^ ((y & 1u) != 0 ? kMatrixA : 0u);
    return Temper(state_[j]);
  }

  // Runs the seeding recurrence up to `steps` state words further, but never
  // past word 397, the last one the first output reads.  No output changes:
  // the words are the ones the first draw would seed anyway.  A caller that
  // knows it will draw calls this in slices between pieces of other work, so
  // that the processor runs the serial seeding alongside that work instead of
  // after it.
  void SeedAhead(int steps) {
    const int last = seeded_ - 1 + steps;
    SeedThrough(last < kShift ? last : kShift);
  }

 private:
  static constexpr result_type kMatrixA = 0x9908b0dfu;
  static constexpr result_type kUpperMask = 0x80000000u;
  static constexpr result_type kLowerMask = 0x7fffffffu;
  static constexpr result_type kSeedMultiplier = 1812433253u;
  static constexpr int kHead = 8;  // words [0, kHead) are stored as they are seeded

  // Runs the seeding recurrence until state word `last` is set.  Words of the
  // gap [kHead, kShift) are computed but not stored: the first kHead - 1
  // outputs never read them (output j reads words j, j + 1 and j + 397), and
  // a stream that draws further fills them in first (FillGap).  Leaving out
  // their stores takes an instruction and a store-queue entry off each of
  // the 389 steps of the chain that a drawing call waits for.
  void SeedThrough(int last) {
    if (seeded_ > last) return;
    result_type x = chain_;
    int i = seeded_;
    for (; i <= last && i < kHead; ++i) {
      x = SeedStep(x, i);
      state_[i] = x;
    }
    for (; i <= last && i < kShift; ++i) x = SeedStep(x, i);
    for (; i <= last; ++i) {
      x = SeedStep(x, i);
      state_[i] = x;
    }
    chain_ = x;
    seeded_ = last + 1;
  }

  // Stores the words of the gap, recomputing them from the last word before
  // it, once the stream has seeded past it.
  void FillGap() {
    SeedThrough(kShift - 1);
    result_type x = state_[kHead - 1];
    for (int i = kHead; i < kShift; ++i) {
      x = SeedStep(x, i);
      state_[i] = x;
    }
    gap_filled_ = true;
  }

  static result_type SeedStep(result_type x, int i) {
    return kSeedMultiplier * (x ^ (x >> 30)) + static_cast<result_type>(i);
  }

  static result_type Temper(result_type y) {
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    return y;
  }

  // Words [seeded_, 624) are not yet seeded, and words of the gap not yet
  // stored; neither is read before it is.
  result_type state_[kStateWords];
  result_type chain_;  // the last word the seeding recurrence produced, word seeded_ - 1
  int seeded_;         // number of state words the seeding recurrence has produced
  bool gap_filled_;    // words [kHead, kShift) are stored
  int next_;           // index in the block of the next word to twist and deliver
};

}  // namespace qel
