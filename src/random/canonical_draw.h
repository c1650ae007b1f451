// CanonicalDraw: a uniform double in the closed interval [0, 1] from two
// consecutive 32-bit words of the stream.
#pragma once

#include <cstdint>

namespace qel {

// Combines two words, the first the low half and the second the high half:
//
//   sum = 0.0 + (w1 - 0.0) * 1.0           exact
//   sum = sum + (w2 - 0.0) * 2^32          the one rounding
//   result = sum / 2^64                    exact (a power of two)
//
// i.e. the 64-bit integer w2 * 2^32 + w1 rounded to the nearest double, ties to
// even, times 2^-64.  No clamp follows: (2^32 - 2^10, 2^32 - 1) rounds up to
// exactly 1.0, and 0.0 (never -0.0) needs both words zero.  Standard-library
// uniform distributions combine words differently or clamp, so they do not
// reproduce these values.
constexpr double CanonicalFromWords(std::uint32_t w1, std::uint32_t w2) {
  double sum = 0.0 + (static_cast<double>(w1) - 0.0) * 1.0;
  sum = sum + (static_cast<double>(w2) - 0.0) * 0x1p32;
  return sum / 0x1p64;
}

// Takes exactly two words from `words` (53 significand bits need
// ceil(53 / 32) = 2 words of 32 bits), w1 first.
template <class WordSource>
double CanonicalDraw(WordSource& words) {
  const auto w1 = static_cast<std::uint32_t>(words());
  const auto w2 = static_cast<std::uint32_t>(words());
  return CanonicalFromWords(w1, w2);
}

}  // namespace qel
