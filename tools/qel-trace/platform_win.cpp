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
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <string>
#include <vector>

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


namespace {

// The handles of the files OpenFile opened, for the fault handler: Windows
// removes a file only once no handle holds it open, and wine's clean-up of
// a dead process's handles may come after its parent has seen it exit, so the
// handler closes them itself before it removes the temporary files.  Entries
// are never cleared (the files are closed by fclose); closing a stale handle
// in a process about to end does no harm.  The streamed files are opened
// first, before any ray is traced, so they always find room.
constexpr int kTrackedFiles = 32;
std::atomic<HANDLE> opened_files[kTrackedFiles];

void TrackOpened(HANDLE handle) {
  for (std::atomic<HANDLE>& slot : opened_files) {
    HANDLE expected = nullptr;
    if (slot.compare_exchange_strong(expected, handle)) return;
  }
}

}  // namespace

std::FILE* OpenFile(const fs::path& file, const char* mode) {
  // The mode is ASCII ("w", "a", ...); 'b' keeps the C runtime from writing
  // CR before every LF.
  std::wstring wide_mode(mode, mode + std::strlen(mode));
  if (wide_mode.find(L'b') == std::wstring::npos) wide_mode += L'b';
  std::FILE* stream = _wfopen(file.c_str(), wide_mode.c_str());
  if (stream != nullptr) {
    const intptr_t handle = _get_osfhandle(_fileno(stream));
    if (handle != -1) TrackOpened(reinterpret_cast<HANDLE>(handle));
  }
  return stream;
}

namespace {

HANDLE folder_lock = INVALID_HANDLE_VALUE;

void ReleaseFolderLock() {
  if (folder_lock != INVALID_HANDLE_VALUE) CloseHandle(folder_lock);
  folder_lock = INVALID_HANDLE_VALUE;
}

}  // namespace

std::optional<std::string> LockFolder(const fs::path& folder) {
  // Held for the life of the process.  Windows closes the handle, and so
  // deletes the file, however the process ends; the tool closes it itself on
  // its way out (and the fault handler with the other files), since wine may
  // close a dead process's handles only after its parent has seen it end.
  const fs::path lock = folder / kLockFileName;
  HANDLE file = CreateFileW(lock.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    folder_lock = file;
    std::atexit(ReleaseFolderLock);
    TrackOpened(file);
    return std::nullopt;
  }
  const DWORD error = GetLastError();
  const std::string name = qel::host::Utf8FromWide(folder.wstring());
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED)
    return "another qel-trace run is writing into folder '" + name + "'; wait for it to end, or choose another folder";
  return "cannot lock folder '" + name + "': " + qel::host::SystemMessage(error);
}

// The path's own UTF-16 converted, never through the ANSI code page that
// path::string() uses.
std::string PathText(const fs::path& file) { return qel::host::Utf8FromWide(file.wstring()); }

}  // namespace qel::trace::platform

// --- Interrupts and faults ----------------------------------------------------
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

// What the report says the fault was, built in a static buffer: the handler
// may run on a thread whose stack has overflowed, in a process whose heap the
// library may have damaged.
char what[512];
std::size_t what_size = 0;

template <class... Args>
void PutFormat(const char* format, Args... args) {
  if (what_size >= sizeof what) return;
  const int n = std::snprintf(what + what_size, sizeof what - what_size, format, args...);
  if (n > 0) what_size = std::min(sizeof what - 1, what_size + static_cast<std::size_t>(n));
}

const char* FaultName(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION: return "access violation, invalid memory access";
    case EXCEPTION_IN_PAGE_ERROR: return "in-page error, memory that could not be read in";
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED: return "array bounds exceeded";
    case EXCEPTION_DATATYPE_MISALIGNMENT: return "misaligned data access";
    case EXCEPTION_STACK_OVERFLOW: return "stack overflow";
    case EXCEPTION_ILLEGAL_INSTRUCTION: return "illegal instruction";
    case EXCEPTION_PRIV_INSTRUCTION: return "privileged instruction";
    case EXCEPTION_INT_DIVIDE_BY_ZERO: return "integer division by zero";
    case EXCEPTION_INT_OVERFLOW: return "integer overflow";
    case EXCEPTION_FLT_DIVIDE_BY_ZERO: return "floating-point division by zero (trap)";
    case EXCEPTION_FLT_INVALID_OPERATION: return "invalid floating-point operation (trap)";
    case EXCEPTION_FLT_OVERFLOW: return "floating-point overflow (trap)";
    case EXCEPTION_FLT_UNDERFLOW: return "floating-point underflow (trap)";
    case EXCEPTION_FLT_INEXACT_RESULT: return "inexact floating-point result (trap)";
    case EXCEPTION_FLT_DENORMAL_OPERAND: return "denormal floating-point operand (trap)";
    case EXCEPTION_FLT_STACK_CHECK: return "floating-point stack check";
    default: return nullptr;  // not a fault: C++ exceptions, debugger messages, ...
  }
}

// The module holding `address` and the offset into it, e.g.
// "qel_scatter.dll+0x1a2b", so that a crash outside the library shows as such.
void PutLocation(const void* address) {
  HMODULE module = nullptr;
  wchar_t name[MAX_PATH];
  if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         static_cast<LPCWSTR>(address), &module) &&
      GetModuleFileNameW(module, name, MAX_PATH) != 0) {
    const wchar_t* base = name;
    for (const wchar_t* c = name; *c != L'\0'; ++c)
      if (*c == L'\\' || *c == L'/') base = c + 1;
    char utf8[3 * MAX_PATH];
    const int n = WideCharToMultiByte(CP_UTF8, 0, base, -1, utf8, sizeof utf8, nullptr, nullptr);
    PutFormat("%s+0x%llx", n > 0 ? utf8 : "?",
              static_cast<unsigned long long>(static_cast<const char*>(address) - reinterpret_cast<const char*>(module)));
  } else {
    PutFormat("0x%llx", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(address)));
  }
}

LONG CALLBACK OnFault(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD& e = *info->ExceptionRecord;
  const char* name = FaultName(e.ExceptionCode);
  if (name == nullptr) return EXCEPTION_CONTINUE_SEARCH;
  static std::atomic<bool> reporting{false};
  if (reporting.exchange(true)) Sleep(INFINITE);  // another thread faulted first; it ends the process

  // e.g. "access violation, invalid memory access, writing address 0x0 at
  // qel_scatter.dll+0x1a2b, exception 0xc0000005"
  what_size = 0;
  PutFormat("%s", name);
  if ((e.ExceptionCode == EXCEPTION_ACCESS_VIOLATION || e.ExceptionCode == EXCEPTION_IN_PAGE_ERROR) &&
      e.NumberParameters >= 2) {
    const ULONG_PTR kind = e.ExceptionInformation[0];
    PutFormat(", %s address 0x%llx", kind == 0 ? "reading" : kind == 1 ? "writing" : "executing at",
              static_cast<unsigned long long>(e.ExceptionInformation[1]));
  }
  PutFormat(" at ");
  PutLocation(e.ExceptionAddress);
  PutFormat(", exception 0x%08lx", static_cast<unsigned long>(e.ExceptionCode));

  const char* text = nullptr;
  const std::size_t size = FormatCrashReport(what, &text);
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(size), &written, nullptr);

  // The output files being written are left half-done: remove them, as the
  // tool does when it fails in any other way, once nothing holds them open.
  for (std::atomic<HANDLE>& slot : opened_files)
    if (HANDLE handle = slot.exchange(nullptr)) CloseHandle(handle);
  // Static: the handler may run on a thread whose stack has overflowed.
  static wchar_t path[4096];
  for (int slot = 0; slot < kMaxTemporaries; ++slot) {
    if (const char* utf8 = RegisteredTemporary(slot))
      if (MultiByteToWideChar(CP_UTF8, 0, utf8, -1, path, static_cast<int>(std::size(path))) > 0) DeleteFileW(path);
  }
  // At once, with no clean-up: nothing of a damaged process is to be trusted.
  TerminateProcess(GetCurrentProcess(), kLibraryCrashStatus);
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

void InstallInterruptHandlers() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

int InterruptSignal() { return interrupt_signal.load(); }

void InstallFaultHandler() {
  // First in the chain: the report is written before anything else sees the fault.
  AddVectoredExceptionHandler(1, OnFault);
  PrepareThreadForFaults();
}

void PrepareThreadForFaults() {
  // Stack in reserve for the handler, so that a stack overflow in the library
  // on this thread is reported too.  Per thread: each tracing thread asks.
  thread_local bool prepared = false;
  if (prepared) return;
  prepared = true;
  ULONG reserve = 64 * 1024;
  SetThreadStackGuarantee(&reserve);
}

}  // namespace qel::trace::platform
