// Linux side of the worker: a System V shared memory segment (removed at
// once, so that it goes with the last process that maps it, and not a file:
// no limit on file sizes applies), posix_spawn of the tool's own executable
// through /proc/self/exe, futexes on the shared words to wake and wait across
// the processes, and in the worker the guard pages and the handler that
// writes a fault into the header before the process dies of it (prctl ties
// the worker's life to the parent's).  Futexes, prctl and /proc/self/exe are
// Linux's own: another POSIX system needs its own file beside this one.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/futex.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "worker/worker_link.h"

extern char** environ;

namespace qel::trace {

namespace {

using namespace worker;

// The words are 32-bit atomics in memory both processes map, so the futex is
// the shared (not process-private) kind.
void FutexWait(std::atomic<std::uint32_t>& word, std::uint32_t seen, int milliseconds) {
  timespec timeout{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT, seen, milliseconds < 0 ? nullptr : &timeout,
          nullptr, 0);
}

void FutexWake(std::atomic<std::uint32_t>& word) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE, INT32_MAX, nullptr, nullptr, 0);
}

class PosixLink final : public ScatterWorker::Link {
 public:
  PosixLink(unsigned lanes, const std::string& library) : lanes_(lanes), size_(MappingSize(lanes)) {
    id_ = shmget(IPC_PRIVATE, size_, IPC_CREAT | 0600);
    if (id_ < 0) throw std::system_error(errno, std::generic_category(), "cannot create the worker's memory");
    base_ = shmat(id_, nullptr, 0);
    const int error = errno;
    // Marked for removal now: Linux lets the worker attach it all the same,
    // and it is gone once neither process maps it, however they end.
    shmctl(id_, IPC_RMID, nullptr);
    if (base_ == reinterpret_cast<void*>(-1))
      throw std::system_error(error, std::generic_category(), "cannot map the worker's memory");
    Header& h = *new (base_) Header;
    for (unsigned lane = 0; lane < lanes; ++lane) new (&ChannelOf(base_, lane)) Channel;
    h.size = size_;
    h.lanes = lanes;
    h.parent_pid = getpid();
    const std::size_t n = std::min(library.size(), sizeof h.library - 1);
    std::memcpy(h.library, library.data(), n);

    // The worker is this executable again.  Its stdout and stderr are
    // captured in memory (not files: nothing to remove), so that whatever the
    // library prints stays out of the table and is reported, and a process it
    // leaves behind does not hold the tool's own stderr open.
    out_ = memfd_create("qel-trace worker stdout", MFD_CLOEXEC);
    err_ = memfd_create("qel-trace worker stderr", MFD_CLOEXEC);
    if (out_ < 0 || err_ < 0) {
      const int memfd_error = errno;
      Close();
      throw std::system_error(memfd_error, std::generic_category(), "cannot create the worker's output buffers");
    }
    // This process adopts whatever the worker's children leave behind, so
    // that it can end them with the run.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_, STDERR_FILENO);
    // A process group of its own, which the library's children inherit: the
    // whole group is ended with the worker.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    // Started through /proc/self/exe, so that it is this very file even if
    // the tool's path has been replaced since; named as the tool in ps.
    std::string exe = "/proc/self/exe", flag = kWorkerFlag, id_text = std::to_string(id_);
    char own[4096];
    const ssize_t length = readlink(exe.c_str(), own, sizeof own - 1);
    std::string name = length > 0 ? std::string(own, static_cast<std::size_t>(length)) : exe;
    char* argv[] = {name.data(), flag.data(), id_text.data(), nullptr};
    const int spawned = posix_spawn(&pid_, exe.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
      shmdt(base_);
      Close();
      throw std::system_error(spawned, std::generic_category(), "cannot start the worker process");
    }
    try {
      reaper_ = std::thread([this] { Reaper(); });
    } catch (const std::system_error& e) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      shmdt(base_);
      Close();
      throw std::system_error(e.code(), "cannot start a thread to watch the worker process");
    }
  }

  ~PosixLink() override {
    Kill();
    reaper_.join();
    // The processes the library started end with the run: the worker's
    // group, and those adopted here once their parent ended.
    ::kill(-pid_, SIGKILL);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < until) {
      const pid_t reaped = waitpid(-pid_, nullptr, WNOHANG);
      if (reaped < 0 && errno != EINTR) break;  // none left
      if (reaped == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    shmdt(base_);
    Close();
  }

  std::string Captured(int which, std::size_t limit, std::uint64_t& total) override {
    const int fd = which == 1 ? out_ : err_;
    struct stat info {};
    total = fd >= 0 && fstat(fd, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    std::string text(static_cast<std::size_t>(std::min<std::uint64_t>(limit, total)), '\0');
    const ssize_t n = text.empty() ? 0 : pread(fd, text.data(), text.size(), 0);
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return text;
  }

  bool OwnsProcess(long long pid) override {
    return pid == pid_ || (pid > 0 && getpgid(static_cast<pid_t>(pid)) == pid_);
  }

  // A stopped thread that entered the kernel by a system call shows its
  // number in /proc/.../syscall; one stopped while it ran its own code entered
  // by an interrupt and shows -1.  The stop comes into force as the sending
  // thread leaves kill, tkill or tgkill, so that thread alone shows one of them.
  //
  // A stop of the whole process reaches each thread in turn: the process is
  // taken as stopped once any of its threads is (one that is stopped, with no
  // tracer here, is in the group stop).
  int StoppedBy(const std::vector<std::int64_t>& threads) override {
    const std::string process = "/proc/" + std::to_string(pid_);
    auto state_of = [](const std::string& stat_path) {
      std::ifstream stat(stat_path);
      std::string line;
      if (!std::getline(stat, line)) return '?';
      const std::size_t name_end = line.rfind(')');
      return name_end == std::string::npos || name_end + 2 >= line.size() ? '?' : line[name_end + 2];
    };
    bool stopped = state_of(process + "/stat") == 'T';
    for (std::size_t i = 0; i < threads.size() && !stopped; ++i)
      stopped = threads[i] > 0 && state_of(process + "/task/" + std::to_string(threads[i]) + "/stat") == 'T';
    if (!stopped) return -2;
    for (std::size_t i = 0; i < threads.size(); ++i) {
      if (threads[i] <= 0) continue;
      std::ifstream call(process + "/task/" + std::to_string(threads[i]) + "/syscall");
      long number = -1;
      if (!(call >> number)) continue;
      if (number == SYS_kill || number == SYS_tkill || number == SYS_tgkill) return static_cast<int>(i);
    }
    return -1;
  }

  std::vector<long long> Descendants() override {
    std::vector<long long> found;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return found;
    while (const dirent* e = readdir(tasks)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream children(std::string("/proc/self/task/") + e->d_name + "/children");
      for (long long pid; children >> pid;)
        if (pid != pid_ && getpgid(static_cast<pid_t>(pid)) == pid_) found.push_back(pid);
    }
    closedir(tasks);
    return found;
  }

  void* base() override { return base_; }

  void SignalRequest(unsigned lane) override { FutexWake(ChannelOf(base_, lane).request); }
  void SignalQuit() override {
    HeaderOf(base_).quit.store(1);
    FutexWake(HeaderOf(base_).quit);
  }
  void WaitReply(unsigned lane, std::uint32_t seen, int milliseconds) override {
    if (ended_.load()) return;
    FutexWait(ChannelOf(base_, lane).reply, seen, milliseconds);
  }
  void WaitStarted(int milliseconds) override {
    const std::uint32_t phase = HeaderOf(base_).phase.load();
    if (ended_.load() || phase >= kReady) return;
    FutexWait(HeaderOf(base_).phase, phase, milliseconds);
  }

  End Ended() override {
    std::lock_guard lock(mutex_);
    return end_;
  }
  void Kill() override {
    std::lock_guard lock(mutex_);
    if (!end_.ended) ::kill(-pid_, SIGKILL);  // the worker and the processes of its group
  }
  bool Reap(int milliseconds) override {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!ended_.load()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

 private:
  // Waits for the worker to end, records how, and wakes every waiter.
  void Reaper() {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    {
      std::lock_guard lock(mutex_);
      end_.ended = true;
      end_.exited = WIFEXITED(status);
      end_.code = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
      end_.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    ended_.store(true);
    for (unsigned lane = 0; lane < lanes_; ++lane) FutexWake(ChannelOf(base_, lane).reply);
    FutexWake(HeaderOf(base_).phase);
  }

  void Close() {
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
    out_ = err_ = -1;
  }

  unsigned lanes_;
  std::size_t size_;
  int out_ = -1, err_ = -1;
  int id_ = -1;
  void* base_ = nullptr;
  pid_t pid_ = -1;
  std::thread reaper_;
  std::mutex mutex_;
  End end_;
  std::atomic<bool> ended_{false};
};

}  // namespace

std::unique_ptr<ScatterWorker::Link> ScatterWorker::Link::Start(unsigned lanes, const std::string& library) {
  return std::make_unique<PosixLink>(lanes, library);
}

std::string ScatterWorker::Link::FaultName(int signal) {
  switch (signal) {
    case SIGSEGV:
      return "SIGSEGV, invalid memory access";
    case SIGBUS:
      return "SIGBUS, bus error";
    case SIGFPE:
      return "SIGFPE, arithmetic fault";
    case SIGILL:
      return "SIGILL, illegal instruction";
    case SIGABRT:
      return "SIGABRT, abort() called";
    case SIGTRAP:
      return "SIGTRAP, trap";
    case SIGSYS:
      return "SIGSYS, bad system call";
    case SIGKILL:
      return "SIGKILL";
    default:
      break;
  }
  const char* name = sigabbrev_np(signal);
  return name != nullptr ? std::string("SIG") + name : "signal " + std::to_string(signal);
}

// --- The worker's side ----------------------------------------------------------
namespace worker {

namespace {

Header* the_header = nullptr;
void* the_base = nullptr;
std::size_t page_bytes = 4096;

// Each lane's guarded page, for the fault handler: [below, data, above).
struct Guard {
  std::atomic<char*> data{nullptr};
  std::atomic<char*> stack_low{nullptr};  // the lowest address of the lane thread's stack
};
Guard* guards = nullptr;  // one per lane
thread_local int this_lane = -1;

void OnFault(int signal, siginfo_t* info, void* context) {
  Header& h = *the_header;
  std::int32_t none = 0;
  if (h.fault_signal.compare_exchange_strong(none, signal)) {
    h.fault_code = info->si_code;
    h.fault_lane = this_lane;
    // The faulting instruction as module+offset.  dladdr is not on the list of
    // async-signal-safe functions, but it only reads the loader's tables,
    // and the process dies right after.
    void* pc = nullptr;
#if defined(__x86_64__)
    pc = reinterpret_cast<void*>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    pc = reinterpret_cast<void*>(static_cast<ucontext_t*>(context)->uc_mcontext.pc);
#endif
    Dl_info where{};
    if (pc != nullptr && dladdr(pc, &where) != 0 && where.dli_fname != nullptr) {
      const char* base = where.dli_fname;
      for (const char* c = where.dli_fname; *c != '\0'; ++c)
        if (*c == '/') base = c + 1;
      std::snprintf(h.fault_where, sizeof h.fault_where, "%s+0x%llx", base,
                    static_cast<unsigned long long>(static_cast<char*>(pc) - static_cast<char*>(where.dli_fbase)));
    }
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    h.fault_address = address;
    // Only faults of the memory system carry an address worth placing.
    if (signal == SIGSEGV || signal == SIGBUS) {
      h.fault_memory = 1;
#if defined(__x86_64__)
      // The page fault's error code: bit 1 set for a write.
      h.fault_access = (static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_ERR] & 2) != 0 ? kWrite : kRead;
#endif
      PlaceFault(h, the_base, page_bytes, address,
                 [](unsigned lane) { return reinterpret_cast<std::uintptr_t>(guards[lane].data.load()); });
      // On the faulting lane's thread, an access just below its stack (in
      // the guard there, or a little beyond it) is a stack overflow.
      if (h.fault_place == kElsewhere && this_lane >= 0) {
        const auto low = reinterpret_cast<std::uintptr_t>(guards[this_lane].stack_low.load());
        if (low != 0 && address < low + page_bytes && address + 64 * 1024 >= low) h.fault_place = kStackEnd;
      }
    }
  }
  // Dies of the signal: the default action, once the handler returns (the
  // signal is blocked while it runs; a fault recurs at the same instruction).
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  raise(signal);
}

// ---- The calls a scatter library must never make ---------------------------------
//
// A seccomp filter, inherited by every thread and by every process the
// library starts, holds back execve and the calls that delete or rename files
// or remove folders before the kernel does them, and hands each to a thread
// of the worker's own (the supervisor) through the filter's notification
// descriptor.  The supervisor records the first in the header (which thread
// or process made it, its path), refuses it, and ends the worker: in a host,
// the file would be gone or the host replaced by another program, so the run
// ends there as it does for a crash.  Nothing is deleted.  Notifications, not
// a signal in the calling thread, so that a process the library starts with
// posix_spawn or system(), whose signal handlers glibc resets, is caught too.
// Calls through another system-call ABI (int 0x80, x32) are refused alike,
// so that the filter cannot be walked around.

#if defined(__x86_64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_X86_64;
constexpr std::uint32_t kX32Bit = 0x40000000u;  // x32 calls share the arch, with this bit set
#elif defined(__aarch64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
constexpr std::uint32_t kX32Bit = 0;
#endif

#if (defined(__x86_64__) || defined(__aarch64__)) && defined(SECCOMP_FILTER_FLAG_NEW_LISTENER)
// The system calls refused, and what each is in words (Refused).
struct RefusedCall {
  long number;
  Refused kind;
  int path_argument;  // which argument is the path
};
constexpr RefusedCall kRefusedCalls[] = {
    {SYS_execve, kRefusedExec, 0},     {SYS_execveat, kRefusedExec, 1},
    {SYS_unlinkat, kRefusedDelete, 1},  // AT_REMOVEDIR makes it rmdir
    {SYS_renameat, kRefusedRename, 1}, {SYS_renameat2, kRefusedRename, 1},
#  ifdef SYS_unlink
    {SYS_unlink, kRefusedDelete, 0},   {SYS_rmdir, kRefusedRemoveFolder, 0},
    {SYS_rename, kRefusedRename, 0},
#  endif
};

// The process a thread belongs to (its thread group), or the thread's own id
// when it cannot be read.
std::int64_t ProcessOf(std::int64_t thread) {
  std::ifstream status("/proc/" + std::to_string(thread) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Tgid:", 0) == 0) return std::atoll(line.c_str() + 5);
  return thread;
}

// The lane whose thread is `thread`; for a call from another process, the
// lane whose thread waits for that process to start (posix_spawn and
// system() wait in clone or vfork until it runs its program); -1 for none.
int LaneOf(std::int64_t thread, bool other_process) {
  for (unsigned lane = 0; lane < the_header->lanes; ++lane) {
    const std::int64_t id = ChannelOf(the_base, lane).thread_id.load();
    if (id <= 0) continue;
    if (!other_process && id == thread) return static_cast<int>(lane);
    if (other_process) {
      std::ifstream call("/proc/self/task/" + std::to_string(id) + "/syscall");
      long number = -1;
      if (!(call >> number)) continue;
      if (number == SYS_clone || number == SYS_clone3
#  ifdef SYS_vfork
          || number == SYS_vfork
#  endif
      )
        return static_cast<int>(lane);
    }
  }
  return -1;
}

// Answers the filter's notifications: the first refused call recorded, every
// one refused, and the worker ended.
void Supervise(int listener) {
  seccomp_notif_sizes sizes{};
  if (syscall(SYS_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes) != 0) return;
  std::vector<unsigned char> request_bytes(std::max<std::size_t>(sizes.seccomp_notif, sizeof(seccomp_notif)));
  std::vector<unsigned char> response_bytes(
      std::max<std::size_t>(sizes.seccomp_notif_resp, sizeof(seccomp_notif_resp)));
  auto* request = reinterpret_cast<seccomp_notif*>(request_bytes.data());
  auto* response = reinterpret_cast<seccomp_notif_resp*>(response_bytes.data());
  Header& h = *the_header;
  for (;;) {
    std::fill(request_bytes.begin(), request_bytes.end(), 0);
    if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, request) != 0) {
      if (errno == EINTR || errno == ENOENT) continue;  // interrupted, or the caller gone meanwhile
      return;
    }
    const seccomp_data& call = request->data;
    Refused kind = kRefusedOtherAbi;
    int path_argument = -1;
    if (call.arch == kAuditArch && (call.nr & kX32Bit) == 0)
      for (const RefusedCall& c : kRefusedCalls)
        if (c.number == call.nr) {
          kind = c.kind;
          path_argument = c.path_argument;
        }
    if (call.nr == SYS_unlinkat && (call.args[2] & AT_REMOVEDIR) != 0) kind = kRefusedRemoveFolder;
    char path[sizeof h.refused_path] = {};
    if (path_argument >= 0) {
      // Read from the calling process's memory, up to the end of a page at
      // a time (a read across into a page not mapped fails as a whole).
      std::uint64_t at = call.args[path_argument];
      std::size_t got = 0;
      while (got < sizeof path - 1) {
        const std::size_t n = std::min<std::size_t>(sizeof path - 1 - got, page_bytes - at % page_bytes);
        iovec local{path + got, n}, remote{reinterpret_cast<void*>(at), n};
        if (process_vm_readv(static_cast<pid_t>(request->pid), &local, 1, &remote, 1, 0) != static_cast<ssize_t>(n))
          break;
        if (std::memchr(path + got, '\0', n) != nullptr) break;
        got += n;
        at += n;
      }
      path[sizeof path - 1] = '\0';
    }
    // The caller still waits in this call (else what was read may not be
    // its): it never returns from it.  Its process and the worker end here,
    // the worker's threads where they are, so that the parent finds each
    // lane at the call it was in.
    if (ioctl(listener, SECCOMP_IOCTL_NOTIF_ID_VALID, &request->id) != 0) {
      std::fill(response_bytes.begin(), response_bytes.end(), 0);
      response->id = request->id;
      response->error = -EACCES;
      ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, response);
      continue;
    }
    std::uint32_t none = 0;
    if (h.refused_claim.compare_exchange_strong(none, 1)) {
      const std::int64_t process = ProcessOf(request->pid);
      h.refused_pid = process;
      h.refused_lane = LaneOf(request->pid, process != h.worker_pid);
      h.refused_number = call.nr;
      std::memcpy(h.refused_path, path, sizeof path);
      h.refused.store(kind, std::memory_order_release);
    }
    // Not the caller's process first, when it is another: a lane that waits
    // for it to start (posix_spawn) would go on, and leave its call.  That
    // process, its call failed once no one answers, ends with the run.
    syscall(SYS_exit_group, 0);
  }
}

// The filter: on the native ABI, the refused calls go to the supervisor and
// every other call goes on; every call of another ABI goes to it too.
void InstallCallFilter() {
  constexpr std::size_t kCalls = std::size(kRefusedCalls);
  std::vector<sock_filter> program;
  program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
  program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0));
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
  program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
  if (kX32Bit != 0) {
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, kX32Bit, 0, 1));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
  }
  // Each refused number jumps past the comparisons after it and the allowing
  // return, to the last instruction.
  for (std::size_t i = 0; i < kCalls; ++i)
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(kRefusedCalls[i].number),
                               static_cast<unsigned char>(kCalls - i), 0));
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
  sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  // The supervisor first, outside the filter (which binds the thread that
  // sets it and the threads and processes started after), waiting for the
  // descriptor: a worker that cannot start it throws, the tool's failure,
  // before anything is held back with no one to answer.
  static std::atomic<int> listener{-2};  // -2: not yet; -1: no filter
  std::thread([] {
    int fd;
    while ((fd = listener.load()) == -2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (fd >= 0) Supervise(fd);
  }).detach();
  // Where the kernel or an emulator has no such filter (qemu-user refuses
  // seccomp; notifications came with Linux 5.0), the worker runs without:
  // nothing else depends on it.
  long fd = -1;
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0)
    fd = syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &filter);
  if (fd >= 0) fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  listener.store(fd >= 0 ? static_cast<int>(fd) : -1);
}
#else
void InstallCallFilter() {}
#endif

// An alternate signal stack per thread, so that a stack overflow is reported.
void AlternateStack() {
  constexpr std::size_t kBytes = 64 * 1024;
  stack_t stack{};
  stack.ss_sp = std::malloc(kBytes);  // kept for the thread's (the process's) life
  stack.ss_size = kBytes;
  if (stack.ss_sp != nullptr) sigaltstack(&stack, nullptr);
}

}  // namespace

Mapped MapShared(const char* handle_text) {
  Mapped m;
  m.base = shmat(std::atoi(handle_text), nullptr, 0);
  if (m.base == reinterpret_cast<void*>(-1)) _exit(125);
  m.size = HeaderOf(m.base).size;
  return m;
}

void PrepareWorkerProcess(Header& header, void* base) {
  the_header = &header;
  the_base = base;
  page_bytes = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  // Dies with the parent, however the parent ends; if the parent is gone
  // already, at once.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  prctl(PR_SET_NAME, "qel-trace-work");  // in top and ps, instead of "exe"
  if (getppid() != static_cast<pid_t>(header.parent_pid)) _exit(125);
  // Ctrl-C reaches the terminal's whole process group: the parent answers it.
  signal(SIGINT, SIG_IGN);
  signal(SIGTERM, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  guards = new Guard[header.lanes];
  struct sigaction action {};
  action.sa_sigaction = OnFault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (const int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS}) sigaction(s, &action, nullptr);
  AlternateStack();
  header.worker_pid = getpid();
}

void RefuseHarmfulCalls() { InstallCallFilter(); }

// The filter, set before the loading, covers the library already.
void RefuseHarmfulCallsOf(const qel::host::ScatterLibrary&) {}

void PrepareLaneThread(int lane) {
  this_lane = lane;
  AlternateStack();
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
    void* low = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attributes, &low, &size) == 0) guards[lane].stack_low.store(static_cast<char*>(low));
    pthread_attr_destroy(&attributes);
  }
}

int CurrentLane() { return this_lane; }

std::int64_t LaneThreadId() { return static_cast<std::int64_t>(syscall(SYS_gettid)); }

std::size_t StackRoom(const char* below) {
  if (this_lane < 0) return 0;
  const char* low = guards[this_lane].stack_low.load();
  if (low == nullptr || below < low + 2 * page_bytes) return 0;
  return static_cast<std::size_t>(below - (low + 2 * page_bytes));
}

std::size_t PageBytes() { return page_bytes; }

char* GuardedPage(unsigned lane) {
  void* memory = mmap(nullptr, 3 * page_bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) _exit(125);
  char* data = static_cast<char*>(memory) + page_bytes;
  if (mprotect(data, page_bytes, PROT_READ | PROT_WRITE) != 0) _exit(125);
  guards[lane].data.store(data);
  return data;
}

void WaitRequest(unsigned lane, std::uint32_t seen) {
  Channel& c = ChannelOf(the_base, lane);
  while (c.request.load(std::memory_order_acquire) == seen) FutexWait(c.request, seen, -1);
}

void SignalReply(unsigned lane) { FutexWake(ChannelOf(the_base, lane).reply); }

void SignalStarted() { FutexWake(the_header->phase); }

void WaitQuit() {
  while (the_header->quit.load() == 0) FutexWait(the_header->quit, 0, -1);
}

void EndWorker(int code) { _exit(code); }

}  // namespace worker

}  // namespace qel::trace
