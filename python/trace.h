// A scene of qel-trace traced in this process for the Python package's
// trace(): the tool's own options (their names, defaults and messages), its
// tracing core and its summary module, on a library called in process.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace qel::python {

using ScatterFn = int (*)(double*);
using ParamNamesFn = int (*)(char*);

struct TraceRequest {
  std::vector<std::string> arguments;  // qel-trace's scene options, as on its command line (no program name)
  std::string library_path;            // the library's file, for the manifest
  ParamNamesFn param_names = nullptr;  // its UserParamNames, for the label of parameter 1
  std::string started_utc;             // when the run started, ISO 8601
};

// Traces the scene with `scatter` and returns the text of summary.json for
// it, the label of parameter 1 and the warnings about it and about the rays
// as the tool gives them.  A bad option throws std::invalid_argument with qel-trace's message.
// `interrupted` is asked a few hundred times a second on the calling thread;
// once it returns true the trace stops at the next chunk, and the summary
// holds the angles finished, marked "interrupted" as the tool marks them.
std::string TraceScene(ScatterFn scatter, const TraceRequest& request, const std::function<bool()>& interrupted);

}  // namespace qel::python
