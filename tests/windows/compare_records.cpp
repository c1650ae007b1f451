// Compares two dumps of the fixed record set (record_format.h), one from the
// Linux library and one from the Windows DLL, and reports how far they agree.
//
//   compare_records [--exact] LINUX_DUMP WINDOWS_DUMP
//
// Slots 10, 12 and 15 are flags and copies: they must be the same bits.  The
// directions (slots 4-9) come out of sin, cos, asin and acos.  With the
// library's own correctly rounded functions (the default build) they are the
// same bits on both platforms, and --exact demands that of every slot.  A build
// on the platforms' math libraries rounds differently in the last place, so
// without --exact directions need only agree to within kDirectionTolerance.
// A NaN is compared by its bits like any other value: every call writes the one
// NaN 0x7ff8000000000000 (the dump's "nan"), so a NaN matches only that same
// NaN, in either mode.  Prints the fraction of records that are the same bits in every slot, the records whose
// facet took the other branch (slot 15) and the largest direction difference.
// Exits 0 when every record is within these bounds, 1 when one is not, 2 on a
// usage or read error.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "record_format.h"

namespace {

// Unit directions: 1e-12 is some 4500 units in the last place of 1, far above
// a few last-place differences in the elementary functions and far below any
// difference of the model.
constexpr double kDirectionTolerance = 1e-12;
constexpr int kDirectionSlots = 6;  // the first six of kResultSlots: 4-9
constexpr int kSlots = static_cast<int>(qel::test::kResultSlots.size());
constexpr int kBranchColumn = kSlots - 1;  // slot 15, the facet's decision

struct Slot {
  std::uint64_t bits = 0;
  double value() const { return qel::test::FromBits(bits); }
};

bool ParseSlot(const std::string& token, Slot& slot) {
  if (token == "nan") {
    slot = {qel::test::kWrittenNaN};
    return true;
  }
  if (token.size() != 16 || token.find_first_not_of("0123456789abcdef") != std::string::npos) return false;
  slot = {std::stoull(token, nullptr, 16)};
  return true;
}

bool ParseLine(const std::string& line, Slot (&slots)[kSlots]) {
  std::istringstream in(line);
  std::string token;
  for (Slot& slot : slots) {
    if (!(in >> token) || !ParseSlot(token, slot)) return false;
  }
  return !(in >> token);
}

bool SameBits(const Slot& a, const Slot& b) { return a.bits == b.bits; }

// |a - b| for two slots of other bits: infinite when either is NaN.
double Difference(const Slot& a, const Slot& b) {
  if (a.bits == b.bits) return 0.0;
  const double d = std::fabs(a.value() - b.value());
  return std::isnan(d) ? INFINITY : d;
}

}  // namespace

int main(int argc, char** argv) {
  const bool exact = argc == 4 && std::strcmp(argv[1], "--exact") == 0;
  if (argc != 3 && !exact) {
    std::fprintf(stderr, "usage: %s [--exact] LINUX_DUMP WINDOWS_DUMP\n", argv[0]);
    return 2;
  }
  if (exact) ++argv;
  const double direction_tolerance = exact ? 0.0 : kDirectionTolerance;
  std::ifstream linux_dump(argv[1], std::ios::binary), windows_dump(argv[2], std::ios::binary);
  if (!linux_dump || !windows_dump) {
    std::fprintf(stderr, "compare_records: cannot read %s\n", !linux_dump ? argv[1] : argv[2]);
    return 2;
  }

  long records = 0, identical = 0, branch_differs = 0, out_of_bounds = 0;
  double max_direction_difference = 0.0;
  std::string linux_line, windows_line;
  while (true) {
    const bool more_linux = static_cast<bool>(std::getline(linux_dump, linux_line));
    const bool more_windows = static_cast<bool>(std::getline(windows_dump, windows_line));
    if (!more_linux || !more_windows) {
      if (more_linux != more_windows) {
        std::fprintf(stderr, "compare_records: %s ends after %ld records, the other goes on\n",
                     more_linux ? argv[2] : argv[1], records);
        return 1;
      }
      break;
    }
    ++records;
    Slot a[kSlots], b[kSlots];
    if (!ParseLine(linux_line, a) || !ParseLine(windows_line, b)) {
      std::fprintf(stderr, "compare_records: record %ld is not in the dump format\n", records);
      return 2;
    }
    bool all_same = true, within = true;
    for (int i = 0; i < kSlots; ++i) {
      const bool same = SameBits(a[i], b[i]);
      all_same = all_same && same;
      if (same) continue;
      if (i < kDirectionSlots) {
        const double difference = Difference(a[i], b[i]);
        if (difference > max_direction_difference) max_direction_difference = difference;
        if (!exact && difference <= direction_tolerance) continue;
      }
      within = false;
    }
    if (all_same) ++identical;
    if (!SameBits(a[kBranchColumn], b[kBranchColumn])) ++branch_differs;
    if (!within) {
      if (++out_of_bounds <= 5) {
        std::fprintf(stderr,
                     "compare_records: record %ld (line %ld) differs beyond the bounds:\n  linux   %s\n  windows %s\n",
                     records - 1, records, linux_line.c_str(), windows_line.c_str());
      }
    }
  }
  if (records == 0) {
    std::fprintf(stderr, "compare_records: no records\n");
    return 1;
  }
  std::printf(
      "compare_records: %ld records; same bits in every slot: %ld (%.4f%%); other facet branch (slot 15): %ld; "
      "largest direction difference: %.3g (bound %.0e); beyond the bounds: %ld\n",
      records, identical, 100.0 * static_cast<double>(identical) / static_cast<double>(records), branch_differs,
      max_direction_difference, direction_tolerance, out_of_bounds);
  return out_of_bounds == 0 ? 0 : 1;
}
