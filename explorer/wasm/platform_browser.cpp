// The part of qel-trace's platform layer that its tracing core calls, for the
// explorer's WebAssembly module.  A page has no signals and no stderr to
// report a crash on, and the module is single-threaded: the in-flight record
// is kept, as the core expects, and the crash context and the fault stack are
// not needed.
#include "platform.h"

namespace qel::trace::platform {

InFlight& CurrentRecord() {
  static InFlight record;
  return record;
}

void SetCrashAngle(const std::string&) {}

void PrepareThreadForFaults() {}

}  // namespace qel::trace::platform
