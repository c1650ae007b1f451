// The records on which the library is compared with the reference, and the
// text form of the committed dump (records.txt).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "record_set.h"
#include "reference_film.h"

namespace qel::reference {

inline constexpr int kInputSlots[] = {4, 5, 6, 7, 8, 9, 13, 14, 15, 16, 51};
inline constexpr int kResultSlots[] = {4, 5, 6, 7, 8, 9, 10, 12, 15};

// Slots the call neither reads nor writes, and slots 10 and 12 before it
// writes them, start as distinct numbers, so a stray or missing write shows.
inline Record WithSentinels(const test::RecordSlots& inputs) {
  Record r;
  for (int i = 0; i < kSlots; ++i) r[i] = -1000.0 - i - 0.25;
  for (const int slot : kInputSlots) r[slot] = inputs[slot];
  return r;
}

// Records whose input slots are random bit patterns: each slot, on its own,
// any 64-bit pattern (every exponent, subnormals, infinities and NaNs), a
// pattern with an exponent within 2^-8 to 2^8 (ordinary magnitudes with
// random signs and significands), or exactly 1.0 (which makes slot 15
// refract at the surface and equal indices possible).
inline std::vector<Record> MakeBitPatternRecords(int count, std::uint64_t seed) {
  test::SplitMix64 random(seed);
  std::vector<Record> records;
  records.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    test::RecordSlots inputs{};
    for (const int slot : kInputSlots) {
      const std::uint64_t pick = random() % 8;
      std::uint64_t bits = random();
      if (pick >= 3 && pick < 7) {
        const std::uint64_t exponent = 1023 - 8 + random() % 17;
        bits = (bits & 0x800fffffffffffffull) | (exponent << 52);
      } else if (pick == 7) {
        bits = 0x3ff0000000000000ull;
      }
      inputs[slot] = test::FromBits(bits);
    }
    records.push_back(WithSentinels(inputs));
  }
  return records;
}

// The host-like set and its adversarial records (record_set.h), with sentinels.
inline std::vector<Record> MakeHostRecords(int host_like, int adversarial) {
  std::vector<Record> records;
  for (const auto& r : test::MakeRecordSet(host_like, adversarial)) records.push_back(WithSentinels(r));
  return records;
}

// The dump: for each record a line "in" with the input slots and a line
// "out" with the result slots, as hex floats ("nan" for every NaN).  The
// other slots start as WithSentinels writes them.
struct DumpEntry {
  Record input;
  double result[std::size(kResultSlots)];
};

inline std::string HexFloat(double x) {
  if (std::isnan(x)) return "nan";
  char text[40];
  std::snprintf(text, sizeof text, "%a", x);
  return text;
}

inline void WriteDump(std::ostream& out, const std::vector<Record>& inputs) {
  out << "# Scattered records, as hex floats.  'in' gives slots 4 5 6 7 8 9 13 14 15 16 51; every other\n"
         "# slot starts at -1000.25 - slot.  'out' gives slots 4 5 6 7 8 9 10 12 15 after the call.\n"
         "# Written by qel_reference_dump from the MPFR reference, checked against the library.\n";
  for (const Record& input : inputs) {
    Record r = input;
    Scatter(r);
    out << "in ";
    for (const int slot : kInputSlots) out << ' ' << HexFloat(input[slot]);
    out << "\nout";
    for (const int slot : kResultSlots) out << ' ' << HexFloat(r[slot]);
    out << '\n';
  }
}

inline std::vector<DumpEntry> ReadDump(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::vector<DumpEntry> entries;
  std::string line;
  auto values = [](const std::string& text, const char* tag, std::size_t count) {
    std::istringstream fields(text);
    std::string word;
    fields >> word;
    if (word != tag) throw std::runtime_error("expected a line '" + std::string(tag) + "', got: " + text);
    std::vector<double> v;
    while (fields >> word) {
      char* end = nullptr;
      v.push_back(std::strtod(word.c_str(), &end));
      if (*end != '\0') throw std::runtime_error("not a number: " + word);
    }
    if (v.size() != count) throw std::runtime_error("wrong number of values: " + text);
    return v;
  };
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const auto inputs = values(line, "in", std::size(kInputSlots));
    if (!std::getline(in, line)) throw std::runtime_error("an 'in' line without 'out' in " + path);
    const auto results = values(line, "out", std::size(kResultSlots));
    DumpEntry e{};
    test::RecordSlots slots{};
    for (std::size_t i = 0; i < std::size(kInputSlots); ++i) slots[kInputSlots[i]] = inputs[i];
    e.input = WithSentinels(slots);
    for (std::size_t i = 0; i < std::size(kResultSlots); ++i) e.result[i] = results[i];
    entries.push_back(e);
  }
  return entries;
}

// The committed dump's records: the start of the host-like set, some of its
// adversarial records and some bit patterns.
inline std::vector<Record> DumpRecords() {
  std::vector<Record> records = MakeHostRecords(200, 50);
  for (const Record& r : MakeBitPatternRecords(50, 12)) records.push_back(r);
  return records;
}

}  // namespace qel::reference
