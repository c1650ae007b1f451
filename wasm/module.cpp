// The WebAssembly module's own entry: many records scattered in one call, so
// that a page scatters thousands of rays without a JavaScript-to-wasm call per
// ray.  The two entry points of the library, UserScatterDefinition and
// UserParamNames, are exported beside it unchanged.
#include <emscripten/emscripten.h>

#include "qel_scatter.h"

// Scatters `count` records that lie back to back in module memory, each
// QelRecordSlots doubles long, in place and in order.  Returns 0, like the
// library's entry points.
extern "C" EMSCRIPTEN_KEEPALIVE int QelScatterBatch(double* records, int count) {
  for (int i = 0; i < count; ++i) UserScatterDefinition(records + static_cast<long>(i) * QelRecordSlots);
  return 0;
}
