// The exported entry points.
#include "boundary/fp_settings.h"
#include "call/scatter_call.h"
#include "qel_scatter.h"
#include "random/random_stream.h"
#include "random/seed.h"

// QEL_FP_SWITCH=0 builds the call without its floating-point switch
// (boundary/fp_settings.h), as it was before it: the benchmark's yardstick for
// the switch's cost, and the probe on which the disassembly check must fire.
#ifndef QEL_FP_SWITCH
#  define QEL_FP_SWITCH 1
#endif

extern "C" QEL_SCATTER_API int UserScatterDefinition(double* record) {
#if QEL_FP_SWITCH
  // Every load of the record, and so all of the model's arithmetic, comes
  // after the model's settings are set; every store before the caller's are
  // loaded back.
  const qel::CallerFpSettings caller = qel::EnterModelFpSettings(record);
#endif
  qel::RandomStream words(qel::SeedFromRandomSeed(record[QelRandomSeed]));
  const int status = qel::ScatterCall(record, words);
#if QEL_FP_SWITCH
  qel::LeaveModelFpSettings(caller, record);
#endif
  return status;
}

namespace {

// The label of parameter 1 with its terminating zero: 19 bytes.
constexpr char kOrientationLabel[] = "Orientation of QEL";
// A longer label would overrun the buffer size promised to hosts.
static_assert(sizeof(kOrientationLabel) == QelParamNameBytes);

}  // namespace

// Byte copies only: no floating-point setting is read or changed.
extern "C" QEL_SCATTER_API int UserParamNames(char* buffer) {
  // Read before byte 0 is cleared, since that byte is both input and output.
  const auto number = static_cast<signed char>(buffer[0]);
  buffer[0] = '\0';
  if (number == 1) {
    for (unsigned i = 0; i < sizeof(kOrientationLabel); ++i) buffer[i] = kOrientationLabel[i];
  }
  return 0;
}
