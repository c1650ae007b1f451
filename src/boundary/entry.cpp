// The exported entry points.
#include "call/scatter_call.h"
#include "qel_scatter.h"
#include "random/random_stream.h"
#include "random/seed.h"

// Builds a fresh stream from slot 16 on each call and lends it to ScatterCall by reference.
extern "C" QEL_SCATTER_API int UserScatterDefinition(double* record) {
  qel::RandomStream words(qel::SeedFromRandomSeed(record[QelRandomSeed]));
  return qel::ScatterCall(record, words);
}

namespace {

// The label of parameter 1 with its terminating zero: 19 bytes.
constexpr char kOrientationLabel[] = "Orientation of QEL";
// A longer label would overrun the buffer size promised to hosts.
static_assert(sizeof(kOrientationLabel) == QelParamNameBytes);

}  // namespace

extern "C" QEL_SCATTER_API int UserParamNames(char* buffer) {
  // Read before byte 0 is cleared, since that byte is both input and output.
  const auto number = static_cast<signed char>(buffer[0]);
  buffer[0] = '\0';
  if (number == 1) {
    for (unsigned i = 0; i < sizeof(kOrientationLabel); ++i) buffer[i] = kOrientationLabel[i];
  }
  return 0;
}
