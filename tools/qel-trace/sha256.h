// SHA-256 (FIPS 180-4) of a file, for the manifest's record of the library.
#pragma once

#include <filesystem>
#include <string>

namespace qel::trace {

// The lowercase hexadecimal digest of the file's bytes; throws
// std::runtime_error when the file cannot be read.
std::string Sha256File(const std::filesystem::path& file);

// The same for bytes in memory.
std::string Sha256(const std::string& bytes);

}  // namespace qel::trace
