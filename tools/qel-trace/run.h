// One run of qel-trace, a plain run or a check, on one skeleton:
//
//   1. the command line and what the run will do: the scene of a plain run, or
//      the check's own sweep;
//   2. the worker process started and the library loaded in it, the library
//      named (path, size, SHA-256);
//   3. the output folder prepared: created, locked for this run (a second run
//      into it, plain or check, is refused while this one lasts), the
//      temporaries of a run that was killed removed, the previous run's files
//      removed as --overwrite says;
//   4. the scene traced, or the checks run (check/check_run.h);
//   5. the files written, summary.json and report.html by one writer;
//   6. the console's last lines and the exit status of the way it ended.
#pragma once

#include <string>
#include <vector>

namespace qel::trace {

// The ways a run ends, each with its exit status (ExitStatus).
enum class Ending {
  kDone,           // 0: traced and written, or a check's PASS
  kCheckFailed,    // 1: a check's FAIL, and nothing else
  kInternalError,  // 3: the tool itself failed (an exception no phase expected)
  kBadInput,       // 2: bad options, a library that does not load, a file that cannot be written
  kLibraryEnded,   // 4: the library crashed, hung or broke the run
  kWarnings,       // 5: --strict, and a run done (a check's PASS) with warnings
  kInterrupted,    // 130 after SIGINT, 143 after SIGTERM
};
int ExitStatus(Ending ending);

// The whole run, from main(); returns its exit status.
int Run(int argc, char** argv);
// The same for a command line of UTF-8 arguments, the program's name first
// (qel-trace --compare runs each side so).
int Run(const std::vector<std::string>& arguments);

}  // namespace qel::trace
