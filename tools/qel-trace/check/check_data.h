// What qel-trace --check compares a library with, compiled in from the files
// that the test suite pins (check_data.cmake writes check_data.cpp):
// records/golden_records.sha256, records/golden_blocks.sha256 and the 300 records
// of records/reference_records.txt, and the SHA-256 of the library file built
// with the tool.
#pragma once

#include <cstddef>

namespace qel::trace::check::data {

// The SHA-256 of the record set's results, as records/golden_records.sha256 gives it.
extern const char* const kReleaseDigest;

// The SHA-256 of each block of kBlockRecords records of the same text, in order.
extern const char* const kBlockDigests[];
extern const std::size_t kBlockCount;

// records/reference_records.txt as it stands, a string a line: "in" and "out"
// lines of hex floats.
extern const char* const kSampleLines[];
extern const std::size_t kSampleLineCount;

// The SHA-256 of the library built beside the tool: the released file, when
// the tool comes from the release.
extern const char* const kReleaseLibrarySha256;

}  // namespace qel::trace::check::data
