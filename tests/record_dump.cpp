// Scatters the fixed record set with the library at the given path and writes
// the result slots of every record as hex, one record a line, so that builds
// and platforms can be compared with cmp.  Every NaN is written as "nan":
// IEEE 754 leaves the sign and payload of a NaN result open, and compilers
// legitimately swap the operands of commutative operations, which changes
// which NaN propagates.
//
//   qel_record_dump LIBRARY [OUTPUT]
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <exception>

#include "record_set.h"
#include "scatter_library.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s LIBRARY [OUTPUT]\n", argv[0]);
    return 2;
  }
  try {
    const qel::host::ScatterLibrary library(argv[1]);
    std::FILE* out = argc == 3 ? std::fopen(argv[2], "w") : stdout;
    if (out == nullptr) {
      std::perror(argv[2]);
      return 2;
    }
    for (auto record : qel::test::MakeRecordSet(100000, 100000)) {
      library.Scatter(record.data());
      for (const int slot : qel::test::kResultSlots) {
        const char separator = slot == qel::test::kResultSlots.back() ? '\n' : ' ';
        if (std::isnan(record[slot])) {
          std::fprintf(out, "nan%c", separator);
          continue;
        }
        std::uint64_t bits;
        std::memcpy(&bits, &record[slot], sizeof bits);
        std::fprintf(out, "%016" PRIx64 "%c", bits, separator);
      }
    }
    if (out != stdout && std::fclose(out) != 0) {
      std::perror(argv[2]);
      return 2;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
  return 0;
}
