// CountingStream: the library's RandomStream, counting the words a call takes.
//
// It has no SeedAhead, so a call on it runs without the seeding overlap: the
// count and the record it writes are the model's own, the reference for the
// overlapped call of the library.  Shared by the unit tests and the fuzzer.
#pragma once

#include <cstdint>

#include "random/random_stream.h"

namespace qel::test {

struct CountingStream {
  using result_type = std::uint32_t;
  static constexpr result_type min() { return 0; }
  static constexpr result_type max() { return 0xffffffffu; }
  RandomStream stream;
  int taken = 0;  // words taken so far
  explicit CountingStream(result_type seed) : stream(seed) {}
  result_type operator()() {
    ++taken;
    return stream();
  }
};

// Whether a call that took `words` words took the facet's draw: 2, or 6 with
// the diffuse fallback after it.  4 is a total reflection whose direction fell
// back to diffuse.
inline bool FacetDrew(int words) { return words == 2 || words == 6; }

}  // namespace qel::test
