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
std::atomic<long> interrupt_sender{0};  // the process that sent it (0: the terminal or the kernel)
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<long>::is_always_lock_free);

void OnInterrupt(int signal, siginfo_t* info, void*) {
  const int saved = errno;
  if (interrupt_signal.load() == 0 && info != nullptr && info->si_code == SI_USER)
    interrupt_sender.store(static_cast<long>(info->si_pid));
  interrupt_signal.store(signal);
  errno = saved;
}

}  // namespace

void InstallInterruptHandlers() {
  struct sigaction action {};
  action.sa_sigaction = OnInterrupt;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int InterruptSignal() { return interrupt_signal.load(); }

long InterruptSender() { return interrupt_sender.load(); }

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

// --- Running the tool again --------------------------------------------------
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace qel::trace::platform {

int RunSelf(const std::vector<std::string>& arguments) {
  // /proc/self/exe: this very file, even if the tool's path has been replaced
  // since; named as the tool in ps.
  std::error_code ec;
  std::string name = fs::read_symlink("/proc/self/exe", ec).string();
  if (ec) name = "qel-trace";
  std::vector<std::string> args{name};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv.data(), environ);
  if (spawned != 0) throw std::system_error(spawned, std::generic_category(), "cannot start qel-trace again");
  // A signal to this process alone (kill from another shell) is passed on
  // once; the terminal's Ctrl-C reaches both processes anyway.
  bool passed_on = false;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (done < 0 && errno != EINTR) return 1;
    if (!passed_on && InterruptSignal() != 0) {
      ::kill(child, InterruptSignal());
      passed_on = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace qel::trace::platform
