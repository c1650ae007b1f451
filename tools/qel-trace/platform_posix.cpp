// POSIX side of platform.h.
#include "platform.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <system_error>

namespace qel::trace::platform {

namespace fs = std::filesystem;

std::vector<std::string> Utf8Arguments(int argc, char** argv) { return {argv, argv + argc}; }

fs::path ExecutableDirectory() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path(".") : self.parent_path();
}

std::string DefaultLibraryName() { return "libqel_scatter.so"; }

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) != 0; }

std::string PlatformName() {
  struct utsname u {};
  if (::uname(&u) != 0) return "unknown";
  std::string system = u.sysname;
  for (char& c : system) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return system + "-" + u.machine;
}

bool FolderWritable(const fs::path& folder) { return ::access(folder.c_str(), W_OK) == 0; }

long ProcessId() { return static_cast<long>(::getpid()); }

fs::path PathFromUtf8(const std::string& text) { return fs::path(text); }

std::string Utf8(const fs::path& path) { return path.string(); }

std::FILE* OpenForWriting(const fs::path& path) { return std::fopen(path.c_str(), "wb"); }

}  // namespace qel::trace::platform
