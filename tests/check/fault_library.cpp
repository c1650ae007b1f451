// Scatter libraries with one fault each, for the tests of qel-trace --check:
// every check must fail on the library made to fail it.  Each is the
// release's own call (the model's sources, compiled as the library compiles
// them) wrapped with its fault, chosen by one macro:
//   QEL_FAULT_ONE_RECORD   the outgoing direction's y one ulp off, in one
//                          record of the fixed record set (record 137, which
//                          the committed sample holds too)
//   QEL_FAULT_LABEL        parameter 1 labelled "Orientation"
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
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "call/scatter_call.h"
#include "qel_scatter.h"
#include "random/random_stream.h"
#include "random/seed.h"
#ifdef QEL_FAULT_ONE_RECORD
#  include "record_set.h"
#endif

namespace {

// The release's call, as its entry point makes it.
int ReleaseScatter(double* record) {
  qel::RandomStream words(qel::SeedFromRandomSeed(record[QelRandomSeed]));
  return qel::ScatterCall(record, words);
}

#ifdef QEL_FAULT_ONE_RECORD
// The record is known by the bits of its arriving direction's x.
const double kFaultyRecordX = qel::test::MakeRecordSet(200, 0)[137][QelRayDir];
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
#elif defined(QEL_FAULT_READS_SLOT)
  double copy[QelRecordSlots];
  std::memcpy(copy, record, sizeof copy);
  if (record[20] != 0.0) copy[QelOrientationDeg] = record[QelOrientationDeg] + record[20];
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
#  ifdef QEL_FAULT_ONE_RECORD
  const bool faulty = std::memcmp(&record[QelRayDir], &kFaultyRecordX, sizeof(double)) == 0;
#  endif
#  ifdef QEL_FAULT_NONZERO
  const bool odd = qel::SeedFromRandomSeed(record[QelRandomSeed]) % 97 == 0;
#  endif
#  ifdef QEL_FAULT_ULP_SOME
  const bool off = qel::SeedFromRandomSeed(record[QelRandomSeed]) % 13 == 0;
#  endif
  const int status = ReleaseScatter(record);
#  ifdef QEL_FAULT_ONE_RECORD
  if (faulty) record[QelRayDir + 1] = std::nextafter(record[QelRayDir + 1], INFINITY);
#  endif
#  ifdef QEL_FAULT_WRITES_SLOT
  record[11] = 0.0;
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
#ifdef QEL_FAULT_LABEL
  if (number == 1) std::strcpy(buffer, "Orientation");
#else
  if (number == 1) std::memcpy(buffer, "Orientation of QEL", QelParamNameBytes);
#endif
  return 0;
}
}
