// A scatter library that misbehaves on purpose, for qel-trace's tests.  Built
// in several flavours:
//   QEL_TEST_CRASH      crashes (an invalid memory write) on the record whose
//                       seed is 9000, and mirrors every other ray at +z;
//   QEL_TEST_OVERFLOW   the same, but overflows its stack by unbounded
//                       recursion on that record;
//   QEL_TEST_UNRULY     returns 1 for rays with an odd seed and writes a label
//                       of 19 bytes with no zero byte;
//   QEL_TEST_NONFINITE  returns, by the seed modulo 4, a NaN direction,
//                       (0, 0, inf), the zero vector and (0, 0, 1e300).
#include <cmath>
#include <cstring>

#include "qel_scatter.h"

#ifdef QEL_TEST_OVERFLOW
namespace {
// Each frame keeps a volatile array and uses the deeper call's result, so the
// recursion can be neither removed nor turned into a loop.
int Deeper(volatile char* above, long depth) {
  volatile char frame[512];
  frame[0] = above[0];
  frame[1] = static_cast<char>(depth);
  return Deeper(frame, depth + 1) + frame[1];
}
}  // namespace
#endif

extern "C" {

QEL_SCATTER_API int UserScatterDefinition(double* record) {
#ifdef QEL_TEST_CRASH
  if (record[QelRandomSeed] == 9000.0) {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
  }
#endif
#ifdef QEL_TEST_OVERFLOW
  if (record[QelRandomSeed] == 9000.0) {
    volatile char top[1] = {0};
    record[QelCallDone] = Deeper(top, 0);
  }
#endif
  // A plain mirror at the plane z = 0, with the film axis +z.
  record[QelRayDir + 2] = -record[QelRayDir + 2];
  record[QelFilmAxis] = 0.0;
  record[QelFilmAxis + 1] = 0.0;
  record[QelFilmAxis + 2] = 1.0;
  record[QelCallDone] = 1.0;
  record[QelTransmitFlag] = 0.0;
#ifdef QEL_TEST_NONFINITE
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
#ifdef QEL_TEST_UNRULY
  std::memcpy(label, "NineteenBytesNoZero", QelParamNameBytes);
#else
  std::strcpy(label, "Test parameter");
#endif
  return 0;
}
}
