// The release's two entry points compiled into qel-trace: the same sources
// (src/) under the same floating-point contract as the library.  The check
// judges libraries against them, and the worker can call them in place of
// the library's, so that the release's speed is measured as the library's is.
#pragma once

namespace qel::trace {

int BuiltinScatter(double* record);
int BuiltinParamNames(char* buffer);

}  // namespace qel::trace
