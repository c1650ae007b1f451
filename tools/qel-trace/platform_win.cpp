// Windows side of platform.h.  Text crosses the Windows API as UTF-16 and is
// UTF-8 everywhere else in the tool; host/windows_text.h converts.
#include "platform.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shellapi.h>

#include <io.h>

#include <cstdio>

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

fs::path PathFromUtf8(const std::string& text) { return fs::path(qel::host::WideFromUtf8(text)); }

std::string Utf8(const fs::path& path) { return qel::host::Utf8FromWide(path.native()); }

std::FILE* OpenForWriting(const fs::path& path) { return _wfopen(path.c_str(), L"wb"); }

}  // namespace qel::trace::platform
