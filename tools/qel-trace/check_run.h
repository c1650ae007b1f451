// qel-trace --check as a run of the tool: the checks of check.h in order, one
// line each on stdout as it finishes, the statistics' sweep traced as a plain
// run traces its scene, report.html and summary.json with the verdict first,
// and the verdict as the last line of stdout.
//
// Exit status: 0 PASS, 1 FAIL; 2 for bad options, a library that does not
// load or a file that cannot be written; 4 when the library crashes or hangs
// (a FAIL verdict still, its files written unless it failed while loading);
// 130 and 143 when interrupted (nothing is written then).
#pragma once

#include <CLI/CLI.hpp>

#include <chrono>

#include "options.h"
#include "core/summary.h"

namespace qel::trace {

// The folder a check writes into unless --out names one.  A check replaces
// the files that the previous check listed in its summary.json there.
inline constexpr const char* kCheckFolder = "qel-trace-check";

// `app` has parsed the command line into `o`, with o.check set; `run` holds
// the start time and the command line.
int RunCheck(const CLI::App& app, Options o, RunInfo run, std::chrono::steady_clock::time_point started);

}  // namespace qel::trace
