// Scatters the fixed record set with the library at the given path and writes
// the result slots of every record as hex, one record a line, so that builds
// and platforms can be compared with cmp (the format is in record_format.h).
//
//   qel_record_dump LIBRARY [OUTPUT]
#include <cstdio>
#include <exception>

#include "record_format.h"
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
    for (auto record : qel::test::MakeRecordSet(qel::test::kDumpHostLike, qel::test::kDumpAdversarial)) {
      library.Scatter(record.data());
      qel::test::WriteResultSlots(out, record);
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
