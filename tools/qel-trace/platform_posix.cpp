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

std::FILE* OpenForWriting(const fs::path& path) { return std::fopen(path.c_str(), "wb"); }

}  // namespace qel::trace::platform

// --- Interrupts and faults ----------------------------------------------------
#include <signal.h>

#include <array>
#include <cstring>

#include "qel_scatter.h"

namespace qel::trace::platform {

namespace {

volatile sig_atomic_t interrupt_signal = 0;

void OnInterrupt(int signal) { interrupt_signal = signal; }

thread_local InFlight current_record;

// The crash context, written before tracing starts and read by the handler.
char library_text[4096];
char angle_text[64];

void CopyText(char* target, std::size_t size, const std::string& text) {
  const std::size_t n = std::min(size - 1, text.size());
  std::memcpy(target, text.data(), n);
  target[n] = '\0';
}

// Formatting for the fault handler, which may call only async-signal-safe
// functions: everything goes into one static buffer, written with write(2).
char report[16384];
std::size_t report_size = 0;

void Put(const char* text) {
  while (*text != '\0' && report_size < sizeof report) report[report_size++] = *text++;
}

void PutUnsigned(std::uint64_t value) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0 && report_size < sizeof report) report[report_size++] = digits[--n];
}

// A double exactly, in C's hexadecimal form (as printf's %a writes it), which
// strtod and every C99 or C++17 reader turn back into the same bits.
void PutHexDouble(double x) {
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  if (bits >> 63) Put("-");
  const int exponent = static_cast<int>((bits >> 52) & 0x7FF);
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  if (exponent == 0x7FF) {
    Put(fraction != 0 ? "nan" : "inf");
    return;
  }
  if (exponent == 0 && fraction == 0) {
    Put("0x0p+0");
    return;
  }
  Put(exponent == 0 ? "0x0." : "0x1.");
  char hex[14];
  for (int i = 0; i < 13; ++i) hex[i] = "0123456789abcdef"[(fraction >> (48 - 4 * i)) & 0xF];
  int digits = 13;
  while (digits > 1 && hex[digits - 1] == '0') --digits;
  hex[digits] = '\0';
  Put(hex);
  const int e = exponent == 0 ? -1022 : exponent - 1023;
  Put(e < 0 ? "p-" : "p+");
  PutUnsigned(static_cast<std::uint64_t>(e < 0 ? -e : e));
}

// A double to about 9 significant digits, for reading; PutHexDouble follows it
// with the exact value.  Integers below 2^53 are written exactly.
void PutApproximate(double x) {
  if (x != x) return Put("nan");
  if (x < 0.0) {
    Put("-");
    x = -x;
  }
  if (x > 1.7e308) return Put("inf");
  if (x < 0x1p53 && static_cast<double>(static_cast<std::uint64_t>(x)) == x) {
    PutUnsigned(static_cast<std::uint64_t>(x));
    return;
  }
  int exponent = 0;
  while (x >= 10.0) {
    x /= 10.0;
    ++exponent;
  }
  while (x < 1.0 && exponent > -330) {
    x *= 10.0;
    --exponent;
  }
  std::uint64_t digits = static_cast<std::uint64_t>(x * 1e8 + 0.5);
  if (digits >= 1000000000u) {
    digits /= 10;
    ++exponent;
  }
  char text[12];  // d.dddddddd
  for (int i = 9; i >= 2; --i) {
    text[i] = static_cast<char>('0' + digits % 10);
    digits /= 10;
  }
  text[0] = static_cast<char>('0' + digits);
  text[1] = '.';
  text[10] = '\0';
  Put(text);
  Put("e");
  if (exponent < 0) Put("-");
  PutUnsigned(static_cast<std::uint64_t>(exponent < 0 ? -exponent : exponent));
}

void PutSlot(const char* name, int slot, double value) {
  Put("  slot ");
  PutUnsigned(static_cast<std::uint64_t>(slot));
  Put(" ");
  Put(name);
  Put(" = ");
  PutApproximate(value);
  Put(" (");
  PutHexDouble(value);
  Put(")\n");
}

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
  report_size = 0;
  Put("\nqel-trace: the scatter library crashed (");
  Put(SignalName(signal));
  Put(")\n  library: ");
  Put(library_text);
  Put("\n  incidence angle: ");
  Put(angle_text[0] != '\0' ? angle_text : "(not tracing)");
  Put(" degrees\n");
  const InFlight& f = current_record;
  if (f.model == nullptr) {
    Put("  no record was in flight on the faulting thread\n");
  } else {
    Put("  record in flight: ray ");
    PutUnsigned(f.ray);
    Put(" of that angle, seed ");
    PutApproximate(f.seed);
    Put("; its input slots (all others 0):\n");
    const double* m = f.model;
    PutSlot("ray direction x", QelRayDir, m[QelRayDir]);
    PutSlot("ray direction y", QelRayDir + 1, m[QelRayDir + 1]);
    PutSlot("ray direction z", QelRayDir + 2, m[QelRayDir + 2]);
    PutSlot("surface normal x", QelSurfNormal, m[QelSurfNormal]);
    PutSlot("surface normal y", QelSurfNormal + 1, m[QelSurfNormal + 1]);
    PutSlot("surface normal z", QelSurfNormal + 2, m[QelSurfNormal + 2]);
    PutSlot("index entered", QelIndexTransmitted, m[QelIndexTransmitted]);
    PutSlot("index arrived from", QelIndexIncident, m[QelIndexIncident]);
    PutSlot("mode", QelTransmitFlag, f.mode);
    PutSlot("seed", QelRandomSeed, f.seed);
    PutSlot("orientation (deg)", QelOrientationDeg, m[QelOrientationDeg]);
  }
  Put("qel-trace: no output was written; exit status 4\n");
  for (std::size_t done = 0; done < report_size;) {
    const ssize_t n = ::write(STDERR_FILENO, report + done, report_size - done);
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

InFlight& CurrentRecord() { return current_record; }

void SetCrashContext(const std::string& library_path) { CopyText(library_text, sizeof library_text, library_path); }

void SetCrashAngle(const std::string& polar_deg) { CopyText(angle_text, sizeof angle_text, polar_deg); }

void InstallFaultHandler() {
  // The handler runs on its own stack, so that a fault from a stack overflow
  // in the library is reported too (for the main thread).
  static std::array<char, 1 << 16> stack;
  stack_t alternate{};
  alternate.ss_sp = stack.data();
  alternate.ss_size = stack.size();
  sigaltstack(&alternate, nullptr);
  struct sigaction action {};
  action.sa_handler = OnFault;
  action.sa_flags = SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) sigaction(signal, &action, nullptr);
}

}  // namespace qel::trace::platform
