// The bits of a double, for tests that compare results exactly.
#pragma once

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace qel::test {

inline std::uint64_t Bits(double x) {
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

inline double FromBits(std::uint64_t b) {
  double d;
  std::memcpy(&d, &b, sizeof d);
  return d;
}

inline bool SameBits(double a, double b) { return Bits(a) == Bits(b); }

// The same double, or both NaN: IEEE 754 leaves the sign and payload of a NaN
// result open, and compilers may swap the operands of commutative operations,
// which changes which NaN propagates.
inline bool SameResult(double a, double b) { return (std::isnan(a) && std::isnan(b)) || Bits(a) == Bits(b); }

// "0x3fe0000000000000 (0x1p-1)": the bits and the hex float.
inline std::string Hex(double x) {
  char text[64];
  std::snprintf(text, sizeof text, "0x%016" PRIx64 " (%a)", Bits(x), x);
  return text;
}

}  // namespace qel::test
