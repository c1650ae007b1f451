// The crash report: the record each thread has in flight, and the text the
// fault handler writes.  Shared by every platform; the handlers themselves
// live in platform_*.cpp.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform.h"
#include "qel_scatter.h"

namespace qel::trace::platform {

namespace {

// One per thread, so a fault handler running on the faulting thread finds that thread's own
// record. A null model means nothing is in flight, and then no slot is read.
thread_local InFlight current_record;

// The crash context, written before tracing starts and read by the handler.
char library_text[4096];
// Static storage starts zeroed, so until SetCrashAngle runs the first byte is 0, which
// FormatCrashReport tests for.
char angle_text[64];

// Cuts `text` to size - 1 bytes and always terminates it. `size` must be at least 1, since 0 - 1
// would wrap to a huge length.
void CopyText(char* target, std::size_t size, const std::string& text) {
  const std::size_t n = std::min(size - 1, text.size());
  std::memcpy(target, text.data(), n);
  target[n] = '\0';
}

// Formatting for the fault handler, which may call only async-signal-safe
// functions: everything goes into one static buffer, with no allocation and
// no library call but memcpy.
char report[16384];
// Bytes used in `report`. Put and PutUnsigned both stop at the buffer's end, so an overlong report
// is cut short rather than written past it.
std::size_t report_size = 0;

void Put(const char* text) {
  while (*text != '\0' && report_size < sizeof report) report[report_size++] = *text++;
}

// Digits come out lowest first and are then copied in reverse. The do-while makes 0 print as "0",
// and 24 places hold the 20 digits of the largest 64-bit value.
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
  // Subnormals have no implied leading 1.
  Put(exponent == 0 ? "0x0" : "0x1");
  char hex[15];
  hex[0] = '.';
  // The 52 fraction bits are 13 hex digits, taken from the top four bits down.
  for (int i = 0; i < 13; ++i) hex[i + 1] = "0123456789abcdef"[(fraction >> (48 - 4 * i)) & 0xF];
  int digits = 13;
  while (digits > 0 && hex[digits] == '0') --digits;
  // Trailing zeros go, and the point with them when no digit is left: 1.5 has the fraction
  // 8000000000000 and gives "0x1.8p+0", while 1.0 gives "0x1p+0".
  hex[digits == 0 ? 0 : digits + 1] = '\0';
  Put(hex);
  // Subnormals share the exponent of the smallest normal number, -1022, instead of following the
  // bias of 1023.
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
  // The range test must come first, because converting a double too large for the integer type is
  // undefined. Zero ends here too, so the scaling loops below never see it.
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
  // Nine digits as one integer, rounded to nearest. 0.25 was scaled to 2.5 with exponent -1,
  // becomes 250000000 and prints as "2.5e-1".
  std::uint64_t digits = static_cast<std::uint64_t>(x * 1e8 + 0.5);
  // Rounding can carry into a tenth digit: 9.999999999 becomes 1000000000, which is cut back to
  // nine digits with the exponent raised, giving "1e1".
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
  int end = 10;
  while (end > 2 && text[end - 1] == '0') --end;
  // When every decimal was zero, the terminator lands on the point itself, so "2." is never
  // printed.
  text[end == 2 ? 1 : end] = '\0';
  Put(text);
  if (exponent == 0) return;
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

// `used` claims a slot for one registration; `ready` says its path is complete and may be read.
// The path is a fixed array, so reading it needs no allocation.
struct TemporarySlot {
  std::atomic<bool> used{false};
  std::atomic<bool> ready{false};
  char path[4096];
};
TemporarySlot temporaries[kMaxTemporaries];

}  // namespace

// Returns the slot to pass to UnregisterTemporary, or -1 when the path does not fit or every slot
// is taken. The other two functions accept -1 and do nothing with it.
int RegisterTemporary(const std::filesystem::path& file) {
  const std::string native = PathText(file);
  if (native.size() >= sizeof temporaries[0].path) return -1;
  for (int i = 0; i < kMaxTemporaries; ++i) {
    // Reset for each slot, because a failed exchange overwrites `expected` with true.
    bool expected = false;
    if (!temporaries[i].used.compare_exchange_strong(expected, true)) continue;
    CopyText(temporaries[i].path, sizeof temporaries[i].path, native);
    // Release pairs with the acquire in RegisteredTemporary: whoever sees `ready` also sees the
    // whole path.
    temporaries[i].ready.store(true, std::memory_order_release);
    return i;
  }
  return -1;
}

void UnregisterTemporary(int slot) {
  if (slot < 0 || slot >= kMaxTemporaries) return;
  // `ready` has to fall before `used`. In the other order a new registration could claim the slot
  // and rewrite the path while readers still took it for complete.
  temporaries[slot].ready.store(false, std::memory_order_release);
  temporaries[slot].used.store(false, std::memory_order_release);
}

// The pointer leads into the slot itself, so its text lasts only until the slot is unregistered
// and claimed again.
const char* RegisteredTemporary(int slot) {
  if (slot < 0 || slot >= kMaxTemporaries || !temporaries[slot].ready.load(std::memory_order_acquire)) return nullptr;
  return temporaries[slot].path;
}

InFlight& CurrentRecord() { return current_record; }

void SetCrashContext(const std::string& library_path) { CopyText(library_text, sizeof library_text, library_path); }

void SetCrashAngle(const std::string& polar_deg) { CopyText(angle_text, sizeof angle_text, polar_deg); }

// Points `*text` at the static buffer and returns its length. The text has no terminating NUL, so
// callers must use the length, and the next call overwrites it.
std::size_t FormatCrashReport(const char* what, const char** text) {
  report_size = 0;
  Put("\nqel-trace: the scatter library crashed (");
  Put(what);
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
    // Mode and seed come from the record's own fields, the other slots from the model array.
    PutSlot("mode", QelTransmitFlag, f.mode);
    PutSlot("seed", QelRandomSeed, f.seed);
    PutSlot("orientation (deg)", QelOrientationDeg, m[QelOrientationDeg]);
  }
  Put("qel-trace: no output was written (temporary files removed); exit status 4\n");
  *text = report;
  return report_size;
}

}  // namespace qel::trace::platform
