// Windows side of ScatterLibrary: LoadLibraryW and GetProcAddress, with the
// system's reason in words (FormatMessageW) when loading fails.
#include "scatter_library.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "pe_imports.h"
#include "windows_text.h"

namespace qel::host {

namespace {

// The Machine field of a PE image's file header, or 0 when `path` is not a
// PE image (too short, no "MZ" stub, no "PE\0\0" signature where the stub's
// e_lfanew points).  Read only after LoadLibraryW has refused the file, to
// tell a DLL for another processor from a file that is no DLL at all.
std::uint16_t PeMachine(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  auto read_at = [&](std::uint32_t offset, void* into, DWORD size) {
    LARGE_INTEGER position{};
    position.QuadPart = offset;
    DWORD got = 0;
    return SetFilePointerEx(file, position, nullptr, FILE_BEGIN) && ReadFile(file, into, size, &got, nullptr) &&
           got == size;
  };
  std::uint16_t machine = 0;
  unsigned char stub[64];
  unsigned char header[6];  // "PE\0\0", then Machine, little-endian
  if (read_at(0, stub, sizeof stub) && stub[0] == 'M' && stub[1] == 'Z') {
    const std::uint32_t pe_offset =
        static_cast<std::uint32_t>(stub[0x3c]) | static_cast<std::uint32_t>(stub[0x3d]) << 8 |
        static_cast<std::uint32_t>(stub[0x3e]) << 16 | static_cast<std::uint32_t>(stub[0x3f]) << 24;
    if (read_at(pe_offset, header, sizeof header) && std::memcmp(header, "PE\0\0", 4) == 0)
      machine = static_cast<std::uint16_t>(header[4] | header[5] << 8);
  }
  CloseHandle(file);
  return machine;
}

std::string MachineName(std::uint16_t machine) {
  switch (machine) {
    case IMAGE_FILE_MACHINE_I386:
      return "32-bit x86";
    case 0x01c4:
      return "32-bit ARM";  // IMAGE_FILE_MACHINE_ARMNT
    case 0xaa64:
      return "64-bit ARM";  // IMAGE_FILE_MACHINE_ARM64
    case IMAGE_FILE_MACHINE_IA64:
      return "Itanium";
    default: {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%04x", machine);
      return std::string("machine ") + hex;
    }
  }
}

// Why an x64 DLL that exists got ERROR_MOD_NOT_FOUND: a DLL it imports that
// the loader's search (the exe's folder, the system folders, the current
// folder, PATH) does not find.  `reason` is the system's message, kept at the
// end.  API sets (api-ms-*, ext-ms-*) are the system's own names, not files.
std::string MissingDependency(const std::wstring& path, const std::string& reason) {
  std::ifstream in(path.c_str(), std::ios::binary);
  std::string image;
  image.resize(64u << 20);  // far more than any import table needs
  in.read(image.data(), static_cast<std::streamsize>(image.size()));
  image.resize(static_cast<std::size_t>(in.gcount()));
  std::vector<std::string> missing;
  for (const std::string& name : PeImportedDlls(image)) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower.rfind("api-ms-", 0) == 0 || lower.rfind("ext-ms-", 0) == 0) continue;
    HMODULE found = LoadLibraryExW(WideFromUtf8(name).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (found == nullptr)
      missing.push_back(name);
    else
      FreeLibrary(found);
  }
  if (missing.empty()) return "a DLL it needs, or one that DLL needs, cannot be found (" + reason + ")";
  std::string list;
  for (std::size_t i = 0; i < missing.size(); ++i)
    list += (i == 0 ? "" : i + 1 == missing.size() ? " and " : ", ") + missing[i];
  return "it needs " + list + ", which Windows finds neither beside the program nor in the system folders, the " +
         "current folder or the folders on PATH (" + reason + ")";
}

// LoadLibraryW takes a path with backslashes; a relative path is made
// absolute here so that the loader never goes looking along its DLL search
// path for a file of the same name elsewhere.
std::wstring FullPath(const std::wstring& path) {
  const DWORD length = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (length == 0) return path;
  std::wstring full(length, L'\0');
  const DWORD written = GetFullPathNameW(path.c_str(), length, full.data(), nullptr);
  if (written == 0 || written >= length) return path;
  full.resize(written);
  return full;
}

}  // namespace

ScatterLibrary::ScatterLibrary(const std::string& path) : path_(path) {
  if (path.empty()) throw std::runtime_error("cannot load scatter library: the path is empty");
  std::wstring wide;
  try {
    wide = FullPath(WideFromUtf8(path));
  } catch (const std::exception& e) {
    throw std::runtime_error("cannot load scatter library: the path " + std::string(e.what()));
  }

  // No message box for a file the loader cannot use: the reason goes to the
  // caller, in words.
  DWORD previous_mode = 0;
  SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous_mode);
  HMODULE module = LoadLibraryW(wide.c_str());
  const DWORD error = GetLastError();
  SetThreadErrorMode(previous_mode, nullptr);

  if (module == nullptr) {
    // The system's words name the file as "the file": the message names
    // its path once, before them ("Bad EXE format for the file.").
    std::string reason = SystemMessage(error);
    const std::uint16_t machine = PeMachine(wide);
    if (machine != 0 && machine != IMAGE_FILE_MACHINE_AMD64)
      reason = "not a 64-bit DLL: it is built for " + MachineName(machine) + " (" + reason + ")";
    else if (machine == IMAGE_FILE_MACHINE_AMD64 && error == ERROR_MOD_NOT_FOUND)
      reason = MissingDependency(wide, reason);
    throw std::runtime_error("cannot load scatter library '" + path + "': " + reason);
  }
  handle_ = module;

  auto resolve = [&](const char* name) {
    FARPROC address = GetProcAddress(module, name);
    if (address == nullptr) {
      const std::string message =
          "scatter library '" + path + "' has no entry point " + name + ": " + SystemMessage(GetLastError());
      FreeLibrary(module);
      handle_ = nullptr;
      throw std::runtime_error(message);
    }
    return address;
  };
  // FARPROC to the entry point's own type through memcpy: the two are
  // function pointers of different signatures, which a cast would warn about.
  const FARPROC scatter_address = resolve("UserScatterDefinition");
  const FARPROC param_names_address = resolve("UserParamNames");
  static_assert(sizeof scatter_address == sizeof scatter_ && sizeof param_names_address == sizeof param_names_);
  std::memcpy(&scatter_, &scatter_address, sizeof scatter_);
  std::memcpy(&param_names_, &param_names_address, sizeof param_names_);
}

ScatterLibrary::~ScatterLibrary() {
  if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
}

}  // namespace qel::host
