// The contract of one call on a record, as a host relies on it, checked bit
// for bit on the record before and after the call:
//   * slots other than 4-10, 12 and 15 hold exactly what they held;
//   * slot 10 is 1.0;
//   * slot 15 is exactly 1.0 (the facet transmitted) or +0.0 (it reflected);
//   * slot 12 is untouched when the facet transmitted and +0.0 when it reflected.
// Shared by the library's tests and the fuzzer; it needs no test framework.
#pragma once

#include <cstddef>
#include <optional>

#include "bits.h"

namespace qel::test {

struct ContractBreach {
  const char* what;
  std::size_t slot;
  double before;
  double after;
};

// The slots a call may write: the outgoing direction, the film axis, slot 10,
// slot 12 and the facet flag.
inline bool IsResultSlot(std::size_t i) { return (i >= 4 && i <= 10) || i == 12 || i == 15; }

// The first breach of the contract, if any, in a record of `slots` slots.
inline std::optional<ContractBreach> FindContractBreach(const double* before, const double* after,
                                                        std::size_t slots) {
  for (std::size_t i = 0; i < slots; ++i) {
    if (!IsResultSlot(i) && !SameBits(after[i], before[i]))
      return ContractBreach{"slot outside the results written", i, before[i], after[i]};
  }
  if (!SameBits(after[10], 1.0)) return ContractBreach{"slot 10 is not 1.0", 10, before[10], after[10]};
  const bool transmitted = SameBits(after[15], 1.0);
  if (!transmitted && !SameBits(after[15], 0.0))
    return ContractBreach{"slot 15 is neither 1.0 nor +0.0", 15, before[15], after[15]};
  if (transmitted && !SameBits(after[12], before[12]))
    return ContractBreach{"slot 12 written although the facet transmitted", 12, before[12], after[12]};
  if (!transmitted && !SameBits(after[12], 0.0))
    return ContractBreach{"slot 12 not +0.0 although the facet reflected", 12, before[12], after[12]};
  return std::nullopt;
}

}  // namespace qel::test
