// What qel-trace needs from the operating system, behind one header so that
// every system call lives in one file per platform (platform_posix.cpp here).
#pragma once

#include <cstdint>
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

// The process id, for unique temporary names.
long ProcessId();

// Paths to and from the tool's UTF-8 text.  On POSIX the bytes as they are;
// on Windows through UTF-16, the file system's own names (a std::string given
// to std::filesystem::path there is taken in the ANSI code page).
std::filesystem::path PathFromUtf8(const std::string& text);
std::string Utf8(const std::filesystem::path& path);

// Opens `path` for writing in binary mode, so that what is written is what
// ends up in the file (no CRLF on Windows): output files are the same bytes
// on every platform.  Null with errno set when it cannot be opened.
std::FILE* OpenForWriting(const std::filesystem::path& path);

}  // namespace qel::trace::platform
