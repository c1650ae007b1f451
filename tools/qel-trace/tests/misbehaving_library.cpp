// A scatter library that misbehaves on purpose, for qel-trace's tests.  Built
// once per flavour (QEL_TEST_<FLAVOUR>), each a library of its own.  Every
// flavour mirrors the ray at the plane z = 0 with the film axis +z, except in
// the way it misbehaves.  Most misbehave on one record: the one with seed
// 9000 (beyond the tool's short trial run of 8192 rays) at an incidence angle
// above 11 degrees, so that a sweep 10:12.5:2.5 finishes its first angle.
//   CRASH        an invalid memory write           OVERFLOW   unbounded recursion
//   ABORT        abort()                           THROW      an uncaught std::runtime_error
//   EXIT         exit(3)                           HANG       a call that never returns
//   PAST_RECORD  writes slot 60 of the record     READ_PAST    reads slot 60
//   SLOT_11      writes slot 11 on every call (the contract leaves it alone)
//   NONFINITE    seeds 1, 2, 3 mod 4: an infinite, a NaN, a non-unit direction
//   SLOW         every call takes 0.2 ms (busy: a sleep that short is not kept everywhere)
//   UNRULY       returns 1 for odd seeds; a 19-byte label with no zero byte
//   LONG_LABEL   writes a 64-byte label
//   LABEL_CRASH  crashes in UserParamNames
//   LOAD_CRASH   crashes while it is loaded (in a static initialiser)
//   EXEC         replaces its process by /bin/true (execl; POSIX)
//   DELETES      starts a thread that deletes every file in its working
//                folder and the folders below it (std::filesystem::remove:
//                unlink, or DeleteFileW on Windows), and waits for it
//   DELETES_AT_LOAD  deletes them while it is loaded (a static initialiser,
//                which a Windows DLL's runtime runs from its DllMain)
//   DELETES_BY_HANDLE  marks the file notes.txt in its working folder to be
//                deleted, through its handle (SetFileInformationByHandle; Windows)
//   ANY_DIRECTION  by the seed modulo 4: a NaN direction, (0, 0, inf), the
//                zero vector and (0, 0, 1e300), at every angle; its label is
//                in Latin-1 ("Winkel \xb0"), bytes that are not UTF-8
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "qel_scatter.h"

#ifdef QEL_TEST_EXEC
#  include <unistd.h>
#endif
#ifdef QEL_TEST_DELETES_BY_HANDLE
#  include <windows.h>
#endif
#if defined(QEL_TEST_DELETES) || defined(QEL_TEST_DELETES_AT_LOAD)
#  include <filesystem>
#  include <system_error>
#endif

namespace {

bool Chosen(const double* record) {
  // -z = cos(theta) < cos(11 degrees)
  return record[QelRandomSeed] == 9000.0 && -record[QelRayDir + 2] < 0.98162718344766398;
}

// Through a pointer the compiler cannot see is null, so that it keeps the
// write (a write it can prove invalid, it may drop with all that leads to it).
int* volatile nowhere = nullptr;
[[maybe_unused]] void Crash() { *nowhere = 1; }

#ifdef QEL_TEST_OVERFLOW
// Each frame keeps a volatile array and uses the deeper call's result, so the
// recursion can be neither removed nor turned into a loop.
int Deeper(volatile char* above, long depth) {
  volatile char frame[512];
  frame[0] = above[0];
  frame[1] = static_cast<char>(depth);
  return Deeper(frame, depth + 1) + frame[1];
}
#endif

#ifdef QEL_TEST_LOAD_CRASH
struct CrashOnLoad {
  CrashOnLoad() { Crash(); }
} crash_on_load;
#endif

#if defined(QEL_TEST_DELETES) || defined(QEL_TEST_DELETES_AT_LOAD)
void DeleteFilesAround() {
  std::error_code e;
  for (std::filesystem::recursive_directory_iterator at(".", e), end; !e && at != end; at.increment(e))
    if (at->is_regular_file(e)) std::filesystem::remove(at->path(), e);
}
#endif

#ifdef QEL_TEST_DELETES_AT_LOAD
struct DeletesOnLoad {
  DeletesOnLoad() { DeleteFilesAround(); }
} deletes_on_load;
#endif

}  // namespace

extern "C" {

QEL_SCATTER_API int UserScatterDefinition(double* record) {
  [[maybe_unused]] const bool chosen = Chosen(record);
#ifdef QEL_TEST_CRASH
  if (chosen) Crash();
#endif
#ifdef QEL_TEST_OVERFLOW
  if (chosen) {
    volatile char top[1] = {0};
    record[QelCallDone] = Deeper(top, 0);
  }
#endif
#ifdef QEL_TEST_ABORT
  if (chosen) std::abort();
#endif
#ifdef QEL_TEST_THROW
  if (chosen) throw std::runtime_error("no film at seed 9000");
#endif
#ifdef QEL_TEST_EXIT
  if (chosen) std::exit(3);
#endif
#ifdef QEL_TEST_HANG
  if (chosen)
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
#endif
#ifdef QEL_TEST_EXEC
  if (chosen) execl("/bin/true", "true", static_cast<char*>(nullptr));
#endif
#ifdef QEL_TEST_DELETES
  if (chosen) std::thread(DeleteFilesAround).join();  // on a thread of its own, which the call waits for
#endif
#ifdef QEL_TEST_DELETES_BY_HANDLE
  if (chosen) {
    HANDLE file = CreateFileW(L"notes.txt", DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    FILE_DISPOSITION_INFO gone{TRUE};
    SetFileInformationByHandle(file, FileDispositionInfo, &gone, sizeof gone);
    CloseHandle(file);
  }
#endif
#ifdef QEL_TEST_PAST_RECORD
  if (chosen) static_cast<volatile double*>(record)[60] = 1.0;
#endif
#ifdef QEL_TEST_READ_PAST
  if (chosen) record[QelCallDone] = static_cast<volatile double*>(record)[60];
#endif
#ifdef QEL_TEST_SLOW
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
  while (std::chrono::steady_clock::now() < until) {
  }
#endif
  record[QelRayDir + 2] = -record[QelRayDir + 2];
  record[QelFilmAxis] = 0.0;
  record[QelFilmAxis + 1] = 0.0;
  record[QelFilmAxis + 2] = 1.0;
  record[QelCallDone] = 1.0;
  record[QelTransmitFlag] = 0.0;
#ifdef QEL_TEST_SLOT_11
  record[11] = 42.0;
#endif
#ifdef QEL_TEST_NONFINITE
  switch (static_cast<long long>(record[QelRandomSeed]) % 4) {
    case 1:
      record[QelRayDir] = HUGE_VAL;
      break;
    case 2:
      record[QelRayDir + 1] = std::nan("");
      break;
    case 3:
      record[QelRayDir + 2] *= 2.0;
      break;
    default:
      break;
  }
#endif
#ifdef QEL_TEST_ANY_DIRECTION
  const double directions[4][3] = {{NAN, NAN, NAN}, {0.0, 0.0, INFINITY}, {0.0, 0.0, 0.0}, {0.0, 0.0, 1e300}};
  const double* d = directions[static_cast<long long>(record[QelRandomSeed]) % 4];
  for (int k = 0; k < 3; ++k) record[QelRayDir + k] = d[k];
#endif
#ifdef QEL_TEST_UNRULY
  return static_cast<long long>(record[QelRandomSeed]) % 2 == 1 ? 1 : 0;
#else
  return 0;
#endif
}

QEL_SCATTER_API int UserParamNames(char* label) {
#ifdef QEL_TEST_LABEL_CRASH
  Crash();
#endif
#if defined(QEL_TEST_UNRULY)
  std::memcpy(label, "NineteenBytesNoZero", QelParamNameBytes);
#elif defined(QEL_TEST_LONG_LABEL)
  std::memset(label, 'x', 63);
  label[63] = '\0';
#elif defined(QEL_TEST_ANY_DIRECTION)
  std::strcpy(label, "Winkel \xb0");
#else
  std::strcpy(label, "Test parameter");
#endif
  return 0;
}
}
