// The library's imports of the calls that harm a host beyond its process,
// pointed at refusals of the worker's (refused_imports.h says what is and is
// not covered).  The layout read is the loaded image's: the PE import
// directory (data directory 1), whose descriptors each name a DLL, a table
// of the names imported from it (OriginalFirstThunk) and, in the same order,
// the slots the loader fills with their addresses (FirstThunk, the IAT); and
// the delay-load directory (data directory 13), whose slots the runtime's
// helper fills on a first call.
#include "worker/refused_imports.h"

#include <algorithm>
#include <atomic>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <exception>
#include <string>
#include <utility>

#include "windows_text.h"
#include "worker/worker_link.h"

namespace qel::trace::worker {

namespace {

Header* the_header = nullptr;

// A call refused, by the name it is imported under; every one takes its path
// (the file, the folder, the file to be moved or replaced) first.
struct RefusedImport {
  const char* name;
  Refused kind;
  bool wide;                 // the path is UTF-16, else in the ANSI code page
  bool null_target_deletes;  // MoveFileEx(path, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT): deleted at the next start
};

constexpr RefusedImport kRefusedImports[] = {
    // kernel32 (and kernelbase, and the api-ms-win-core-file sets that forward to it)
    {"DeleteFileA", kRefusedDelete, false, false},
    {"DeleteFileW", kRefusedDelete, true, false},
    {"DeleteFileTransactedA", kRefusedDelete, false, false},
    {"DeleteFileTransactedW", kRefusedDelete, true, false},
    {"RemoveDirectoryA", kRefusedRemoveFolder, false, false},
    {"RemoveDirectoryW", kRefusedRemoveFolder, true, false},
    {"RemoveDirectoryTransactedA", kRefusedRemoveFolder, false, false},
    {"RemoveDirectoryTransactedW", kRefusedRemoveFolder, true, false},
    {"MoveFileA", kRefusedRename, false, false},
    {"MoveFileW", kRefusedRename, true, false},
    {"MoveFileExA", kRefusedRename, false, true},
    {"MoveFileExW", kRefusedRename, true, true},
    {"MoveFileWithProgressA", kRefusedRename, false, true},
    {"MoveFileWithProgressW", kRefusedRename, true, true},
    {"MoveFileTransactedA", kRefusedRename, false, true},
    {"MoveFileTransactedW", kRefusedRename, true, true},
    {"ReplaceFileA", kRefusedRename, false, false},
    {"ReplaceFileW", kRefusedRename, true, false},
    // the C runtime (msvcrt.dll, ucrtbase.dll, api-ms-win-crt-filesystem-*.dll)
    {"remove", kRefusedDelete, false, false},
    {"_wremove", kRefusedDelete, true, false},
    {"unlink", kRefusedDelete, false, false},
    {"_unlink", kRefusedDelete, false, false},
    {"_wunlink", kRefusedDelete, true, false},
    {"rename", kRefusedRename, false, false},
    {"_wrename", kRefusedRename, true, false},
    {"rmdir", kRefusedRemoveFolder, false, false},
    {"_rmdir", kRefusedRemoveFolder, false, false},
    {"_wrmdir", kRefusedRemoveFolder, true, false},
};
constexpr std::size_t kRefusedCount = std::size(kRefusedImports);

// Up to `limit` characters of the zero-ended text at `text`, read through
// ReadProcessMemory a page at a time, so that a bad pointer ends the text
// here instead of faulting in the refusal.
template <typename Char>
std::basic_string<Char> ReadText(const Char* text, std::size_t limit) {
  constexpr std::uintptr_t kPage = 4096;
  std::basic_string<Char> read;
  auto at = reinterpret_cast<std::uintptr_t>(text);
  while (at != 0 && read.size() < limit) {
    Char buffer[256];
    std::size_t bytes =
        std::min<std::uintptr_t>({sizeof buffer, kPage - at % kPage, (limit - read.size()) * sizeof(Char)});
    bytes = std::max(bytes - bytes % sizeof(Char), sizeof(Char));
    SIZE_T got = 0;
    if (!ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<const void*>(at), buffer, bytes, &got)) break;
    for (std::size_t i = 0; i < got / sizeof(Char); ++i) {
      if (buffer[i] == Char{0}) return read;
      read.push_back(buffer[i]);
    }
    at += got;
  }
  return read;
}

// The path in UTF-8 into `target`, cut at a character's boundary.
void PathAsUtf8(const void* path, bool wide, char* target, std::size_t size) {
  constexpr std::size_t kCharacters = 1024;
  std::wstring text;
  if (wide) {
    text = ReadText(static_cast<const wchar_t*>(path), kCharacters);
  } else {
    const std::string ansi = ReadText(static_cast<const char*>(path), kCharacters);
    text.resize(ansi.size());
    const int n = ansi.empty() ? 0
                               : MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), text.data(),
                                                     static_cast<int>(text.size()));
    text.resize(static_cast<std::size_t>(std::max(n, 0)));
  }
  std::string utf8(text.size() * 3, '\0');
  const int n = text.empty() ? 0
                             : WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(),
                                                   static_cast<int>(utf8.size()), nullptr, nullptr);
  utf8.resize(static_cast<std::size_t>(std::max(n, 0)));
  if (utf8.size() >= size) {
    std::size_t end = size - 1;
    while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) --end;  // not inside a character
    utf8.resize(end);
  }
  std::memcpy(target, utf8.c_str(), utf8.size() + 1);
}

// The first refused call is recorded, and ends the process at once, with no
// clean-up: in a host, the file would be gone.  A thread that makes one
// while another's is being recorded waits for the end.
[[noreturn]] void Refuse(const char* name, Refused kind, const void* path, bool wide) {
  Header& h = *the_header;
  std::uint32_t none = 0;
  if (h.refused_claim.compare_exchange_strong(none, 1)) {
    h.refused_lane = CurrentLane();
    h.refused_pid = static_cast<std::int64_t>(GetCurrentProcessId());
    const std::size_t length = std::min(std::strlen(name), sizeof h.refused_call - 1);
    std::memcpy(h.refused_call, name, length);
    h.refused_call[length] = '\0';
    PathAsUtf8(path, wide, h.refused_path, sizeof h.refused_path);
    h.refused.store(kind, std::memory_order_release);
    TerminateProcess(GetCurrentProcess(), 0);
  }
  for (;;) Sleep(INFINITE);
}

// One refusal per call refused, which knows its entry.  Each is entered in
// place of a function of another signature: the Windows x64 convention has
// one way of calling for all of them (the first arguments in registers, the
// caller cleaning the stack), and a refusal reads its second argument only
// where the refused function has one (the MoveFile family), and never returns.
template <std::size_t kEntry>
std::uintptr_t Refusal(const void* path, const void* target) {
  const RefusedImport& call = kRefusedImports[kEntry];
  Refuse(call.name, call.null_target_deletes && target == nullptr ? kRefusedDelete : call.kind, path, call.wide);
}

template <std::size_t... kEntries>
std::array<std::uint64_t, kRefusedCount> RefusalAddresses(std::index_sequence<kEntries...>) {
  return {reinterpret_cast<std::uint64_t>(&Refusal<kEntries>)...};
}

const std::array<std::uint64_t, kRefusedCount> refusals = RefusalAddresses(std::make_index_sequence<kRefusedCount>{});

// SetFileInformationByHandle deletes the open file (FileDispositionInfo with
// DeleteFile set, FileDispositionInfoEx with FILE_DISPOSITION_FLAG_DELETE: the
// way the C++ library of Visual C++ implements std::filesystem::remove) or
// renames it (FileRenameInfo, FileRenameInfoEx); those are refused, with the
// file's path, and every other class of information goes to the function.
using SetFileInformation = BOOL(WINAPI*)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);
SetFileInformation set_file_information = nullptr;

BOOL WINAPI SetFileInformationRefusal(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID info, DWORD size) {
  constexpr int kRenameInfo = 3, kDispositionInfo = 4, kDispositionInfoEx = 21, kRenameInfoEx = 22;
  constexpr DWORD kDeleteFlag = 0x1;  // FILE_DISPOSITION_FLAG_DELETE
  DWORD first = 0;                    // FILE_DISPOSITION_INFO's BOOLEAN, or FILE_DISPOSITION_INFO_EX's flags
  SIZE_T got = 0;
  const SIZE_T want = kind == kDispositionInfo ? 1 : sizeof first;
  const bool read = info != nullptr && size >= want &&
                    ReadProcessMemory(GetCurrentProcess(), info, &first, want, &got) && got == want;
  Refused refused = kNotRefused;
  if (kind == kRenameInfo || kind == kRenameInfoEx)
    refused = kRefusedRename;
  else if (read && ((kind == kDispositionInfo && (first & 0xFF) != 0) ||
                    (kind == kDispositionInfoEx && (first & kDeleteFlag) != 0)))
    refused = kRefusedDelete;
  if (refused != kNotRefused) {
    wchar_t path[MAX_PATH * 2] = {};
    const DWORD n = GetFinalPathNameByHandleW(file, path, static_cast<DWORD>(std::size(path)), 0);
    const wchar_t* shown = n == 0 || n >= std::size(path) ? L"" : path;
    if (std::wcsncmp(shown, L"\\\\?\\", 4) == 0) shown += 4;  // the Win32 file namespace's prefix, not the user's
    Refuse("SetFileInformationByHandle", refused, shown, true);
  }
  if (set_file_information == nullptr) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
  }
  return set_file_information(file, kind, info, size);
}

// The refusal of the import named `name`, or 0 for a call that is not refused.
std::uint64_t RefusalOf(const char* name) {
  for (std::size_t i = 0; i < kRefusedCount; ++i)
    if (std::strcmp(name, kRefusedImports[i].name) == 0) return refusals[i];
  if (std::strcmp(name, "SetFileInformationByHandle") == 0 && set_file_information != nullptr)
    return reinterpret_cast<std::uint64_t>(&SetFileInformationRefusal);
  return 0;
}

// An import slot set to `value`, made writable for the moment (the loader
// leaves the import address table read-only).
void WriteSlot(std::uint64_t* slot, std::uint64_t value) {
  if (*slot == value) return;
  MEMORY_BASIC_INFORMATION page{};
  if (VirtualQuery(slot, &page, sizeof page) == 0) return;
  const bool runs =
      (page.Protect & (PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY)) != 0;
  DWORD was = 0;
  if (!VirtualProtect(slot, sizeof *slot, runs ? PAGE_EXECUTE_READWRITE : PAGE_READWRITE, &was)) return;
  InterlockedExchange64(reinterpret_cast<volatile LONG64*>(slot), static_cast<LONG64>(value));
  VirtualProtect(slot, sizeof *slot, was, &was);
}

// Each slot whose name in `names` is refused, pointed at its refusal; both
// tables end with a zero entry.  Imports by ordinal have no name to go by.
void RefuseSlots(unsigned char* base, const IMAGE_THUNK_DATA64* names, IMAGE_THUNK_DATA64* slots) {
  for (; names->u1.AddressOfData != 0; ++names, ++slots) {
    if (IMAGE_SNAP_BY_ORDINAL64(names->u1.Ordinal)) continue;
    const auto* by_name = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
    if (const std::uint64_t refusal = RefusalOf(reinterpret_cast<const char*>(by_name->Name)); refusal != 0)
      WriteSlot(reinterpret_cast<std::uint64_t*>(&slots->u1.Function), refusal);
  }
}

const IMAGE_NT_HEADERS64* HeadersOf(const unsigned char* base) {
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) return nullptr;
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
  if (nt->Signature != IMAGE_NT_SIGNATURE || nt->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC) return nullptr;
  return nt;
}

void RefuseImportsAt(unsigned char* base) {
  const IMAGE_NT_HEADERS64* nt = HeadersOf(base);
  if (nt == nullptr) return;
  const IMAGE_OPTIONAL_HEADER64& optional = nt->OptionalHeader;
  const IMAGE_DATA_DIRECTORY& imports = optional.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (optional.NumberOfRvaAndSizes > IMAGE_DIRECTORY_ENTRY_IMPORT && imports.VirtualAddress != 0) {
    for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); d->Name != 0; ++d) {
      // Without its own table of names (an old linker's), the slots' names
      // are gone once the loader has bound them: such a DLL's imports stay.
      if (d->OriginalFirstThunk == 0 || d->FirstThunk == 0) continue;
      RefuseSlots(base, reinterpret_cast<const IMAGE_THUNK_DATA64*>(base + d->OriginalFirstThunk),
                  reinterpret_cast<IMAGE_THUNK_DATA64*>(base + d->FirstThunk));
    }
  }
  // A delay-loaded DLL's slots first point at the runtime's helper, which
  // loads the DLL on the first call and puts the address in: the refusal,
  // put in first, is called instead, and the DLL is never loaded for it.
  // Descriptors of addresses, not offsets (before Visual C++ 7), are not read.
  const IMAGE_DATA_DIRECTORY& delayed = optional.DataDirectory[IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT];
  if (optional.NumberOfRvaAndSizes > IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT && delayed.VirtualAddress != 0) {
    for (auto* d = reinterpret_cast<const IMAGE_DELAYLOAD_DESCRIPTOR*>(base + delayed.VirtualAddress);
         d->DllNameRVA != 0; ++d) {
      if ((d->Attributes.AllAttributes & 1) == 0 || d->ImportNameTableRVA == 0 || d->ImportAddressTableRVA == 0)
        continue;
      RefuseSlots(base, reinterpret_cast<const IMAGE_THUNK_DATA64*>(base + d->ImportNameTableRVA),
                  reinterpret_cast<IMAGE_THUNK_DATA64*>(base + d->ImportAddressTableRVA));
    }
  }
}

// ---- Before the library's own code runs ----------------------------------------
//
// LoadLibraryW maps the library and the DLLs it needs, binds their imports,
// and then runs each one's initialisers.  The loader tells a function
// registered with LdrRegisterDllNotification of each DLL it has mapped and
// bound, before it runs that DLL's initialisers: there the library's imports
// are rewritten, so that even a DllMain or a static initialiser that deletes
// files is refused.  The library is loaded with LoadLibraryW as a host loads
// it (not with DONT_RESOLVE_DLL_REFERENCES and a binding of our own, which
// would skip the loader's own steps a host meets); the notification only
// looks on.  What runs before it is not the library's: the initialisers of
// the DLLs it imports, which are not rewritten.  Nothing documents that the
// notification comes after the binding: where a loader told before it, the
// binding would write the real addresses over the refusals and the
// library's initialisers would not be covered; RefuseImportsOf covers its
// calls from the moment LoadLibraryW returns, but a thread its DllMain
// started may run between the two.  That the order holds is tested under
// wine (the deletes_at_load case of qel-trace's library tests).

// The notification's data (the loader's layout, which the SDK documents in
// words only).
struct CountedText {
  USHORT bytes;
  USHORT room;
  PWSTR text;
};
struct MappedDll {
  ULONG flags;
  const CountedText* full_name;
  const CountedText* base_name;
  void* base;
  ULONG size;
};
constexpr ULONG kDllLoaded = 1;
using DllNotification = void(CALLBACK*)(ULONG reason, const MappedDll* dll, void* context);
using RegisterDllNotification = LONG(NTAPI*)(ULONG flags, DllNotification notify, void* context, void** cookie);

// A file by its volume and index: the DLL the loader mapped is the library
// whatever the path it was reached by.
struct FileIdentity {
  DWORD volume = 0, high = 0, low = 0;
  bool known = false;
  bool operator==(const FileIdentity& o) const {
    return known && o.known && volume == o.volume && high == o.high && low == o.low;
  }
};

FileIdentity IdentityOf(const std::wstring& path) {
  FileIdentity id;
  HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return id;
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(file, &info)) {
    id = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow, true};
  }
  CloseHandle(file);
  return id;
}

FileIdentity library_file;

void CALLBACK OnDllMapped(ULONG reason, const MappedDll* dll, void*) {
  if (reason != kDllLoaded || dll == nullptr || dll->full_name == nullptr || dll->full_name->text == nullptr) return;
  const std::wstring path(dll->full_name->text, dll->full_name->bytes / sizeof(wchar_t));
  if (IdentityOf(path) == library_file) RefuseImportsAt(static_cast<unsigned char*>(dll->base));
}

}  // namespace

void StartRefusingImports(Header& header) {
  the_header = &header;
  if (HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll"); kernel32 != nullptr) {
    const FARPROC address = GetProcAddress(kernel32, "SetFileInformationByHandle");
    static_assert(sizeof address == sizeof set_file_information);
    std::memcpy(&set_file_information, &address, sizeof set_file_information);
  }
  try {
    library_file = IdentityOf(qel::host::WideFromUtf8(header.library));
  } catch (const std::exception&) {
    return;  // not UTF-8: the loader refuses it too
  }
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr || !library_file.known) return;
  const FARPROC address = GetProcAddress(ntdll, "LdrRegisterDllNotification");
  if (address == nullptr) return;
  RegisterDllNotification register_notification;
  std::memcpy(&register_notification, &address, sizeof register_notification);
  void* cookie = nullptr;
  register_notification(0, OnDllMapped, nullptr, &cookie);
}

void RefuseImportsOf(HMODULE library) {
  if (the_header != nullptr && library != nullptr) RefuseImportsAt(reinterpret_cast<unsigned char*>(library));
}

}  // namespace qel::trace::worker
