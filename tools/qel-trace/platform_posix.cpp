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
  // The kernel keeps this link pointing at the running binary, so neither the working directory
  // nor argv[0] matters. With the error code passed in, an unreadable link gives "." rather than
  // an exception.
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path(".") : self.parent_path();
}

std::string DefaultLibraryName() { return "libqel_scatter.so"; }

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) != 0; }

std::string PlatformName() {
  struct utsname u {};
  if (::uname(&u) != 0) return "unknown";
  std::string system = u.sysname;
  // Plain ASCII arithmetic, so the locale has no say: "Linux" on machine "x86_64" becomes
  // "linux-x86_64".
  for (char& c : system) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return system + "-" + u.machine;
}

bool FolderWritable(const fs::path& folder) { return ::access(folder.c_str(), W_OK) == 0; }

std::FILE* OpenFile(const fs::path& file, const char* mode) { return std::fopen(file.c_str(), mode); }

std::string PathText(const fs::path& file) { return file.string(); }

long ProcessId() { return static_cast<long>(::getpid()); }

}  // namespace qel::trace::platform

// --- Interrupts --------------------------------------------------------------
#include <signal.h>

namespace qel::trace::platform {

namespace {

volatile sig_atomic_t interrupt_signal = 0;

// A later signal overwrites an earlier one: SIGINT followed by SIGTERM reads as 15.
void OnInterrupt(int signal) { interrupt_signal = signal; }

}  // namespace

void InstallInterruptHandlers() {
  // Zeroed, so sa_flags lacks SA_RESTART: a blocking call that a signal interrupts can fail with
  // EINTR instead of resuming.
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int InterruptSignal() { return interrupt_signal; }

}  // namespace qel::trace::platform
