#include "worker/host_state.h"

#include <clocale>
#include <cstdio>
#include <cstring>

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__)
#  define QEL_HOST_STATE_X86 1
#  include <xmmintrin.h>
#endif

#ifdef _WIN32
#  include <signal.h>
#  include <windows.h>
// clang-format off
#  include <tlhelp32.h>
#  include <winternl.h>
// clang-format on

#  include <chrono>
#  include <thread>
#else
#  include <dirent.h>
#  include <signal.h>
#  include <unistd.h>

#  include <fstream>
#  include <sstream>
#endif

namespace qel::trace::host_state {

// ---- Floating-point control --------------------------------------------------

namespace {

#ifdef QEL_HOST_STATE_X86
constexpr std::uint32_t kMxcsrFlags = 0x3f;  // the sticky exception flags, set by any inexact result
constexpr std::uint32_t kMxcsrDaz = 1u << 6, kMxcsrFtz = 1u << 15, kMxcsrRounding = 3u << 13;
constexpr std::uint32_t kMxcsrMasks = 0x3fu << 7;
#endif

std::string Hex(std::uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*x", digits, value);
  return text;
}

// The four IEEE rounding directions, in the order x86 numbers them.
const char* RoundingX86(std::uint32_t field) {
  static const char* const kNames[] = {"to nearest", "down (toward -infinity)", "up (toward +infinity)", "toward zero"};
  return kNames[field & 3];
}

// The exceptions in the order of x86's mask bits.
const char* const kExceptions[] = {"invalid operation", "denormal operand", "divide-by-zero",
                                   "overflow",          "underflow",        "inexact"};

void Bit(std::vector<std::string>& out, std::uint32_t expected, std::uint32_t found, std::uint32_t bit,
         const char* name) {
  if ((expected & bit) == (found & bit)) return;
  out.push_back(std::string(name) + ((found & bit) != 0 ? " set" : " cleared"));
}

std::string Joined(const std::vector<std::string>& parts) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i)
    text += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
  return text;
}

}  // namespace

FpControl ReadFpControl() {
  FpControl c;
#ifdef QEL_HOST_STATE_X86
  c.main = _mm_getcsr() & ~kMxcsrFlags;
#  if defined(__GNUC__)
  std::uint16_t word = 0;
  __asm__ volatile("fnstcw %0" : "=m"(word));
  c.x87 = word;
#  endif
#elif defined(__aarch64__)
  std::uint64_t fpcr = 0;
  __asm__ volatile("mrs %0, fpcr" : "=r"(fpcr));
  c.main = static_cast<std::uint32_t>(fpcr);
#endif
  return c;
}

void WriteFpControl(const FpControl& control) {
#ifdef QEL_HOST_STATE_X86
  _mm_setcsr((_mm_getcsr() & kMxcsrFlags) | (control.main & ~kMxcsrFlags));
#  if defined(__GNUC__)
  const std::uint16_t word = static_cast<std::uint16_t>(control.x87);
  __asm__ volatile("fldcw %0" : : "m"(word));
#  endif
#elif defined(__aarch64__)
  const std::uint64_t fpcr = control.main;
  __asm__ volatile("msr fpcr, %0" : : "r"(fpcr));
#else
  (void)control;
#endif
}

FpControl DefaultFpControl() {
  FpControl c;
#ifdef QEL_HOST_STATE_X86
  c.main = 0x1f80;
#  if defined(__GNUC__)
  c.x87 = 0x037f;
#  endif
#endif
  return c;
}

std::string DescribeFpChange(const std::string& who, const FpControl& expected, const FpControl& found) {
  if (expected == found) return {};
  std::vector<std::string> sentences;
#ifdef QEL_HOST_STATE_X86
  if (expected.main != found.main) {
    std::vector<std::string> what;
    const std::uint32_t e = expected.main, f = found.main;
    if ((e & kMxcsrRounding) != (f & kMxcsrRounding))
      what.push_back(std::string("rounding ") + RoundingX86((f & kMxcsrRounding) >> 13));
    Bit(what, e, f, kMxcsrFtz, "flush-to-zero");
    Bit(what, e, f, kMxcsrDaz, "denormals-are-zero");
    for (int x = 0; x < 6; ++x) {
      const std::uint32_t bit = 1u << (7 + x);
      if ((e & bit) != (f & bit))
        what.push_back(std::string("the ") + kExceptions[x] + " exception " +
                       ((f & bit) != 0 ? "masked" : "unmasked (it traps)"));
    }
    if (what.empty()) what.push_back("reserved bits changed");
    (void)kMxcsrMasks;
    sentences.push_back(who + " MXCSR is " + Hex(f, 4) + ", not " + Hex(e, 4) + ": " + Joined(what));
  }
  if (expected.x87 != found.x87) {
    std::vector<std::string> what;
    const std::uint32_t e = expected.x87, f = found.x87;
    if ((e & 0xc00) != (f & 0xc00)) what.push_back(std::string("rounding ") + RoundingX86((f >> 10) & 3));
    if ((e & 0x300) != (f & 0x300)) {
      static const char* const kPrecision[] = {"24-bit (float)", "reserved", "53-bit (double)", "64-bit (extended)"};
      what.push_back(std::string("precision ") + kPrecision[(f >> 8) & 3]);
    }
    for (int x = 0; x < 6; ++x) {
      const std::uint32_t bit = 1u << x;
      if ((e & bit) != (f & bit))
        what.push_back(std::string("the ") + kExceptions[x] + " exception " +
                       ((f & bit) != 0 ? "masked" : "unmasked (it traps)"));
    }
    if (what.empty()) what.push_back("reserved bits changed");
    sentences.push_back(who + " x87 control word is " + Hex(f, 4) + ", not " + Hex(e, 4) + ": " + Joined(what));
  }
#else
  std::vector<std::string> what;
  const std::uint32_t e = expected.main, f = found.main;
  if (((e >> 22) & 3) != ((f >> 22) & 3)) {
    static const char* const kRounding[] = {"to nearest", "up (toward +infinity)", "down (toward -infinity)",
                                            "toward zero"};
    what.push_back(std::string("rounding ") + kRounding[(f >> 22) & 3]);
  }
  Bit(what, e, f, 1u << 24, "flush-to-zero");
  Bit(what, e, f, 1u << 25, "default NaN");
  Bit(what, e, f, 1u << 19, "half-precision flush-to-zero");
  if ((e & 0x9f00) != (f & 0x9f00)) what.push_back("exception traps changed");
  if (what.empty()) what.push_back("other bits changed");
  sentences.push_back(who + " FPCR is " + Hex(f, 8) + ", not " + Hex(e, 8) + ": " + Joined(what));
#endif
  std::string text;
  for (const std::string& s : sentences) text += (text.empty() ? "" : "; ") + s;
  return text;
}

// ---- The process -----------------------------------------------------------------

#ifdef _WIN32

namespace {

std::string Utf8(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<std::size_t>(n - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

// The C runtime's signals, by the names its header gives them.
struct CrtSignal {
  int number;
  const char* name;
};
constexpr CrtSignal kCrtSignals[] = {{SIGINT, "SIGINT"},   {SIGILL, "SIGILL"},   {SIGFPE, "SIGFPE"},
                                     {SIGSEGV, "SIGSEGV"}, {SIGTERM, "SIGTERM"}, {SIGBREAK, "SIGBREAK"},
                                     {SIGABRT, "SIGABRT"}};

std::string Disposition(__p_sig_fn_t handler) {
  if (handler == SIG_DFL) return "default";
  if (handler == SIG_IGN) return "ignored";
  char text[64];
  std::snprintf(text, sizeof text, "handled by %p", reinterpret_cast<const void*>(handler));
  return text;
}

// One of the C runtimes a process shares with the libraries it loads:
// msvcrt.dll, which this tool and mingw-w64's builds use, and the UCRT
// (ucrtbase.dll), which Visual C++'s /MD builds and their hosts use.  What
// it was last seen holding (the worker takes the state on one thread at a
// time).
struct Runtime {
  const wchar_t* module;
  int umask = 0;                             // the runtime's start
  std::map<int, __p_sig_fn_t> signals = {};  // SIG_DFL until seen: the runtime's start
};
Runtime msvcrt{L"msvcrt.dll"}, ucrt{L"ucrtbase.dll"};

// A runtime's umask and signal dispositions; a runtime not loaded holds
// what it starts with (a mask of 0, every signal's default).  Its _umask and
// signal() only set (they return what they replace; the SIG_GET of the
// headers is no query every runtime honours, wine's stores it as a
// handler), so each is set to what it was last seen to be, which leaves it
// as it is unless the library changed it, and what was found is put back at
// once: the library's value is the one it replaced for an instant only.
// This runs on the worker's own threads before the library is loaded, after
// the loading and between batches of calls, while no call of the library
// runs.  Microsoft's runtimes keep SIGFPE, SIGILL and SIGSEGV per thread
// (wine's one for the process): those read are the reading thread's.
void ReadRuntime(Runtime& r, int& umask, std::map<int, std::string>& signals) {
  using Umask = int(__cdecl*)(int);
  using Signal = __p_sig_fn_t(__cdecl*)(int, __p_sig_fn_t);
  const HMODULE module = GetModuleHandleW(r.module);
  const auto set_umask =
      module != nullptr ? reinterpret_cast<Umask>(reinterpret_cast<void*>(GetProcAddress(module, "_umask"))) : nullptr;
  const auto set_signal =
      module != nullptr ? reinterpret_cast<Signal>(reinterpret_cast<void*>(GetProcAddress(module, "signal"))) : nullptr;
  umask = r.umask;
  if (set_umask != nullptr) {
    umask = set_umask(r.umask);
    if (umask != r.umask) {
      set_umask(umask);
      r.umask = umask;
    }
  }
  for (const CrtSignal& s : kCrtSignals) {
    __p_sig_fn_t& last = r.signals.try_emplace(s.number, SIG_DFL).first->second;
    __p_sig_fn_t found = last;
    if (set_signal != nullptr) {
      found = set_signal(s.number, last);
      if (found == SIG_ERR) continue;
      if (found != last) {
        set_signal(s.number, found);
        last = found;
      }
    }
    signals[s.number] = Disposition(found);
  }
}

// A path as GetFinalPathNameByHandleW gives it, without its "\\?\" and a
// trailing backslash.
std::wstring PlainPath(std::wstring path) {
  if (path.rfind(L"\\\\?\\", 0) == 0) path.erase(0, 4);
  if (path.size() > 3 && path.back() == L'\\') path.pop_back();
  return path;
}

struct Handle {
  bool host_kind = false;  // a file, a process or a thread
  std::string what;        // "the file C:\\...", "process 1234", "Event"
  bool operator==(const Handle& o) const { return host_kind == o.host_kind && what == o.what; }
};

// The process's handles, each with what it refers to: for the kinds a host
// suffers from when they stay open, files (pipes and consoles too),
// processes and threads, which one; for every other kind its type's name.
// Not the handle the system keeps on the working folder, which changes with
// it (and the working folder is compared on its own).  Found by asking every
// handle value in turn whether it is one (GetProcessHandleCount would only
// count them, and wine answers it with nothing), up to 4096 unused values
// past the last one in use: a process's handle table hands out freed
// entries again before new ones, so its values stay below about the most
// handles it held at once, and only a process that held thousands and
// closed most could keep one past such a run.
std::map<std::uint64_t, Handle> OpenHandles() {
  using QueryObject = NTSTATUS(NTAPI*)(HANDLE, OBJECT_INFORMATION_CLASS, PVOID, ULONG, PULONG);
  static const auto query = reinterpret_cast<QueryObject>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
  std::map<std::uint64_t, Handle> handles;
  if (query == nullptr) return handles;
  wchar_t folder[MAX_PATH + 1] = {};
  const DWORD folder_length = GetCurrentDirectoryW(MAX_PATH, folder);
  const std::wstring working_folder = folder_length > 0 && folder_length <= MAX_PATH ? PlainPath(folder) : L"";
  constexpr std::uint64_t kStep = 4, kUnusedRun = 4096;
  for (std::uint64_t value = kStep, last_used = 0; value <= last_used + kUnusedRun * kStep; value += kStep) {
    const HANDLE h = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
    DWORD flags = 0;
    if (!GetHandleInformation(h, &flags)) continue;
    last_used = value;
    alignas(8) unsigned char buffer[512];
    if (query(h, ObjectTypeInformation, buffer, sizeof buffer, nullptr) < 0) continue;
    const UNICODE_STRING& type = reinterpret_cast<const PUBLIC_OBJECT_TYPE_INFORMATION*>(buffer)->TypeName;
    const std::wstring kind(type.Buffer, type.Length / sizeof(wchar_t));
    std::string what;
    if (kind == L"File") {
      wchar_t path[MAX_PATH + 1] = {};
      const DWORD n = GetFinalPathNameByHandleW(h, path, MAX_PATH, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
      const bool named = n > 0 && n <= MAX_PATH;
      if (named && CompareStringOrdinal(PlainPath(path).c_str(), -1, working_folder.c_str(), -1, TRUE) == CSTR_EQUAL)
        continue;
      const DWORD file_type = GetFileType(h);
      what = named                         ? "the file " + Utf8(PlainPath(path).c_str())
             : file_type == FILE_TYPE_PIPE ? std::string("a pipe")
             : file_type == FILE_TYPE_CHAR ? std::string("a console or device")
                                           : std::string("a file");
    } else if (kind == L"Process") {
      const DWORD pid = GetProcessId(h);
      what = pid != 0 ? "process " + std::to_string(pid) : std::string("a process");
    } else if (kind == L"Thread") {
      const DWORD tid = GetThreadId(h);
      what = tid != 0 ? "thread " + std::to_string(tid) : std::string("a thread");
    } else {
      what = Utf8(kind.c_str());
    }
    handles[value] = {kind == L"File" || kind == L"Process" || kind == L"Thread", what};
  }
  return handles;
}

}  // namespace

ProcessState TakeProcessState() {
  ProcessState s;
  const DWORD self = GetCurrentProcessId();
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD | TH32CS_SNAPPROCESS, 0);
  if (snapshot != INVALID_HANDLE_VALUE) {
    THREADENTRY32 thread{};
    thread.dwSize = sizeof thread;
    for (BOOL more = Thread32First(snapshot, &thread); more; more = Thread32Next(snapshot, &thread))
      s.threads += thread.th32OwnerProcessID == self;
    PROCESSENTRY32W process{};
    process.dwSize = sizeof process;
    for (BOOL more = Process32FirstW(snapshot, &process); more; more = Process32NextW(snapshot, &process))
      if (process.th32ParentProcessID == self) s.children.push_back(process.th32ProcessID);
    CloseHandle(snapshot);
  }
  wchar_t folder[MAX_PATH + 1] = {};
  if (GetCurrentDirectoryW(MAX_PATH, folder) != 0) s.working_folder = Utf8(folder);
  if (const char* locale = std::setlocale(LC_ALL, nullptr)) s.locale = locale;
  ReadRuntime(msvcrt, s.umask, s.signals);
  ReadRuntime(ucrt, s.ucrt_umask, s.ucrt_signals);
  // Read twice, a moment apart, and only what both readings hold counts: a
  // handle the runtime or the system opens for an instant is no one's to
  // answer for.
  const std::map<std::uint64_t, Handle> first = OpenHandles();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  for (const auto& [value, handle] : OpenHandles()) {
    const auto was = first.find(value);
    if (was != first.end() && was->second == handle)
      (handle.host_kind ? s.kept_handles : s.other_handles)[value] = handle.what;
  }
  return s;
}

std::string ProcessName(long long pid) {
  std::string name;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return name;
  PROCESSENTRY32W process{};
  process.dwSize = sizeof process;
  for (BOOL more = Process32FirstW(snapshot, &process); more; more = Process32NextW(snapshot, &process))
    if (process.th32ProcessID == static_cast<DWORD>(pid)) name = Utf8(process.szExeFile);
  CloseHandle(snapshot);
  return name;
}

#else

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Disposition(int signal) {
  struct sigaction action {};
  if (sigaction(signal, nullptr, &action) != 0) return {};
  if ((action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_DFL) return "default";
  if ((action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_IGN) return "ignored";
  char text[64];
  const void* handler = (action.sa_flags & SA_SIGINFO) != 0 ? reinterpret_cast<const void*>(action.sa_sigaction)
                                                            : reinterpret_cast<const void*>(action.sa_handler);
  std::snprintf(text, sizeof text, "handled by %p", handler);
  return text;
}

// The process's open descriptors and what each refers to.
std::map<int, std::string> OpenDescriptors() {
  std::map<int, std::string> descriptors;
  if (DIR* fds = opendir("/proc/self/fd")) {
    const int own = dirfd(fds);
    while (const dirent* e = readdir(fds)) {
      if (e->d_name[0] == '.') continue;
      const int fd = std::atoi(e->d_name);
      if (fd == own) continue;
      char target[512];
      const ssize_t n = readlink((std::string("/proc/self/fd/") + e->d_name).c_str(), target, sizeof target - 1);
      descriptors[fd] = n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string("?");
    }
    closedir(fds);
  }
  return descriptors;
}

}  // namespace

ProcessState TakeProcessState() {
  ProcessState s;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* e = readdir(tasks)) {
      if (e->d_name[0] == '.') continue;
      ++s.threads;
      // Each thread's children (Linux 3.5 on, with CONFIG_PROC_CHILDREN).
      std::istringstream pids(Slurp(std::string("/proc/self/task/") + e->d_name + "/children"));
      for (long long pid; pids >> pid;) s.children.push_back(pid);
    }
    closedir(tasks);
  }
  // Read twice, and only what both readings hold counts: a runtime's own
  // short-lived descriptors (a sanitizer probes memory through a pipe it
  // opens and closes at once) are no one's to answer for.
  const std::map<int, std::string> first = OpenDescriptors();
  for (const auto& [fd, target] : OpenDescriptors()) {
    const auto was = first.find(fd);
    if (was != first.end() && was->second == target) s.descriptors[fd] = target;
  }
  char folder[4096];
  if (getcwd(folder, sizeof folder) != nullptr) s.working_folder = folder;
  const std::string status = Slurp("/proc/self/status");
  const std::size_t at = status.find("\nUmask:");
  if (at != std::string::npos) s.umask = static_cast<int>(std::strtol(status.c_str() + at + 7, nullptr, 8));
  if (const char* locale = std::setlocale(LC_ALL, nullptr)) s.locale = locale;
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal == SIGKILL || signal == SIGSTOP) continue;
    const std::string d = Disposition(signal);
    if (!d.empty()) s.signals[signal] = d;
  }
  return s;
}

std::string ProcessName(long long pid) {
  std::string name = Slurp("/proc/" + std::to_string(pid) + "/comm");
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

#endif

namespace {

// What a descriptor refers to, in words: the worker's own capture of its
// output (a memfd, which Linux lists as "/memfd:NAME (deleted)") by name.
std::string Target(const std::string& link) {
  const std::string memfd = "/memfd:qel-trace worker ";
  if (link.rfind(memfd, 0) == 0) {
    const std::string which = link.substr(memfd.size(), link.find(' ', memfd.size()) - memfd.size());
    return "qel-trace's capture of the worker's " + which;
  }
  return link;
}

}  // namespace

std::vector<std::string> ProcessChanges(const ProcessState& before, const ProcessState& after, int threads_added) {
  std::vector<std::string> out;
  const int more = after.threads - before.threads - threads_added;
  if (more > 0)
    out.push_back("the process has " + std::to_string(more) + (more == 1 ? " thread" : " threads") +
                  " more than before: the library started " + (more == 1 ? "one" : "them") + " and left " +
                  (more == 1 ? "it" : "them") + " running");
  for (const long long pid : after.children) {
    bool known = false;
    for (const long long old : before.children) known = known || old == pid;
    if (known) continue;
    const std::string name = ProcessName(pid);
    out.push_back("the library started a process that is still running (process " + std::to_string(pid) +
                  (name.empty() ? std::string() : ", \"" + name + "\"") + ")");
  }
  for (const auto& [fd, target] : before.descriptors) {
    const auto now = after.descriptors.find(fd);
    const std::string name = fd == 0   ? "stdin (descriptor 0)"
                             : fd == 1 ? "stdout (descriptor 1)"
                             : fd == 2 ? "stderr (descriptor 2)"
                                       : "descriptor " + std::to_string(fd);
    if (now == after.descriptors.end())
      out.push_back(name + " was closed (it was " + Target(target) + ")");
    else if (now->second != target)
      out.push_back(name + " now refers to " + Target(now->second) + ", not " + Target(target));
  }
  int opened = 0;
  std::string first;
  for (const auto& [fd, target] : after.descriptors)
    if (before.descriptors.count(fd) == 0 && opened++ == 0) first = std::to_string(fd) + ": " + target;
  if (opened != 0)
    out.push_back(std::to_string(opened) + (opened == 1 ? " descriptor" : " descriptors") + " left open (first " +
                  first + ")");
  // Handles opened since that stay open (Windows): every one of a file, a
  // process or a thread counts, the kinds that hold a file open against its
  // deletion, a pipe's other end waiting, or a process's or a thread's
  // object alive after it ended.  Of the other kinds only more than 64: the
  // loader, the thread pool and the runtimes open events, keys, sections and
  // pool objects on first use and keep them (the loader's parallel threads,
  // a registry key cached, a lock's event made on first contention), so a
  // library that does nothing wrong may add some on Windows (under wine the
  // release's check adds none), while one that leaks them leaks one a call
  // or a thread, which the check's hundreds of thousands of calls from many
  // threads take far past 64.
  const auto new_handles = [](const std::map<std::uint64_t, std::string>& was,
                              const std::map<std::uint64_t, std::string>& now, std::string& first_new) {
    int count = 0;
    for (const auto& [value, what] : now) {
      const auto old = was.find(value);
      if ((old != was.end() && old->second == what) || count++ != 0) continue;
      char text[32];
      std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
      first_new = text + (": " + what);
    }
    return count;
  };
  std::string first_kept;
  const int kept = new_handles(before.kept_handles, after.kept_handles, first_kept);
  if (kept != 0)
    out.push_back(std::to_string(kept) + (kept == 1 ? " handle" : " handles") +
                  " of a file, process or thread left open (first " + first_kept + ")");
  std::string first_other;
  const int others = new_handles(before.other_handles, after.other_handles, first_other);
  if (others > 64)
    out.push_back(std::to_string(others) + " handles of other kinds left open (first " + first_other + ")");
  if (after.working_folder != before.working_folder)
    out.push_back("the working folder is " + after.working_folder + ", not " + before.working_folder);
  // The umask and the signal dispositions: the process's; on Windows each
  // C runtime's, named.
  const auto runtime = [&out](const std::string& whose, int was_umask, int umask,
                              const std::map<int, std::string>& was_signals,
                              const std::map<int, std::string>& signals) {
    if (umask != was_umask) {
      char text[64];
      std::snprintf(text, sizeof text, "umask is %04o, not %04o", static_cast<unsigned>(umask),
                    static_cast<unsigned>(was_umask));
      out.push_back((whose.empty() ? "the " : whose) + text);
    }
    for (const auto& [signal, disposition] : signals) {
      const auto old = was_signals.find(signal);
      if (old == was_signals.end() || old->second == disposition) continue;
#ifdef _WIN32
      std::string name = "signal " + std::to_string(signal);
      for (const CrtSignal& s : kCrtSignals)
        if (s.number == signal) name += std::string(" (") + s.name + ")";
#else
      const char* text = strsignal(signal);
      const std::string name =
          "signal " + std::to_string(signal) + (text != nullptr ? " (" + std::string(text) + ")" : "");
#endif
      out.push_back(whose + name + " is now " + disposition + ", not " + old->second);
    }
  };
#ifdef _WIN32
  runtime("msvcrt.dll's ", before.umask, after.umask, before.signals, after.signals);
  runtime("ucrtbase.dll's ", before.ucrt_umask, after.ucrt_umask, before.ucrt_signals, after.ucrt_signals);
#else
  runtime("", before.umask, after.umask, before.signals, after.signals);
#endif
  if (after.locale != before.locale)
    out.push_back("the locale is \"" + after.locale + "\", not \"" + before.locale + "\"");
  return out;
}

}  // namespace qel::trace::host_state
