/*
 * Both functions keep no state between calls: the scatter call builds a new random stream from the
 * record's seed slot each time.
 */
#include "worker/builtin_release.h"

#include <cstring>

#include "call/scatter_call.h"
#include "qel_scatter.h"
#include "random/random_stream.h"
#include "random/seed.h"

namespace qel::trace {

// As the library's entry points make the call.
int BuiltinScatter(double* record) {
  qel::RandomStream words(qel::SeedFromRandomSeed(record[QelRandomSeed]));
  return qel::ScatterCall(record, words);
}

int BuiltinParamNames(char* buffer) {
  static constexpr char kLabel[] = "Orientation of QEL";
  static_assert(sizeof kLabel == QelParamNameBytes);
  // Read before the terminator overwrites the same byte; a number other than 1 leaves the buffer
  // an empty string.
  const auto number = static_cast<signed char>(buffer[0]);
  buffer[0] = '\0';
  if (number == 1) std::memcpy(buffer, kLabel, sizeof kLabel);
  return 0;
}

}  // namespace qel::trace
