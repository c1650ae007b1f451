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
#include <string>
#include <vector>

#include "check/check.h"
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
};

struct CheckRow {
  const char* id;     // summary.json's: "bits"
  const char* title;  // the console's and the report's: "same bits as the release"
  Check (*make)(CheckContext&);
};

// The rows in the order they run: the bits first (the contract check compares
// with their results), the library file last (it follows from the others).
const std::vector<CheckRow>& CheckTable();

// Runs the rows in order, each check added to context.done and passed to
// `show` as it finishes; before each row, `stop` may end the rows.  Returns
// the row in progress when the calls ended or `stop` said so, nothing when
// every row ran.
std::optional<std::size_t> RunChecks(CheckContext& context, const std::function<void(const Check&)>& show,
                                     const std::function<bool()>& stop);

// The check of `row` that the library ended, failed: what the library did
// and the worker's details (the record in flight), their indent removed.
Check Broken(const CheckRow& row, const LibraryFailure& failure);

}  // namespace qel::trace::check
