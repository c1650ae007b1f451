// The contract of one call on a record, as a host relies on it, checked bit
// for bit on the record before and after the call:
//   * slots other than 4-10, 12 and 15 hold exactly what they held;
//   * slot 10 is 1.0;
//   * slot 15 is exactly 1.0 (the facet transmitted) or +0.0 (it reflected);
//   * slot 12 is untouched when the facet transmitted and +0.0 when it reflected;
//   * a NaN in the direction or the axis (slots 4-9) is the one quiet NaN
//     0x7ff8000000000000, whatever NaN came in.
// Shared by the library's tests and the fuzzer; it needs no test framework.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "bits.h"
#include "qel_scatter.h"

namespace qel::test {

struct ContractBreach {
  const char* what;
  std::size_t slot;
  double before;
  double after;
};

// The slots a call may write: the outgoing direction, the film axis, slot 10,
// slot 12 and the facet flag.
inline bool IsResultSlot(std::size_t i) {
  return (i >= QelRayDir && i <= QelCallDone) || i == QelReflectedMark || i == QelTransmitFlag;
}

// The first breach of the contract, if any, in a record of `slots` slots.
inline std::optional<ContractBreach> FindContractBreach(const double* before, const double* after, std::size_t slots) {
  for (std::size_t i = 0; i < slots; ++i) {
    if (!IsResultSlot(i) && !SameBits(after[i], before[i]))
      return ContractBreach{"slot outside the results written", i, before[i], after[i]};
  }
  for (std::size_t i = QelRayDir; i < QelFilmAxis + 3; ++i) {
    if (std::isnan(after[i]) && Bits(after[i]) != 0x7ff8000000000000)
      return ContractBreach{"a NaN other than 0x7ff8000000000000 written", i, before[i], after[i]};
  }
  constexpr std::size_t kDone = QelCallDone;
  constexpr std::size_t kFlag = QelTransmitFlag;
  constexpr std::size_t kMark = QelReflectedMark;
  if (!SameBits(after[kDone], 1.0)) return ContractBreach{"slot 10 is not 1.0", kDone, before[kDone], after[kDone]};
  const bool transmitted = SameBits(after[kFlag], 1.0);
  if (!transmitted && !SameBits(after[kFlag], 0.0))
    return ContractBreach{"slot 15 is neither 1.0 nor +0.0", kFlag, before[kFlag], after[kFlag]};
  if (transmitted && !SameBits(after[kMark], before[kMark]))
    return ContractBreach{"slot 12 written although the facet transmitted", kMark, before[kMark], after[kMark]};
  if (!transmitted && !SameBits(after[kMark], 0.0))
    return ContractBreach{"slot 12 not +0.0 although the facet reflected", kMark, before[kMark], after[kMark]};
  return std::nullopt;
}

}  // namespace qel::test
