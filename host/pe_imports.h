// The names of the DLLs a PE image imports, read from the file's bytes (its
// import directory), for the loader's message when a DLL does not load
// because one of them cannot be found.  Plain C++ on the bytes: no Windows API,
// so it is tested on any system.  Layout: Microsoft's documentation of the PE
// format (the optional header's data directory 1, and the import directory
// table of 20-byte entries whose Name field is an RVA).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qel::host {

// The imported DLL names in the order of the import table; empty for a file
// that is not a well-formed PE image.
inline std::vector<std::string> PeImportedDlls(const std::string& image) {
  const auto* b = reinterpret_cast<const unsigned char*>(image.data());
  const std::size_t n = image.size();
  auto u16 = [&](std::size_t at) -> std::uint32_t { return at + 2 <= n ? b[at] | b[at + 1] << 8 : 0; };
  auto u32 = [&](std::size_t at) -> std::uint32_t {
    return at + 4 <= n ? static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
                             static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24
                       : 0;
  };
  std::vector<std::string> names;
  if (n < 0x40 || b[0] != 'M' || b[1] != 'Z') return names;
  const std::size_t pe = u32(0x3c);
  if (pe + 24 > n || u32(pe) != 0x00004550) return names;  // "PE\0\0"
  const std::size_t sections = u16(pe + 6), optional_size = u16(pe + 20);
  const std::size_t optional = pe + 24;
  const std::uint32_t magic = u16(optional);
  // The data directories follow the optional header's fixed part: 96 bytes
  // in PE32, 112 in PE32+; directory 1 is the import table.
  const std::size_t directories = optional + (magic == 0x20b ? 112 : magic == 0x10b ? 96 : 0);
  if (directories == optional || directories + 16 > optional + optional_size) return names;
  const std::uint32_t import_rva = u32(directories + 8);
  const std::size_t section_table = optional + optional_size;
  // A relative virtual address as an offset in the file, through the section
  // that holds it.
  auto offset_of = [&](std::uint32_t rva) -> std::size_t {
    for (std::size_t s = 0; s < sections; ++s) {
      const std::size_t h = section_table + 40 * s;
      const std::uint32_t address = u32(h + 12), virtual_size = u32(h + 8), raw_size = u32(h + 16), raw = u32(h + 20);
      const std::uint32_t size = virtual_size > raw_size ? virtual_size : raw_size;
      if (rva >= address && rva - address < size) return static_cast<std::size_t>(raw) + (rva - address);
    }
    return n;
  };
  if (import_rva == 0) return names;
  for (std::size_t entry = offset_of(import_rva); entry + 20 <= n && names.size() < 256; entry += 20) {
    const std::uint32_t name_rva = u32(entry + 12);
    if (name_rva == 0 && u32(entry) == 0) break;  // the all-zero entry ends the table
    std::size_t at = offset_of(name_rva);
    std::string name;
    while (at < n && b[at] != 0 && name.size() < 260) name += static_cast<char>(b[at++]);
    if (!name.empty()) names.push_back(name);
  }
  return names;
}

}  // namespace qel::host
