// What qel-trace needs from the operating system, behind one header so that
// every system call lives in one file per platform (platform_posix.cpp here).
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qel::trace::platform {

// The command line as UTF-8 strings (on POSIX the bytes as given).  On
// Windows this also switches the console's output code page to UTF-8, and
// restores the one it had when the process exits.
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// The folder holding the running executable ("." when it cannot be found).
std::filesystem::path ExecutableDirectory();

// The scatter library's file name on this platform, e.g. "libqel_scatter.so".
std::string DefaultLibraryName();

bool StderrIsTerminal();

// The FileVersion string of a Windows DLL's version resource ("1.0.0"), or
// empty when it has none (and on POSIX, where libraries carry none).
std::string FileVersion(const std::filesystem::path& library);

// e.g. "linux-x86_64".
std::string PlatformName();

// Whether this process may create files in `folder`.
bool FolderWritable(const std::filesystem::path& folder);

// Takes `folder` for this run, until the process ends, so that a second
// qel-trace run into the same folder is refused rather than raced.  POSIX:
// flock on the folder itself, which leaves no file behind; Windows: the file
// kLockFileName in the folder, held open unshared and deleted when closed,
// which Windows does for a killed process too.  Returns the message when
// another run holds the folder, or the system's reason when it cannot be
// taken.
std::optional<std::string> LockFolder(const std::filesystem::path& folder);
inline constexpr const char* kLockFileName = ".qel-trace.lock";

// Opens a file by path for stdio (Windows: _wfopen, so any name works),
// always in binary mode, so that what is written is what ends up in the file
// (no CRLF on Windows): output files are the same bytes on every platform.
// Null with errno set when it cannot be opened.
std::FILE* OpenFile(const std::filesystem::path& file, const char* mode);

// A path as UTF-8 text, for messages and summary.json.
std::string PathText(const std::filesystem::path& file);

// The process id, for unique temporary names.
long ProcessId();

// SIGINT and SIGTERM (Windows: Ctrl-C, Ctrl-Break and close) only set a flag,
// which InterruptSignal() reads: 0 while none arrived, else the signal number
// (2 for SIGINT, 15 for SIGTERM).  Tracing stops at the next chunk.
void InstallInterruptHandlers();
int InterruptSignal();

// The record a thread is scattering, for the crash report.  Every input slot
// but the mode and the seed comes from `model`, the angle's template record.
struct InFlight {
  const double* model = nullptr;  // QelRecordSlots doubles; null between chunks
  double mode = 0.0;              // slot 15 as passed
  double seed = 0.0;              // slot 16 as passed
  std::uint64_t ray = 0;          // the ray's index at its angle
};

// This thread's in-flight record.
InFlight& CurrentRecord();

// What the crash report names: the library's path, and the incidence angle
// being traced (as text).  Copied into static buffers.
void SetCrashContext(const std::string& library_path);
void SetCrashAngle(const std::string& polar_deg);

// The crash report for a fault described by `what` (e.g. "SIGSEGV, invalid
// memory access"): the library, the angle and the faulting thread's record in
// flight, formatted into a static buffer without allocating, so that a fault
// handler may call it.  Sets *text to the buffer and returns its length.
std::size_t FormatCrashReport(const char* what, const char** text);

// Temporary files in the output folder, registered while they exist so that
// the fault handler can remove them: at most kMaxTemporaries at a time (more
// are simply not registered).  RegisterTemporary returns the slot, or -1.
inline constexpr int kMaxTemporaries = 16;
int RegisterTemporary(const std::filesystem::path& file);
void UnregisterTemporary(int slot);
// For the handler: the path in `slot` as UTF-8 (on POSIX the native bytes),
// or null when the slot is free.
const char* RegisteredTemporary(int slot);

// Exit status after a fault in the scatter library.
inline constexpr int kLibraryCrashStatus = 4;

// On SIGSEGV, SIGBUS, SIGFPE or SIGILL (Windows: an access violation and the
// like): writes to stderr the library, the angle and the in-flight record's
// input slots and seed, then exits with kLibraryCrashStatus.
void InstallFaultHandler();

// Called on every thread that calls the library, before its calls (repeated
// calls cost nothing): gives the fault handler a stack of its own on this
// thread, so that a library that overflows its stack is reported too.
// (POSIX: an alternate signal stack; Windows: a stack guarantee for the
// vectored handler.)
void PrepareThreadForFaults();

}  // namespace qel::trace::platform
