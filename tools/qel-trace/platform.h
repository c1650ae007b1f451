// What qel-trace needs from the operating system, behind one header so that
// every system call lives in one file per platform (platform_posix.cpp here).
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace qel::trace::platform {

// The command line as UTF-8 strings (on POSIX the bytes as given).
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// The folder holding the running executable ("." when it cannot be found).
std::filesystem::path ExecutableDirectory();

// The scatter library's file name on this platform, e.g. "libqel_scatter.so".
std::string DefaultLibraryName();

bool StderrIsTerminal();

// e.g. "linux-x86_64".
std::string PlatformName();

// Whether this process may create files in `folder`.
bool FolderWritable(const std::filesystem::path& folder);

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
// (2 for SIGINT, 15 for SIGTERM).  Tracing stops at once: the library runs in
// a worker process (scatter_worker.h), which is ended with the run.
void InstallInterruptHandlers();
int InterruptSignal();

}  // namespace qel::trace::platform
