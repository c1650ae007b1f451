// Writes the reference's results for the dump's records (reference_records.h):
//   qel_reference_dump > records/reference_records.txt
#include <iostream>

#include "reference_records.h"

int main() {
  const qel::reference::Binary64Scope binary64;
  qel::reference::WriteDump(std::cout, qel::reference::DumpRecords());
  std::cout.flush();
  return std::cout ? 0 : 1;
}
