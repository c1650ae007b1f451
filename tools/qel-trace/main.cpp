// qel-trace: traces many rays through a scatter library, as a host does, and
// shows where they go; with --check, judges whether the library behaves as
// the release does.  See --help and the README's "qel-trace" section; the run
// itself is run.h.
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <system_error>

#include "compare.h"
#include "run.h"
#include "worker/scatter_worker.h"
#include "worker/worker_protocol.h"

int main(int argc, char** argv) {
  // The same executable is the worker that calls the library.
  if (argc == 3 && std::strcmp(argv[1], qel::trace::worker::kWorkerFlag) == 0) qel::trace::RunScatterWorker(argc, argv);
  try {
    if (qel::trace::WantsCompare(argc, argv)) return qel::trace::Compare(argc, argv);
    return qel::trace::Run(argc, argv);
  } catch (const std::bad_alloc&) {
    // The tool's own memory, not the library's (which runs in the worker).
    std::fprintf(stderr, "qel-trace: %s\n", qel::trace::ToolFailureMessage("qel-trace ran out of memory", 0).c_str());
    return qel::trace::ExitStatus(qel::trace::Ending::kBadInput);
  } catch (const std::system_error& e) {
    // A thread or another resource of the tool's own that the system refused.
    std::fprintf(stderr, "qel-trace: %s\n", qel::trace::ToolFailureMessage(e.what(), 0).c_str());
    return qel::trace::ExitStatus(qel::trace::Ending::kBadInput);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qel-trace: %s\n", e.what());
    return qel::trace::ExitStatus(qel::trace::Ending::kInternalError);
  }
}
