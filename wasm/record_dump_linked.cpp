// The fixed record set's results as hex (record_format.h), like
// qel_record_dump, with the library compiled into the program instead of
// loaded from a path: a WebAssembly program has no dynamic loader.
//
//   qel_record_dump_linked OUTPUT
#include <cstdio>

#include "qel_scatter.h"
#include "record_format.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
    return 2;
  }
  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 2;
  }
  for (auto record : qel::test::MakeRecordSet(qel::test::kDumpHostLike, qel::test::kDumpAdversarial)) {
    UserScatterDefinition(record.data());
    qel::test::WriteResultSlots(out, record);
  }
  if (std::fclose(out) != 0) {
    std::perror(argv[1]);
    return 2;
  }
  return 0;
}
