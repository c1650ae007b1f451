// How the fuzzer reads its input bytes, shared with the seed-corpus writer.
//
//   slots  the record is clamp(size / 8, 52, 64) doubles long; slot i holds
//          bytes [8 i, 8 i + 8) in the machine's byte order, and +0.0 where
//          the input has run out (short inputs are padded, long ones clipped);
//   label  the last byte of the input is the parameter number handed to the
//          label entry point (0 for an empty input).
//
// A corpus file of 52 doubles followed by one byte is thus a record of 52
// slots and a label number that overlaps no slot.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "qel_scatter.h"

namespace qel::fuzz {

inline constexpr std::size_t kMinSlots = QelRecordSlots;  // the host passes at least this many
inline constexpr std::size_t kMaxSlots = 64;

inline std::size_t SlotCount(std::size_t size) { return std::clamp(size / 8, kMinSlots, kMaxSlots); }

// Fills record[0, SlotCount(size)) from the input.
inline void RecordFromBytes(const std::uint8_t* data, std::size_t size, double* record) {
  const std::size_t slots = SlotCount(size);
  std::memset(record, 0, slots * sizeof(double));
  std::memcpy(record, data, std::min(size, slots * sizeof(double)));
}

inline std::uint8_t LabelNumber(const std::uint8_t* data, std::size_t size) { return size == 0 ? 0 : data[size - 1]; }

}  // namespace qel::fuzz
