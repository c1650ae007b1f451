// The text form of a scattered record's result slots, shared by every program
// that dumps the fixed record set (the Linux qel_record_dump, the Windows
// dll_host), so that their outputs can be compared with cmp.
//
// One record a line: the slots of kResultSlots as 16 hex digits of their bits,
// separated by one space.  Every NaN is written as "nan": IEEE 754 leaves the
// sign and payload of a NaN result open, and compilers legitimately swap the
// operands of commutative operations, which changes which NaN propagates.
#pragma once

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "record_set.h"
#include "support/bits.h"

namespace qel::test {

// The records every dump scatters: MakeRecordSet(kDumpHostLike, kDumpAdversarial).
inline constexpr int kDumpHostLike = 100000;
inline constexpr int kDumpAdversarial = 100000;

inline void WriteResultSlots(std::FILE* out, const RecordSlots& record) {
  for (const int slot : kResultSlots) {
    const char separator = slot == kResultSlots.back() ? '\n' : ' ';
    if (std::isnan(record[slot])) {
      std::fprintf(out, "nan%c", separator);
      continue;
    }
    std::fprintf(out, "%016" PRIx64 "%c", Bits(record[slot]), separator);
  }
}

}  // namespace qel::test
