// What qel-trace needs from the operating system, behind one header so that
// every system call lives in one file per platform (platform/linux.cpp,
// platform/windows.cpp).
#pragma once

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
// flock on the folder itself; Windows: a mutex named after the folder's full
// path.  Neither leaves a file, and the system releases both however the
// process ends.  Returns the message when another run holds the folder, or
// the system's reason when it cannot be taken.
std::optional<std::string> LockFolder(const std::filesystem::path& folder);

// Opens a file by path for stdio (Windows: _wfopen, so any name works),
// always in binary mode, so that what is written is what ends up in the file
// (no CRLF on Windows): output files are the same bytes on every platform.
// Null with errno set when it cannot be opened.
std::FILE* OpenFile(const std::filesystem::path& file, const char* mode);

// Why the stdio write or close to `file` that just failed on this thread
// failed, in words; read at once, before any other call can change the error
// state.  POSIX: errno's text.  Windows: the system's own error for the
// WriteFile that failed ("There is not enough space on the disk."), and when
// there is none (a short write, which the C runtime reports as EINVAL) the
// disk full error if the file's disk has no room left; errno's text else.
std::string LastWriteFailure(const std::filesystem::path& file);

// A path as UTF-8 text, for messages and summary.json.
std::string PathText(const std::filesystem::path& file);

// The process id, for unique temporary names.
long ProcessId();

// SIGINT and SIGTERM (Windows: Ctrl-C, Ctrl-Break and close) only set a flag,
// which InterruptSignal() reads: 0 while none arrived, else the signal number
// (2 for SIGINT, 15 for SIGTERM).  Tracing stops at once: the library runs in
// a worker process (scatter_worker.h), which is ended with the run.
void InstallInterruptHandlers();
int InterruptSignal();

// Readies the process for a run, first thing: a standard stream that was
// closed (`2>&-`) is opened on the null device, so that no file or worker the
// run opens takes its place and the run goes on, its messages lost but its
// exit status still saying how it ended; and a file-size limit (`ulimit -f`)
// makes a write fail with its reason (EFBIG) instead of killing the process
// with SIGXFSZ.  Windows has neither: nothing to do there.
void ReadyProcess();

}  // namespace qel::trace::platform
