// What qel-trace needs from the operating system, behind one header so that
// every system call lives in one file per platform (platform_posix.cpp here).
#pragma once

#include <cstdint>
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

}  // namespace qel::trace::platform
