// POSIX side of platform.h.
#include "platform.h"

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

std::FILE* OpenForWriting(const fs::path& path) { return std::fopen(path.c_str(), "wb"); }

}  // namespace qel::trace::platform

// --- Interrupts and faults ----------------------------------------------------
#include <signal.h>

#include <atomic>
#include <memory>

namespace qel::trace::platform {

namespace {

volatile sig_atomic_t interrupt_signal = 0;

void OnInterrupt(int signal) { interrupt_signal = signal; }

const char* SignalName(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV, invalid memory access";
    case SIGBUS: return "SIGBUS, bus error";
    case SIGFPE: return "SIGFPE, arithmetic fault";
    case SIGILL: return "SIGILL, illegal instruction";
  }
  return "fault";
}

void OnFault(int signal) {
  // One report: a second thread that faults meanwhile waits for the exit.
  static std::atomic<bool> reporting{false};
  if (reporting.exchange(true))
    for (;;) ::pause();
  for (int slot = 0; slot < kMaxTemporaries; ++slot)
    if (const char* path = RegisteredTemporary(slot)) ::unlink(path);
  const char* text = nullptr;
  const std::size_t size = FormatCrashReport(SignalName(signal), &text);
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::write(STDERR_FILENO, text + done, size - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::_exit(kLibraryCrashStatus);
}

}  // namespace

void InstallInterruptHandlers() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int InterruptSignal() { return interrupt_signal; }

void InstallFaultHandler() {
  // On the thread's alternate stack where it has one (PrepareThreadForFaults),
  // so that a stack overflow, which leaves no room on the thread's own stack,
  // is reported as well.
  struct sigaction action {};
  action.sa_handler = OnFault;
  action.sa_flags = SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) sigaction(signal, &action, nullptr);
  PrepareThreadForFaults();
}

namespace {

// A thread's alternate signal stack, released when the thread ends.
struct AlternateStack {
  static constexpr std::size_t kBytes = 64 * 1024;  // SIGSTKSZ is no constant on every system
  std::unique_ptr<char[]> memory;
  ~AlternateStack() {
    if (!memory) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
  }
};

thread_local AlternateStack alternate_stack;

}  // namespace

void PrepareThreadForFaults() {
  if (alternate_stack.memory) return;
  alternate_stack.memory = std::make_unique<char[]>(AlternateStack::kBytes);
  stack_t stack{};
  stack.ss_sp = alternate_stack.memory.get();
  stack.ss_size = AlternateStack::kBytes;
  ::sigaltstack(&stack, nullptr);
}

}  // namespace qel::trace::platform
