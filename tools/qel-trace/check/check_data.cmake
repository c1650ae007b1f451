# Writes check_data.cpp: what qel-trace --check compares a library with,
# taken from the files that the test suite pins, so that the tool and the
# tests share one source of truth.
#   cmake -DDIGEST=records/golden_records.sha256 -DBLOCKS=records/golden_blocks.sha256
#         -DSAMPLE=records/reference_records.txt -DLIBRARY=<the library built beside the tool>
#         -DOUT=check_data.cpp -P check_data.cmake
# DIGEST: the SHA-256 of the record set's results; BLOCKS: the SHA-256 of each
# block of 1000 of its records; SAMPLE: 300 records with their results as hex
# floats; LIBRARY: the release's library file, whose SHA-256 the check shows.
cmake_policy(VERSION 3.25)
foreach(var DIGEST BLOCKS SAMPLE LIBRARY OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_data: ${var} is not set")
  endif()
endforeach()

file(STRINGS ${DIGEST} digest_lines REGEX "^[0-9a-f]+")
list(GET digest_lines 0 digest_line)
string(REGEX MATCH "^[0-9a-f]+" digest "${digest_line}")
string(LENGTH "${digest}" digest_length)
if(NOT digest_length EQUAL 64)
  message(FATAL_ERROR "check_data: no SHA-256 in ${DIGEST}")
endif()

file(STRINGS ${BLOCKS} block_lines)
set(blocks "")
set(expected_first 0)
foreach(line IN LISTS block_lines)
  if(NOT line MATCHES "^([0-9a-f]+)  records ([0-9]+)-([0-9]+)$")
    message(FATAL_ERROR "check_data: not a block line in ${BLOCKS}: ${line}")
  endif()
  if(NOT CMAKE_MATCH_2 EQUAL expected_first)
    message(FATAL_ERROR "check_data: ${BLOCKS} skips from record ${expected_first} to ${CMAKE_MATCH_2}")
  endif()
  math(EXPR expected_first "${CMAKE_MATCH_3} + 1")
  string(APPEND blocks "    \"${CMAKE_MATCH_1}\",\n")
endforeach()

# One string literal a line: a literal of the whole file would pass the
# 65536 characters that C++ compilers must take.
file(READ ${SAMPLE} sample_text)
# Lines as a CMake list: its separator ';' stands in for a line break, after
# the file's own ';' have been set aside as a marker.
string(REPLACE ";" "<semicolon>" sample_text "${sample_text}")
string(REGEX REPLACE "\n$" "" sample_text "${sample_text}")
string(REPLACE "\n" ";" sample_lines "${sample_text}")
set(sample "")
foreach(line IN LISTS sample_lines)
  string(REPLACE "\\" "\\\\" line "${line}")
  string(REPLACE "\"" "\\\"" line "${line}")
  string(REPLACE "<semicolon>" ";" line "${line}")
  string(APPEND sample "    \"${line}\",\n")
endforeach()

file(SHA256 ${LIBRARY} library_sha256)

file(WRITE ${OUT}.tmp
"// Written by check_data.cmake from the files that the tests pin; do not edit.
#include \"check/check_data.h\"

namespace qel::trace::check::data {

const char* const kReleaseDigest = \"${digest}\";

const char* const kBlockDigests[] = {
${blocks}};
const std::size_t kBlockCount = sizeof kBlockDigests / sizeof kBlockDigests[0];

const char* const kSampleLines[] = {
${sample}};
const std::size_t kSampleLineCount = sizeof kSampleLines / sizeof kSampleLines[0];

const char* const kReleaseLibrarySha256 = \"${library_sha256}\";

}  // namespace qel::trace::check::data
")
# Replaced only when changed, so that an unchanged library rebuilds nothing.
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
