// qel-trace's command line: the options, their validators, and the plan they
// describe.  Everything here is testable without running the tool.
#pragma once

#include <CLI/CLI.hpp>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/trace.h"

namespace qel::trace {

inline constexpr int kUsageError = 2;
inline constexpr double kMaxSeed = 0x1p53;  // seeds stay exact integers in a double

struct Options {
  std::string theta = "0:85:5";
  double azimuth = 0.0;
  double orientation = 0.0;
  double index_entered = 1.5;
  double index_arrived = 1.0;
  std::string mode = "refract";
  std::vector<double> normal{0.0, 0.0, 1.0};
  long long rays = 100000;
  long long seed = 0;
  int threads = 1;
  std::string out = "qel-trace-out";
  std::string library;
  std::optional<double> map_angle;
  bool csv = false;
  bool quiet = false;
  std::string seeds = "sequential";
  bool overwrite = false;
  double call_timeout = 10.0;  // seconds before a call of the library counts as hung
  bool check = false;          // --check: judge the library instead of tracing a scene
#ifdef QEL_TRACE_HAVE_PLPLOT
  std::vector<std::string> formats{"png"};
#else
  std::vector<std::string> formats;  // this build draws no pictures
#endif
};

// An exact integer written in decimal ("12", "1e6", "2.5e3", "-3"), or the
// reason it is not one ("not an integer", "out of range").
std::variant<long long, std::string> ExactInteger(const std::string& text);

// A bare file name is a file in the current folder ("./name"), never a name
// for the loader to search for.
std::string LibraryPath(const std::string& given);

// Why a number does not parse: "out of range" (1e400, inf) or "not a number".
std::string NumberProblem(const std::string& text);

// A command-line error in the tool's own words, naming the option: CLI11's
// "At Most 1 required but received 2" becomes "--theta: given 2 times; it
// takes one value"; a word left over after --library or --out says that a
// path with spaces needs quotes.  `args` are the arguments as given, program
// name first.
std::string OptionErrorMessage(const CLI::App& app, const CLI::ParseError& e, const std::vector<std::string>& args);

// The message for a path given to `option` (--library, --out) that holds a
// double quote, which no Windows name can: what cmd's "C:\Folder\" becomes,
// the backslash before the closing quote keeping the quote, and everything up
// to the next quote, in the path.  Nothing for a path without one.  Checked
// on Windows only, where such a path is always this mistake.
std::optional<std::string> QuoteInWindowsPath(const std::string& option, const std::string& value);

// Parses the UTF-8 arguments (program name first).  Returns the exit status
// when the tool is done (--help, --version: 0; a bad option: its message on
// stderr and 2), nothing when it should run.
std::optional<int> ParseCommandLine(CLI::App& app, std::vector<std::string> args);

// Parses a whole string as a finite double.
std::optional<double> Number(const std::string& text);

// "ANGLE" or "START:STOP:STEP" (STOP included when the steps reach it to
// within 1e-9 of a step).  Returns the angles, or an error message.
std::variant<std::vector<double>, std::string> Angles(const std::string& text);

// Declares the options on `app`, bound to `o`.
void DeclareOptions(CLI::App& app, Options& o);

// Checks what CLI11's validators cannot and turns the options into a plan;
// returns the message for the first problem found.
std::variant<Plan, std::string> MakePlan(const Options& o);

}  // namespace qel::trace
