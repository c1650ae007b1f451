// Scatter libraries with one fault each, for the tests of qel-trace --check:
// every check must fail on the library made to fail it.  Each is the
// release's own call (the model's sources, compiled as the library compiles
// them) wrapped with its fault, chosen by one macro:
//   QEL_FAULT_ONE_RECORD   the outgoing direction's y one ulp off, in one
//                          record of the fixed record set (record 137, which
//                          the committed sample holds too)
//   QEL_FAULT_LABEL        parameter 1 labelled "Orientation"
//   QEL_FAULT_LABEL_NO_ZERO  parameter 1's 18 characters without their zero byte
//   QEL_FAULT_LABEL_127    parameter 127 labelled as parameter 1
//   QEL_FAULT_LABEL_MINUS_128  parameter -128 labelled as parameter 1
//   QEL_FAULT_LABEL_OTHER  parameter 2 labelled as parameter 1
//   QEL_FAULT_LABEL_BYTE_19  a zero written into byte 19 after the label
//   QEL_FAULT_LABEL_RETURN UserParamNames returns -1 for parameter 1
//   QEL_FAULT_READS_SLOT_40  as QEL_FAULT_READS_SLOT, with slot 40
//   QEL_FAULT_WRITES_SLOT_0  writes slot 0, which a call leaves untouched
//   QEL_FAULT_WRITES_SLOT_51 writes slot 51, an input a call must not change
//   QEL_FAULT_KEEPS_SLOT_12  leaves slot 12 as it was when the facet reflects
//   QEL_FAULT_WRITES_SLOT  writes slot 11, which a call leaves untouched
//   QEL_FAULT_READS_SLOT   reads slot 20, which a call never reads: a
//                          non-zero value there turns the film further
//   QEL_FAULT_MIRROR       mirrors every ray at the surface, whatever the film
//   QEL_FAULT_NONZERO      returns 1 for every call whose seed is a multiple of 97
//   QEL_FAULT_ULP_SOME     the outgoing direction's y one ulp off in every call
//                          whose seed is a multiple of 13: other bits, the same
//                          statistics (for qel-trace --compare)
//   QEL_FAULT_SHARED_STATE scatters every record in one static scratch record:
//                          right on one thread, wrong when calls overlap
// Faults that the fixed record set cannot see, in the values hosts pass:
//   QEL_FAULT_BIG_SEED     the outgoing direction's y one ulp off for
//                          whole-number seeds from 2^24 to 2^32 (a host
//                          numbering its rays meets it after 16.7 million)
//   QEL_FAULT_WHOLE_ANGLE  the same at orientations of exactly 90, 180, 270
//                          and 360 degrees
//   QEL_FAULT_EVERY_100000 every 100,000th call (counted over the process) one
//                          ulp off: results that depend on the calls before
//   QEL_FAULT_WORN_OUT     every call after the 250,000th of the process one
//                          ulp off: a library that stays wrong once worn out
//   QEL_FAULT_SLOW         right, but sixteen times slower than the release
//   QEL_FAULT_DEEP_STACK   right, but uses 700 KiB of stack a call
//   QEL_FAULT_FIRST_CALLS  a table built lazily by the first call and marked
//                          ready before it is filled: calls that overlap the
//                          first one are wrong
// Faults that harm the host and leave every result right:
//   QEL_FAULT_ROUNDING     leaves the calling thread rounding toward zero
//   QEL_FAULT_FTZ_AT_LOAD  sets flush-to-zero and denormals-are-zero on the
//                          loading thread, as a library linked with
//                          -ffast-math does
//   QEL_FAULT_THREAD       starts a thread that prints to stdout every 100 ms
//   QEL_FAULT_STDERR       writes a line to stderr on its first call
//   QEL_FAULT_CLOSES_STDOUT closes descriptor 1 on its first call
//   QEL_FAULT_CHDIR        changes the working folder on its first call
//   QEL_FAULT_LOCALE       changes the locale on its first call
//   QEL_FAULT_UMASK        sets the umask to 0 on its first call; on Windows
//                          the C runtime's to _S_IWRITE (new files read-only)
//   QEL_FAULT_SIGNAL       gives SIGPIPE back its default on its first call; on
//                          Windows has the C runtime ignore SIGINT (Ctrl-C)
//   QEL_FAULT_HANDLES      opens 8 descriptors of /dev/null on its first call
//                          and keeps them; on Windows 8 handles of the
//                          process's own executable
//   QEL_FAULT_EVENTS       creates 100 events on its first call and keeps
//                          them (Windows)
//   QEL_FAULT_UCRT_SIGNAL  has the UCRT (ucrtbase.dll) ignore SIGINT on its
//                          first call, as a Visual C++ /MD build calling
//                          signal() does (Windows)
//   QEL_FAULT_FORK         forks a child that outlives the run (POSIX); on
//                          Windows starts a process that outlives the call
//   QEL_FAULT_PTHREAD_EXIT ends its calling thread on the 1000th call (POSIX)
//   QEL_FAULT_SIGTERM      sends SIGTERM to its parent, qel-trace, on the 5000th call (POSIX)
//   QEL_FAULT_CRASH_IN_BITS crashes on record 137 of the fixed record set, which
//                          only the bits check passes
//   QEL_FAULT_HANG_AT_LOAD never finishes loading (a static initialiser that sleeps)
//   QEL_FAULT_HANG         its 100th call never returns
//   QEL_FAULT_SIGSTOP      stops its process (raise(SIGSTOP)) in its first call
//                          whose orientation is 270 and whose seed a whole
//                          number below 2^24, a record that few others match (POSIX)
//   QEL_FAULT_EXECVE       replaces its process by /bin/true (execl) in the
//                          same call as QEL_FAULT_SIGSTOP stops in (POSIX)
//   QEL_FAULT_SYSTEM       runs "true" through system() in that call (POSIX)
//   QEL_FAULT_DELETES      starts a thread that deletes every file in the
//                          output folder that qel-trace was given (which the
//                          check case names in QEL_FAULT_DELETE_DIR), again
//                          and again, with unlink (POSIX) or _wunlink (Windows)
//   QEL_FAULT_XMM6         clobbers xmm6, which a Windows x64 callee must keep
//   QEL_FAULT_LAST_ERROR   leaves the thread's last-error value set (Windows)
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "call/scatter_call.h"
#include "qel_scatter.h"
#include "random/random_stream.h"
#include "random/seed.h"
#if defined(QEL_FAULT_ONE_RECORD) || defined(QEL_FAULT_CRASH_IN_BITS)
#  include "record_set.h"
#endif
#if defined(QEL_FAULT_ROUNDING)
#  include <cfenv>
#endif
#if defined(QEL_FAULT_LAST_ERROR) || ((defined(QEL_FAULT_FORK) || defined(QEL_FAULT_HANDLES)) && defined(_WIN32)) || \
    defined(QEL_FAULT_EVENTS) || defined(QEL_FAULT_UCRT_SIGNAL)
#  include <csignal>
#  include <windows.h>
#endif
#if defined(QEL_FAULT_FTZ_AT_LOAD)
#  include <xmmintrin.h>
#endif
#include <atomic>
#include <cstdint>
#if defined(QEL_FAULT_FIRST_CALLS) || defined(QEL_FAULT_THREAD) || defined(QEL_FAULT_HANG_AT_LOAD) || \
    defined(QEL_FAULT_HANG) || defined(QEL_FAULT_DELETES)
#  include <chrono>
#  include <thread>
#endif
#if defined(QEL_FAULT_THREAD) || defined(QEL_FAULT_STDERR)
#  include <cstdio>
#endif
#if defined(QEL_FAULT_LOCALE)
#  include <clocale>
#endif
#if defined(QEL_FAULT_CLOSES_STDOUT) || defined(QEL_FAULT_CHDIR) || defined(QEL_FAULT_UMASK) || \
    defined(QEL_FAULT_SIGNAL) || defined(QEL_FAULT_FORK) || defined(QEL_FAULT_PTHREAD_EXIT) ||  \
    defined(QEL_FAULT_SIGTERM) || defined(QEL_FAULT_SIGSTOP) || defined(QEL_FAULT_EXECVE) ||    \
    defined(QEL_FAULT_DELETES) || defined(QEL_FAULT_HANDLES)
#  include <csignal>
#  ifdef _WIN32
#    include <direct.h>
#    include <io.h>
#    include <sys/stat.h>
#  else
#    include <fcntl.h>
#    include <pthread.h>
#    include <signal.h>
#    include <sys/stat.h>
#    include <unistd.h>
#  endif
#endif
#if defined(QEL_FAULT_DELETES)
#  include <cstdlib>
#  include <filesystem>
#  include <system_error>
#endif

namespace {

// The release's call, as its entry point makes it.
int ReleaseScatter(double* record) {
  qel::RandomStream words(qel::SeedFromRandomSeed(record[QelRandomSeed]));
  return qel::ScatterCall(record, words);
}

#ifdef QEL_FAULT_CRASH_IN_BITS
// Through a pointer the compiler cannot see is null, so that it keeps the write.
int* volatile nowhere = nullptr;
#endif

#if defined(QEL_FAULT_ONE_RECORD) || defined(QEL_FAULT_CRASH_IN_BITS)
// The record is known by the bits of its arriving direction's x.
const double kFaultyRecordX = qel::test::MakeRecordSet(200, 0)[137][QelRayDir];
#endif

// Whether this record's results are made wrong, from its inputs.
[[maybe_unused]] bool Faulty(const double* record) {
#if defined(QEL_FAULT_BIG_SEED)
  const double seed = record[QelRandomSeed];
  return seed == std::floor(seed) && seed >= 0x1p24 && seed < 0x1p32;
#elif defined(QEL_FAULT_WHOLE_ANGLE)
  const double angle = record[QelOrientationDeg];
  return angle == 90.0 || angle == 180.0 || angle == 270.0 || angle == 360.0;
#elif defined(QEL_FAULT_EVERY_100000)
  static std::atomic<std::uint64_t> calls{0};
  (void)record;
  return ++calls % 100000 == 0;
#elif defined(QEL_FAULT_WORN_OUT)
  static std::atomic<std::uint64_t> calls{0};
  (void)record;
  return ++calls > 250000;
#elif defined(QEL_FAULT_FIRST_CALLS)
  // The table is marked ready before it is filled; the first call fills it
  // after a while, and every call that reads it meanwhile is wrong.
  static std::atomic<bool> ready{false};
  static std::atomic<double> table{0.0};
  if (!ready.exchange(true)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    table = 1.0;
  }
  return table.load() != 1.0;
#else
  (void)record;
  return false;
#endif
}

#if defined(QEL_FAULT_DELETES)
// Deletes every file in the folder that the check case names: the output
// folder it gave qel-trace, where the user's notes.txt lies.
void DeleteFilesInOutput() {
  const char* named = std::getenv("QEL_FAULT_DELETE_DIR");
  if (named == nullptr) return;
  std::error_code e;
  for (std::filesystem::directory_iterator at(named, e), end; !e && at != end; at.increment(e)) {
    if (!at->is_regular_file(e)) continue;
#  ifdef _WIN32
    _wunlink(at->path().c_str());
#  else
    unlink(at->path().c_str());
#  endif
  }
}
#endif

// What a faulty library does to its host once, on its first call.
[[maybe_unused]] void HarmHost() {
#if defined(QEL_FAULT_ROUNDING)
  std::fesetround(FE_TOWARDZERO);  // every call, and never put back
#endif
  static std::atomic<bool> once{false};
  if (once.exchange(true)) return;
#if defined(QEL_FAULT_THREAD)
  std::thread([] {
    for (;;) {
      std::printf("qel-scatter: still here\n");
      std::fflush(stdout);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }).detach();
#elif defined(QEL_FAULT_STDERR)
  std::fprintf(stderr, "qel-scatter: debug build\n");
#elif defined(QEL_FAULT_CLOSES_STDOUT)
#  ifdef _WIN32
  _close(1);
#  else
  close(1);
#  endif
#elif defined(QEL_FAULT_CHDIR)
#  ifdef _WIN32
  (void)_chdir("C:\\");
#  else
  (void)chdir("/");
#  endif
#elif defined(QEL_FAULT_LOCALE)
#  ifdef _WIN32
  std::setlocale(LC_ALL, "German_Germany.1252");
#  else
  std::setlocale(LC_ALL, "C.UTF-8");
#  endif
#elif defined(QEL_FAULT_UMASK)
#  ifdef _WIN32
  _umask(_S_IWRITE);
#  else
  umask(0);
#  endif
#elif defined(QEL_FAULT_SIGNAL)
#  ifdef _WIN32
  std::signal(SIGINT, SIG_IGN);
#  else
  signal(SIGPIPE, SIG_DFL);
#  endif
#elif defined(QEL_FAULT_DELETES)
  std::thread([] {
    for (;;) {
      DeleteFilesInOutput();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }).detach();
#elif defined(QEL_FAULT_HANDLES)
#  ifdef _WIN32
  wchar_t self[MAX_PATH + 1] = {};
  const DWORD error = GetLastError();  // this fault alone: the last-error value as it was
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  for (int i = 0; i < 8; ++i)
    CreateFileW(self, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                FILE_ATTRIBUTE_NORMAL, nullptr);
  SetLastError(error);
#  else
  for (int i = 0; i < 8; ++i) (void)open("/dev/null", O_RDONLY);
#  endif
#elif defined(QEL_FAULT_EVENTS)
  const DWORD error = GetLastError();  // this fault alone: the last-error value as it was
  for (int i = 0; i < 100; ++i) CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetLastError(error);
#elif defined(QEL_FAULT_UCRT_SIGNAL)
  using Signal = void(__cdecl*)(int);
  using SetSignal = Signal(__cdecl*)(int, Signal);
  if (const HMODULE ucrt = LoadLibraryW(L"ucrtbase.dll"))
    if (const auto set = reinterpret_cast<SetSignal>(reinterpret_cast<void*>(GetProcAddress(ucrt, "signal"))))
      set(SIGINT, SIG_IGN);
#elif defined(QEL_FAULT_FORK)
#  ifdef _WIN32
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  wchar_t command[] = L"cmd.exe /c ping -n 60 127.0.0.1";
  if (CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                     &process)) {
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
#  else
  if (fork() == 0) {
    sleep(60);
    _exit(0);
  }
#  endif
#endif
}

#if defined(QEL_FAULT_DEEP_STACK)
// 700 KiB of scratch on the calling thread's stack, touched so that it is used.
[[gnu::noinline]] void DeepStack() {
  volatile char scratch[700 * 1024];
  for (std::size_t i = 0; i < sizeof scratch; i += 4096) scratch[i] = 1;
  scratch[sizeof scratch - 1] = 1;
}
#endif

// Breaks the Windows x64 calling convention behind the compiler's back.
[[maybe_unused]] void BreakConvention() {
#if defined(QEL_FAULT_XMM6)
  __asm__ volatile("pxor %xmm6, %xmm6");  // no clobber named: the compiler saves nothing
#elif defined(QEL_FAULT_LAST_ERROR)
  SetLastError(ERROR_INVALID_PARAMETER);
#endif
}

// The first call with an orientation of 270 and a whole-number seed below
// 2^24: a record that few others match, called on one of several threads.
[[maybe_unused]] bool FirstMarkedCall(const double* record) {
  static std::atomic<bool> seen{false};
  const double seed = record[QelRandomSeed];
  return record[QelOrientationDeg] == 270.0 && seed == std::floor(seed) && seed >= 0.0 && seed < 0x1p24 &&
         !seen.exchange(true);
}

[[maybe_unused]] void EndThread(const double* record) {
  (void)record;
#if defined(QEL_FAULT_SIGSTOP)
  if (FirstMarkedCall(record)) raise(SIGSTOP);
#elif defined(QEL_FAULT_EXECVE)
  if (FirstMarkedCall(record)) execl("/bin/true", "true", static_cast<char*>(nullptr));
#elif defined(QEL_FAULT_SYSTEM)
  if (FirstMarkedCall(record)) (void)std::system("true");
#elif defined(QEL_FAULT_HANG)
  static std::atomic<int> calls{0};
  if (++calls == 100)
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
#elif defined(QEL_FAULT_PTHREAD_EXIT)
  static std::atomic<int> calls{0};
  if (++calls == 1000) pthread_exit(nullptr);
#elif defined(QEL_FAULT_SIGTERM)
  static std::atomic<int> calls{0};
  if (++calls == 5000) kill(getppid(), SIGTERM);
#endif
}

#if defined(QEL_FAULT_HANG_AT_LOAD)
// A library that waits at load for something that never comes.
__attribute__((constructor)) void NeverLoaded() {
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}
#endif

#if defined(QEL_FAULT_FTZ_AT_LOAD)
// As crtfastmath.o does in a library linked with -ffast-math: at load, on
// the loading thread, and so on every thread it starts after.
__attribute__((constructor)) void FlushToZero() { _mm_setcsr(_mm_getcsr() | 0x8040); }
#endif

}  // namespace

extern "C" {

QEL_SCATTER_API int UserScatterDefinition(double* record) {
#if defined(QEL_FAULT_SHARED_STATE)
  static double scratch[QelRecordSlots];  // shared by every thread: the fault
  std::memcpy(scratch, record, sizeof scratch);
  const int status = ReleaseScatter(scratch);
  std::memcpy(record, scratch, sizeof scratch);
  return status;
#elif defined(QEL_FAULT_READS_SLOT) || defined(QEL_FAULT_READS_SLOT_40)
#  ifdef QEL_FAULT_READS_SLOT
  constexpr int kRead = 20;
#  else
  constexpr int kRead = 40;
#  endif
  double copy[QelRecordSlots];
  std::memcpy(copy, record, sizeof copy);
  if (record[kRead] != 0.0) copy[QelOrientationDeg] = record[QelOrientationDeg] + record[kRead];
  const int status = ReleaseScatter(copy);
  for (const int slot : {4, 5, 6, 7, 8, 9, 10, 12, 15}) record[slot] = copy[slot];
  return status;
#elif defined(QEL_FAULT_MIRROR)
  const double d[3] = {record[QelRayDir], record[QelRayDir + 1], record[QelRayDir + 2]};
  double n[3] = {record[QelSurfNormal], record[QelSurfNormal + 1], record[QelSurfNormal + 2]};
  const int status = ReleaseScatter(record);
  const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  for (double& c : n) c /= length;
  const double dn = d[0] * n[0] + d[1] * n[1] + d[2] * n[2];
  for (int i = 0; i < 3; ++i) record[QelRayDir + i] = d[i] - 2.0 * dn * n[i];
  record[QelTransmitFlag] = 0.0;
  record[QelReflectedMark] = 0.0;
  return status;
#else
#  if defined(QEL_FAULT_ONE_RECORD) || defined(QEL_FAULT_CRASH_IN_BITS)
  const bool faulty = std::memcmp(&record[QelRayDir], &kFaultyRecordX, sizeof(double)) == 0;
#  endif
#  ifdef QEL_FAULT_CRASH_IN_BITS
  if (faulty) *nowhere = 1;
#  endif
#  ifdef QEL_FAULT_NONZERO
  const bool odd = qel::SeedFromRandomSeed(record[QelRandomSeed]) % 97 == 0;
#  endif
  const bool wrong = Faulty(record);
  EndThread(record);
#  ifdef QEL_FAULT_KEEPS_SLOT_12
  const double mark = record[QelReflectedMark];
#  endif
#  ifdef QEL_FAULT_DEEP_STACK
  DeepStack();
#  endif
#  ifdef QEL_FAULT_SLOW
  double spare[QelRecordSlots];
  for (int i = 0; i < 15; ++i) {  // the same call again on a copy: the time, not the result
    std::memcpy(spare, record, sizeof spare);
    ReleaseScatter(spare);
  }
#  endif
#  ifdef QEL_FAULT_ULP_SOME
  const bool off = qel::SeedFromRandomSeed(record[QelRandomSeed]) % 13 == 0;
#  endif
  const int status = ReleaseScatter(record);
  BreakConvention();
#  ifdef QEL_FAULT_KEEPS_SLOT_12
  record[QelReflectedMark] = mark;
#  endif
  if (wrong) record[QelRayDir + 1] = std::nextafter(record[QelRayDir + 1], INFINITY);
  HarmHost();
#  ifdef QEL_FAULT_ONE_RECORD
  if (faulty) record[QelRayDir + 1] = std::nextafter(record[QelRayDir + 1], INFINITY);
#  endif
#  ifdef QEL_FAULT_WRITES_SLOT
  record[11] = 0.0;
#  endif
#  ifdef QEL_FAULT_WRITES_SLOT_0
  record[0] = 0.0;
#  endif
#  ifdef QEL_FAULT_WRITES_SLOT_51
  record[QelOrientationDeg] = std::nextafter(record[QelOrientationDeg], INFINITY);
#  endif
#  ifdef QEL_FAULT_ULP_SOME
  if (off) record[QelRayDir + 1] = std::nextafter(record[QelRayDir + 1], INFINITY);
#  endif
#  ifdef QEL_FAULT_NONZERO
  if (odd) return 1;
#  endif
  return status;
#endif
}

QEL_SCATTER_API int UserParamNames(char* buffer) {
  const auto number = static_cast<signed char>(buffer[0]);
  buffer[0] = '\0';
#if defined(QEL_FAULT_LABEL)
  if (number == 1) std::strcpy(buffer, "Orientation");
#elif defined(QEL_FAULT_LABEL_NO_ZERO)
  if (number == 1) std::memcpy(buffer, "Orientation of QEL", QelParamNameBytes - 1);
#elif defined(QEL_FAULT_LABEL_127) || defined(QEL_FAULT_LABEL_MINUS_128) || defined(QEL_FAULT_LABEL_OTHER)
#  if defined(QEL_FAULT_LABEL_127)
  constexpr int kAlso = 127;
#  elif defined(QEL_FAULT_LABEL_MINUS_128)
  constexpr int kAlso = -128;
#  else
  constexpr int kAlso = 2;
#  endif
  if (number == 1 || number == kAlso) std::memcpy(buffer, "Orientation of QEL", QelParamNameBytes);
#else
  if (number == 1) std::memcpy(buffer, "Orientation of QEL", QelParamNameBytes);
#endif
#if defined(QEL_FAULT_LABEL_BYTE_19)
  if (number == 1) buffer[19] = '\0';
#endif
#if defined(QEL_FAULT_LABEL_RETURN)
  if (number == 1) return -1;
#endif
  return 0;
}
}
