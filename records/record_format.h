// The text form of a scattered record's result slots, shared by every program
// that dumps the fixed record set (the Linux qel_record_dump, the Windows
// dll_host) and by qel-trace --check, which hashes it, so that their outputs
// can be compared with cmp and with the committed digest.
//
// One record a line: the slots of kResultSlots as 16 hex digits of their bits,
// separated by one space, except that the one NaN a call writes,
// 0x7ff8000000000000, is written "nan" (the form the record set's digest has
// always hashed).  Any other bits, any other NaN included, are written as they
// are, so two dumps are the same text exactly when every slot of every record
// is the same bits, and a NaN of another sign or payload changes the digest.
#pragma once

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "record_set.h"
#include "bits.h"

namespace qel::test {

// The NaN every call writes in place of any other.
inline constexpr std::uint64_t kWrittenNaN = 0x7ff8000000000000;

// The records every dump scatters: MakeRecordSet(kDumpHostLike, kDumpAdversarial).
inline constexpr int kDumpHostLike = 100000;
inline constexpr int kDumpAdversarial = 100000;

// Appends the line of one record, whose slots start at `record` (a record of
// any length from kRecordSlots up).
inline void AppendResultSlots(std::string& out, const double* record) {
  for (const int slot : kResultSlots) {
    const char separator = slot == kResultSlots.back() ? '\n' : ' ';
    if (Bits(record[slot]) == kWrittenNaN) {
      out += "nan";
      out += separator;
      continue;
    }
    // 16 lowercase hex digits, as printf's %016 PRIx64 writes them, by hand:
    // qel-trace --check writes 3.6 million of them.
    char hex[17];
    std::uint64_t bits = Bits(record[slot]);
    for (int i = 15; i >= 0; --i, bits >>= 4) hex[i] = "0123456789abcdef"[bits & 0xF];
    hex[16] = separator;
    out.append(hex, sizeof hex);
  }
}

inline void WriteResultSlots(std::FILE* out, const RecordSlots& record) {
  std::string line;
  AppendResultSlots(line, record.data());
  std::fwrite(line.data(), 1, line.size(), out);
}

}  // namespace qel::test
