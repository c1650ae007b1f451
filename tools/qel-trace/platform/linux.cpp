// Linux side of platform.h: POSIX calls (flock, access, uname, the signals)
// but for the executable's own path, read from Linux's /proc/self/exe.
#include "platform/platform.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

std::string FileVersion(const fs::path&) { return {}; }

std::string LastWriteFailure(const fs::path&) { return std::strerror(errno != 0 ? errno : EIO); }

std::string PlatformName() {
  struct utsname u {};
  if (::uname(&u) != 0) return "unknown";
  std::string system = u.sysname;
  for (char& c : system) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return system + "-" + u.machine;
}

bool FolderWritable(const fs::path& folder) { return ::access(folder.c_str(), W_OK) == 0; }

std::optional<std::string> LockFolder(const fs::path& folder) {
  // Kept open (close-on-exec) for the life of the process; the kernel drops
  // the lock when the process ends, however it ends.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return "cannot open folder '" + folder.string() + "': " + std::strerror(errno);
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return std::nullopt;
  const int error = errno;
  ::close(fd);
  if (error == EWOULDBLOCK)
    return "another qel-trace run is writing into folder '" + folder.string() +
           "'; wait for it to end, or choose another folder";
  return "cannot lock folder '" + folder.string() + "': " + std::strerror(error);
}

std::FILE* OpenFile(const fs::path& file, const char* mode) { return std::fopen(file.c_str(), mode); }

std::string PathText(const fs::path& file) { return file.string(); }

long ProcessId() { return static_cast<long>(::getpid()); }

}  // namespace qel::trace::platform

// --- Interrupts --------------------------------------------------------------
#include <signal.h>

#include <atomic>
#include <cerrno>

namespace qel::trace::platform {

namespace {

// Written by the handler, read by the tracing threads: a lock-free atomic,
// which a signal handler may store to.
std::atomic<int> interrupt_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

void OnInterrupt(int signal) {
  const int saved = errno;
  interrupt_signal.store(signal);
  errno = saved;
}

}  // namespace

void InstallInterruptHandlers() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int InterruptSignal() { return interrupt_signal.load(); }

void ReadyProcess() {
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open() takes the lowest free number: this very one.
    const int null = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null != fd && null >= 0) ::close(null);
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, nullptr);
}

}  // namespace qel::trace::platform
