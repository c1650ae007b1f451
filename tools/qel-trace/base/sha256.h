// SHA-256 (FIPS 180-4): of a file, for the manifest's record of the library, and
// of the check's record set.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace qel::trace {

// The digest of bytes given piece by piece: Update as often as needed, then
// Finish once for the lowercase hexadecimal digest.
class Sha256Hasher {
 public:
  void Update(const void* bytes, std::size_t size);
  std::string Finish();

 private:
  void Compress();

  std::array<std::uint32_t, 8> state_ = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  unsigned char block_[64] = {};
  std::size_t fill_ = 0;
  std::uint64_t length_ = 0;
};

// The lowercase hexadecimal digest of the file's bytes; throws
// std::runtime_error when the file cannot be read.
std::string Sha256File(const std::filesystem::path& file);

// The same for bytes in memory.
std::string Sha256(const std::string& bytes);

}  // namespace qel::trace
