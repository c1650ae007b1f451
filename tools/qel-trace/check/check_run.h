// qel-trace --check's checks as a table: a check is a row (its id, its title
// and the function that makes it) and the check runs the rows in order, each
// shown as it finishes.  When the calls end in a row (a signal stopped the
// run, or the library crashed or hung), the rows stop there and the row in
// progress is returned: a check that the library ended is that row, failed,
// with what the library did (Broken), and its verdict says so
// (EndedByLibrary).
//
// A new check: a row below, its function (check.h), its unit test and a
// library that fails it (tests/check/fault_library.cpp).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "check/check.h"
#include "check/host_records.h"
#include "core/trace.h"
#include "worker/scatter_worker.h"

namespace qel::trace::check {

// The folder a check writes into unless --out names one.  A check replaces
// the files that the previous check listed in its summary.json there.
inline constexpr const char* kCheckFolder = "qel-trace-check";

// What a row's function works with.
struct CheckContext {
  RecordChecks& records;
  const Scene& scene;  // the statistics' sweep
  // Traces the sweep as a plain run traces its scene and returns what it
  // traced; throws CallsEnded when the run was stopped or the library ended it.
  std::function<const Traced&()> sweep;
  std::string library_sha256;
  std::vector<Check> done;  // the checks finished, in order

  // The worker of the moment, and the library's calls in it.
  std::function<ScatterWorker&()> worker;
  LibraryCalls calls;
  // Ends the worker and starts a fresh one, whose library has made no call
  // yet; throws CallsEnded when it cannot load, ToolFailed when it cannot start.
  std::function<void()> restart;
  unsigned lanes = 2;
  HostRecordsPlan host;                          // the records a host passes (their progress and stop set)
  std::vector<std::string>* warnings = nullptr;  // the run's, for what is shown and never judged
  // When the rows stopped: how long the row in progress had run (RunChecks).
  double stopped_after_seconds = 0;
};

// The worker could not be started or set up: the tool's failure on this
// machine (what() says what failed), not the library's.
struct ToolFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct CheckRow {
  const char* id;     // summary.json's: "bits"
  const char* title;  // the console's and the report's: "same bits as the release"
  Check (*make)(CheckContext&);
};

// The rows in the order they run: the first calls first (they must be the
// library's very first), the bits before the contract (which compares with
// their results), what the library leaves behind after every call, the
// library file last (it follows from the others).
const std::vector<CheckRow>& CheckTable();

// Runs the rows in order, each check added to context.done and passed to
// `show` as it finishes, with the seconds it took; before each row, `stop`
// may end the rows.  Returns the row in progress when the calls ended or
// `stop` said so (its seconds so far in context.stopped_after_seconds),
// nothing when every row ran.
std::optional<std::size_t> RunChecks(CheckContext& context, const std::function<void(const Check&)>& show,
                                     const std::function<bool()>& stop);

// The check of `row` that the library ended after `seconds`, failed: what
// the library did and the worker's details (the record in flight), their
// indent removed.
Check Broken(const CheckRow& row, const LibraryFailure& failure, double seconds);

}  // namespace qel::trace::check
