// Windows side of platform.h.  Text crosses the Windows API as UTF-16 and is
// UTF-8 everywhere else in the tool; host/windows_text.h converts.
#include "platform.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shellapi.h>

#include <io.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "windows_text.h"

namespace qel::trace::platform {

namespace fs = std::filesystem;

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
  // Whatever is printed from here on is UTF-8 too: tell the console so.
  SetConsoleOutputCP(CP_UTF8);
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

bool StderrIsTerminal() {
  // A console handle answers GetConsoleMode; a pipe or a file does not.
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

std::string PlatformName() {
  SYSTEM_INFO info{};
  GetNativeSystemInfo(&info);
  switch (info.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64: return "windows-x86_64";
    case PROCESSOR_ARCHITECTURE_ARM64: return "windows-arm64";  // the x64 exe under emulation
    default: return "windows-unknown";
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

}  // namespace qel::trace::platform
