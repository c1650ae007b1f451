// Exact result bits for a fixed set of inputs.  The values are the correctly
// rounded results (checked against GNU MPFR when the table was made), so
// every build -- any compiler, optimisation level or platform -- must produce
// exactly these bits.  Needs no MPFR, so it also runs on cross builds.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>

#include "math/correctly_rounded.h"

namespace {

struct Golden {
  double (*fn)(double);
  const char* name;
  double x;
  std::uint64_t bits;
};

// clang-format off
const Golden kGolden[] = {
#include "golden_bits.inc"
};
// clang-format on

TEST(GoldenBits, EveryBuildGivesTheSameBits) {
  for (const Golden& g : kGolden) {
    std::uint64_t got = std::bit_cast<std::uint64_t>(g.fn(g.x));
    EXPECT_EQ(got, g.bits) << g.name << "(" << std::hexfloat << g.x << ") = " << std::bit_cast<double>(got) << ", want "
                           << std::bit_cast<double>(g.bits);
  }
}

}  // namespace
