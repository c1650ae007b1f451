// The exported entry points.
#include "boundary/scatter_call.h"
#include "qel_scatter.h"
#include "random/random_stream.h"

extern "C" QEL_SCATTER_API int UserScatterDefinition(double* record) {
  return qel::ScatterCall<qel::RandomStream>(record);
}

namespace {

// The label of parameter 1 with its terminating zero: 19 bytes.
constexpr char kOrientationLabel[] = "Orientation of QEL";
static_assert(sizeof(kOrientationLabel) == 19);

}  // namespace

extern "C" QEL_SCATTER_API int UserParamNames(char* buffer) {
  const auto number = static_cast<signed char>(buffer[0]);
  buffer[0] = '\0';
  if (number == 1) {
    for (unsigned i = 0; i < sizeof(kOrientationLabel); ++i) buffer[i] = kOrientationLabel[i];
  }
  return 0;
}
