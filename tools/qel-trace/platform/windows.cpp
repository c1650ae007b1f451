// Windows side of platform.h.  Text crosses the Windows API as UTF-16 and is
// UTF-8 everywhere else in the tool; host/windows_text.h converts.
#include "platform/platform.h"

#ifndef NOMINMAX
#  define NOMINMAX
#endif
#include <windows.h>
#include <shellapi.h>

#include <io.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "windows_text.h"

namespace qel::trace::platform {

namespace fs = std::filesystem;

namespace {

// The console's output code page before the tool set UTF-8; 0 when it is not
// to be restored.
UINT previous_output_code_page = 0;

void RestoreConsoleCodePage() {
  if (previous_output_code_page != 0) SetConsoleOutputCP(previous_output_code_page);
}

}  // namespace

// The C runtime's argv is in the ANSI code page, which loses every character
// outside it; the wide command line has them all.
std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return {argv, argv + argc};
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) arguments.push_back(qel::host::Utf8FromWide(wide[i]));
  LocalFree(wide);
  // Whatever is printed from here on is UTF-8 too: tell the console so, and
  // give the console back its own code page when the tool ends (the next
  // program in that window would otherwise inherit UTF-8).
  const UINT current = GetConsoleOutputCP();
  if (current != 0 && current != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
    previous_output_code_page = current;
    std::atexit(RestoreConsoleCodePage);
  }
  return arguments;
}

fs::path ExecutableDirectory() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return fs::path(".");
    if (length < buffer.size()) {
      buffer.resize(length);
      return fs::path(buffer).parent_path();
    }
    buffer.resize(buffer.size() * 2);  // truncated: try a longer buffer
  }
}

std::string DefaultLibraryName() { return "qel_scatter.dll"; }

std::string LastWriteFailure(const fs::path& file) {
  const DWORD error = GetLastError();
  if (error != ERROR_SUCCESS) return qel::host::SystemMessage(error);
  // A write the disk had no room for can come back from WriteFile as a
  // short write with no error, which the C runtime answers with EINVAL (or
  // nothing): the disk's free space says what happened.
  ULARGE_INTEGER free_bytes{};
  const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(L".");
  if (GetDiskFreeSpaceExW(folder.c_str(), &free_bytes, nullptr, nullptr) && free_bytes.QuadPart < 64 * 1024)
    return qel::host::SystemMessage(ERROR_DISK_FULL);
  return std::strerror(errno != 0 ? errno : EIO);
}

std::string FileVersion(const fs::path& library) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(library.c_str(), &ignored);
  if (size == 0) return {};
  std::vector<unsigned char> info(size);
  if (!GetFileVersionInfoW(library.c_str(), 0, size, info.data())) return {};
  // The string table of the resource's first language and code page.
  struct Translation {
    WORD language, code_page;
  };
  Translation* translations = nullptr;
  UINT bytes = 0;
  if (!VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations), &bytes) ||
      bytes < sizeof(Translation))
    return {};
  wchar_t key[64];
  std::swprintf(key, 64, L"\\StringFileInfo\\%04x%04x\\FileVersion", translations[0].language,
                translations[0].code_page);
  wchar_t* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(info.data(), key, reinterpret_cast<void**>(&value), &length) || value == nullptr || length == 0)
    return {};
  return qel::host::Utf8FromWide(value);
}

bool StderrIsTerminal() {
  // A console handle answers GetConsoleMode; a pipe or a file does not.
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

std::string PlatformName() {
  SYSTEM_INFO info{};
  GetNativeSystemInfo(&info);
  switch (info.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64:
      return "windows-x86_64";
    case PROCESSOR_ARCHITECTURE_ARM64:
      return "windows-arm64";  // the x64 exe under emulation
    default:
      return "windows-unknown";
  }
}

// Windows has no access(W_OK) that answers for folders: the only sure test is
// to create a file there, which is removed at once.
bool FolderWritable(const fs::path& folder) {
  const fs::path probe = folder / (L".qel-trace-write-test-" + std::to_wstring(GetCurrentProcessId()));
  HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

long ProcessId() { return static_cast<long>(GetCurrentProcessId()); }

std::FILE* OpenFile(const fs::path& file, const char* mode) {
  // The mode is ASCII ("w", "a", ...); 'b' keeps the C runtime from writing
  // CR before every LF.
  std::wstring wide_mode(mode, mode + std::strlen(mode));
  if (wide_mode.find(L'b') == std::wstring::npos) wide_mode += L'b';
  // 'N': not inherited by the worker process, so that nothing but this
  // process holds the file open.
  if (wide_mode.find(L'N') == std::wstring::npos) wide_mode += L'N';
  return _wfopen(file.c_str(), wide_mode.c_str());
}

std::optional<std::string> LockFolder(const fs::path& folder) {
  // A named mutex for the folder, held for the life of the process (Windows
  // releases it however the process ends): no file in the folder, and no
  // handle to one, which under wine kept a killed tool's worker alive.  The
  // name is the SHA-256 of the folder's full path in lower case (Windows
  // names are case-insensitive), in the Global namespace, which reaches every
  // session, or the Local one where this user may not create global names.
  std::wstring full(32768, L'\0');
  const DWORD length = GetFullPathNameW(folder.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  full.resize(length != 0 && length < full.size() ? length : 0);
  if (full.empty()) full = folder.wstring();
  while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
  for (wchar_t& c : full) c = c == L'/' ? L'\\' : c;
  LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, full.data(), static_cast<int>(full.size()), full.data(),
                static_cast<int>(full.size()), nullptr, nullptr, 0);
  const std::string key = qel::host::Utf8FromWide(full);
  const std::wstring digest = qel::host::WideFromUtf8(Sha256(key));
  const std::string name = qel::host::Utf8FromWide(folder.wstring());
  for (const wchar_t* scope : {L"Global\\", L"Local\\"}) {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, (std::wstring(scope) + L"qel-trace-folder-" + digest).c_str());
    if (mutex == nullptr) {
      if (GetLastError() == ERROR_ACCESS_DENIED && std::wstring(scope) == L"Global\\") continue;
      return "cannot lock folder '" + name + "': " + qel::host::SystemMessage(GetLastError());
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
      CloseHandle(mutex);
      return "another qel-trace run is writing into folder '" + name +
             "'; wait for it to end, or choose another folder";
    }
    return std::nullopt;  // the handle stays open until the process ends
  }
  return "cannot lock folder '" + name + "'";
}

// The path's own UTF-16 converted, never through the ANSI code page that
// path::string() uses.
std::string PathText(const fs::path& file) { return qel::host::Utf8FromWide(file.wstring()); }

}  // namespace qel::trace::platform

// --- Interrupts --------------------------------------------------------------
namespace qel::trace::platform {

namespace {

// Set by the console's control handler, which Windows runs on a thread of its
// own; read by the tracing threads between chunks.
std::atomic<int> interrupt_signal{0};

BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      interrupt_signal = 2;  // as SIGINT: exit status 130
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // As SIGTERM (exit status 143).  Windows ends the process once this
      // handler returns, so it waits here, up to the few seconds Windows
      // allows, for the tracing to stop and summary.json to be written.
      interrupt_signal = 15;
      Sleep(4500);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void InstallInterruptHandlers() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

int InterruptSignal() { return interrupt_signal.load(); }

void ReadyProcess() {}

}  // namespace qel::trace::platform
