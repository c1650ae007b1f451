// Conversion of the record's seed slot, a double, to the 32-bit MT19937 seed.
#pragma once

#include <cstdint>

namespace qel {

// The value is truncated toward zero to a signed 64-bit integer and the low 32
// bits of its two's-complement form are the seed: 7.9 seeds like 7, -1.0 like
// 2^32 - 1, 2^32 + 3 like 3.  NaN, the infinities and magnitudes of 2^63 or more
// give seed 0, which is also what -2^63 itself converts to.  Converting those to
// an integer is undefined in C++, so they are caught before the cast; the
// comparison is false for NaN.
constexpr std::uint32_t SeedFromRandomSeed(double value) {
  constexpr double kTwoTo63 = 0x1p63;
  if (!(value > -kTwoTo63 && value < kTwoTo63)) return 0;
  const auto truncated = static_cast<std::int64_t>(value);
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(truncated));
}

}  // namespace qel
