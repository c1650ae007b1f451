// qel-trace against libraries that misbehave (misbehaving_library.cpp, one
// library per way), as a user runs it: each case's exit status, its message,
// the record in flight where there is one, and the files it leaves.  And
// SIGINT and SIGTERM at random moments of runs against a library that hangs
// and one that is slow.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "case_name.h"
#include "run_tool.h"

namespace {

using namespace qel::test;
using Clock = std::chrono::steady_clock;

// The libraries: this build's, or (under wine) the DLLs of the same source
// in QEL_MISBEHAVING_DIR.
std::string Library(const std::string& flavour) {
  if (UnderWine()) return std::string(std::getenv("QEL_MISBEHAVING_DIR")) + "/qel_trace_" + flavour + ".dll";
  return std::string(QEL_MISBEHAVING_DIR) + "/libqel_trace_" + flavour + ".so";
}

// A file of a process in /proc, or nothing when the process ended while it
// was read (the read then fails, and the stream throws).
std::string ProcFile(const fs::path& p) {
  try {
    return Slurp(p);
  } catch (const std::ios_base::failure&) {
    return {};
  }
}

// The tool's processes (qel-trace and its worker) whose environment holds
// `marker`.  Under wine, the wine services that a first wine process starts
// inherit it too; they are not the tool's.
std::vector<int> ProcessesMarked(const std::string& marker) {
  std::vector<int> found;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  while (const dirent* entry = readdir(proc)) {
    const int pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    const std::string environ = ProcFile(fs::path("/proc") / entry->d_name / "environ");
    const std::string command = ProcFile(fs::path("/proc") / entry->d_name / "cmdline");
    if (environ.find(marker) != std::string::npos && command.find("qel-trace") != std::string::npos)
      found.push_back(pid);
  }
  closedir(proc);
  return found;
}

// A worker killed with its parent may take a moment to be gone (under wine,
// until the wineserver has seen the parent die): up to 5 s.
void ExpectNoProcessLeft(const std::string& marker) {
  std::vector<int> left;
  for (int i = 0; i < 100; ++i) {
    left = ProcessesMarked(marker);
    if (left.empty()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (const int pid : left) {
    std::string command = ProcFile(fs::path("/proc") / std::to_string(pid) / "cmdline");
    std::replace(command.begin(), command.end(), '\0', ' ');
    ADD_FAILURE() << "process " << pid << " was left running: " << command;
    kill(pid, SIGKILL);
  }
}

// What a case leaves: nothing at all (the library failed before the output
// folder was made), the report of the angles finished before it broke the
// run, or every file of a finished run.
enum class Left { kNothing, kFinishedAngles, kEverything };

struct LibraryCase {
  std::string name;
  std::string flavour;
  std::vector<std::string> args;  // besides the scene
  int status;
  std::string message;          // the line the tool writes, on Linux
  std::string windows_message;  // on Windows, where it differs
  Left left;
  bool record_named = false;           // the report names ray 9000 at 12.5 degrees
  std::vector<std::string> also = {};  // more lines that must appear
  bool null_write = false;             // the report names a write to address 0 in the library's code
};

void PrintTo(const LibraryCase& c, std::ostream* os) { *os << c.name; }

class Libraries : public ToolTest, public ::testing::WithParamInterface<LibraryCase> {};

TEST_P(Libraries, EachWayOfMisbehavingIsNamedWithItsExitStatus) {
  const LibraryCase& c = GetParam();
  const fs::path out = dir_ / "out";
  // Two angles: the libraries misbehave at the second one only, on ray 9000.
  std::vector<std::string> args = {
      "--theta",   "10:12.5:2.5",      "-n",    "20000",     "-j", "3", "-q", "--format", "none",
      "--library", Library(c.flavour), "--out", out.string()};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const std::string marker = "QEL_TRACE_TEST_MARK=" + std::to_string(getpid()) + "-" + c.name;
  // In the test's own folder, which is all that a library deleting the files
  // around it could reach; with a file of the user's there, which none may.
  const fs::path notes = dir_ / "notes.txt";
  std::ofstream(notes) << "the user's own notes\n";
  const Result r =
      RunTrace(args, {.cwd = dir_, .environment = {{"QEL_TRACE_TEST_MARK", marker.substr(marker.find('=') + 1)}}});
  EXPECT_EQ(r.status, c.status) << r.output;
  // Every failure and warning is a line of its own, in the tool's name.
  const std::string message = UnderWine() && !c.windows_message.empty() ? c.windows_message : c.message;
  const std::string line = (c.status == 0 ? "\nqel-trace: warning: " : "\nqel-trace: ") + message;
  EXPECT_NE(r.output.find(line), std::string::npos) << r.output;
  for (const std::string& more : c.also) EXPECT_NE(r.output.find(more), std::string::npos) << more << "\n" << r.output;
  if (c.record_named) {
    EXPECT_NE(r.output.find("library: " + Library(c.flavour)), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("incidence angle: 12.5 degrees"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("record in flight: ray 9000 of that angle, seed 9000"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("slot 16 seed = 9000 (0x1.194p+13)"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("slot 15 mode = 1 (0x1p+0)"), std::string::npos) << r.output;
    // The incident direction at 12.5 degrees: z = -cos(12.5 degrees), exactly.
    EXPECT_NE(r.output.find("slot 6 ray direction z = -0.976296007 (-0x1.f3dd11fb974b6p-1)"), std::string::npos)
        << r.output;
  }
  if (c.null_write) {
    const std::string where =
        "fault: a write to address 0x0, at " + fs::path(Library(c.flavour)).filename().string() + "+0x";
    EXPECT_NE(r.output.find(where), std::string::npos) << where << "\n" << r.output;
  }
  ExpectNoProcessLeft(marker);
  EXPECT_EQ(Slurp(notes), "the user's own notes\n") << "the user's notes.txt beside the output is gone or changed";

  switch (c.left) {
    case Left::kNothing:
      EXPECT_FALSE(fs::exists(out)) << "the library failed before the output folder was needed";
      return;
    case Left::kFinishedAngles: {
      ASSERT_EQ(Listing(out), (std::vector<std::string>{"report.html", "summary.json"})) << r.output;
      const auto json = nlohmann::json::parse(Slurp(out / "summary.json"));
      EXPECT_EQ(json["ended_by_library"], true);
      EXPECT_EQ(json["interrupted"], true);
      EXPECT_NE(json["message"].get<std::string>().find(message), std::string::npos) << json["message"];
      ASSERT_EQ(json["angles"].size(), 1u) << "the first angle was finished";
      EXPECT_EQ(json["angles"][0]["polar_deg"], 10.0);
      EXPECT_EQ(json["angles"][0]["rays"], 20000);
      EXPECT_EQ(json["files"], (std::vector<std::string>{"summary.json", "report.html"}));
      return;
    }
    case Left::kEverything: {
      EXPECT_EQ(Listing(out),
                (std::vector<std::string>{"angles.csv", "distribution.csv", "report.html", "summary.json"}));
      const auto json = nlohmann::json::parse(Slurp(out / "summary.json"));
      EXPECT_EQ(json["ended_by_library"], false);
      EXPECT_EQ(json["angles"].size(), 2u);
      EXPECT_NE(json["warnings"].dump().find(message), std::string::npos) << json["warnings"];
      return;
    }
  }
}

// The cases; those of POSIX calls only outside wine.
std::vector<LibraryCase> LibraryCases() {
  std::vector<LibraryCase> cases = {
      LibraryCase{"crash",
                  "crash",
                  {},
                  4,
                  "the scatter library crashed in UserScatterDefinition (SIGSEGV, invalid memory access)",
                  "the scatter library crashed in UserScatterDefinition (access violation, invalid memory access, "
                  "exception 0xc0000005)",
                  Left::kFinishedAngles,
                  true,
                  {},
                  true},
      LibraryCase{"stack_overflow",
                  "overflow",
                  {},
                  4,
                  "the scatter library crashed in UserScatterDefinition (stack overflow, SIGSEGV, invalid memory "
                  "access)",
                  "the scatter library crashed in UserScatterDefinition (stack overflow, exception 0xc00000fd)",
                  Left::kFinishedAngles,
                  true},
      LibraryCase{"abort",
                  "abort",
                  {},
                  4,
                  "the scatter library aborted in UserScatterDefinition (SIGABRT, abort() called)",
                  "the scatter library aborted in UserScatterDefinition (abort() called)",
                  Left::kFinishedAngles,
                  true},
      LibraryCase{"uncaught_exception",
                  "throw",
                  {},
                  4,
                  "the scatter library threw a C++ exception it did not catch in UserScatterDefinition "
                  "(std::runtime_error: no film at seed 9000)",
                  "",
                  Left::kFinishedAngles,
                  true},
      LibraryCase{"exit",
                  "exit",
                  {},
                  4,
                  "the scatter library ended the process in UserScatterDefinition (it called exit(3))",
                  "",
                  Left::kFinishedAngles,
                  true},
      LibraryCase{"hang",
                  "hang",
                  {"--call-timeout", "0.5"},
                  4,
                  "the scatter library hung: a call to UserScatterDefinition has not returned after 0.5 s",
                  "",
                  Left::kFinishedAngles,
                  true},
      LibraryCase{"write_past_record",
                  "past_record",
                  {},
                  4,
                  "the scatter library wrote past the end of its record in UserScatterDefinition (slot 60; a record "
                  "has 52 slots)",
                  "",
                  Left::kFinishedAngles,
                  true},
      LibraryCase{"read_past_record",
                  "read_past",
                  {},
                  4,
                  "the scatter library read past the end of its record in UserScatterDefinition (slot 60; a record "
                  "has 52 slots)",
                  "",
                  Left::kFinishedAngles,
                  true},
      LibraryCase{"write_slot_11",
                  "slot_11",
                  {},
                  0,
                  "the scatter library wrote slot 11, which the record's contract leaves alone, in 40000 of 40000 "
                  "calls (the first at 10°, ray 0)",
                  "",
                  Left::kEverything},
      LibraryCase{
          "nonfinite_directions",
          "nonfinite",
          {},
          0,
          "at 10° and 12.5°: 10000 rays left with a non-finite direction (infinite or NaN components; not binned)",
          "",
          Left::kEverything,
          false,
          {"at 10° and 12.5°: 5000 rays left with a direction that is not a unit vector"}},
      LibraryCase{
          "another_label",
          "slot_11",
          {},
          0,
          "parameter 1 is labelled 'Test parameter', not 'Orientation of QEL' as the documented model labels it",
          "",
          Left::kEverything},
      LibraryCase{"unterminated_label",
                  "unruly",
                  {},
                  0,
                  "the label of parameter 1 has no zero byte within its 19 bytes",
                  "",
                  Left::kEverything,
                  false,
                  {"warning: at 10° and 12.5°: UserScatterDefinition returned non-zero for 10000 rays"}},
      LibraryCase{"oversized_label",
                  "long_label",
                  {},
                  4,
                  "the scatter library wrote past the end of the 19-byte label buffer in UserParamNames (an access at "
                  "byte ",
                  "",
                  Left::kNothing,
                  false,
                  {"call in flight: UserParamNames for parameter 1"}},
      LibraryCase{"crash_in_param_names",
                  "label_crash",
                  {},
                  4,
                  "the scatter library crashed in UserParamNames (SIGSEGV, invalid memory access)",
                  "the scatter library crashed in UserParamNames (access violation, invalid memory access, exception "
                  "0xc0000005)",
                  Left::kNothing},
      LibraryCase{"crash_at_load",
                  "load_crash",
                  {},
                  4,
                  "the scatter library crashed while loading (SIGSEGV, invalid memory access)",
                  "the scatter library crashed while loading (access violation, invalid memory access, exception "
                  "0xc0000005)",
                  Left::kNothing}};
  // A library that would delete files is refused and ends the run as a
  // crash does: nothing is deleted.  Linux refuses the system call; Windows
  // the library's import of DeleteFileW, which its std::filesystem calls,
  // also from its initialisers, which run before the loader returns it.
  cases.push_back({"deletes",
                   "deletes",
                   {},
                   4,
                   "the scatter library tried to delete a file (unlink \"./",
                   "the scatter library tried to delete a file (DeleteFileW \".\\",
                   Left::kFinishedAngles,
                   false,
                   {"from a thread of its own: qel-trace refused it and ended the library's process there",
                    "the call came from a thread the library started itself, not from a call of qel-trace's"}});
  cases.push_back({"deletes_at_load",
                   "deletes_at_load",
                   {},
                   4,
                   "the scatter library tried to delete a file (unlink \"./notes.txt\") while loading: qel-trace "
                   "refused it and ended the library's process there",
                   "the scatter library tried to delete a file (DeleteFileW \".\\notes.txt\") while loading: "
                   "qel-trace refused it and ended the library's process there",
                   Left::kNothing});
  if (UnderWine()) {
    // The way the C++ library of Visual C++ removes a file: through its
    // handle, refused in the call that does it, on a lane's thread.
    const std::string by_handle = "the scatter library tried to delete a file (SetFileInformationByHandle \"";
    cases.push_back({"deletes_by_handle",
                     "deletes_by_handle",
                     {},
                     4,
                     by_handle,
                     by_handle,
                     Left::kFinishedAngles,
                     true,
                     {"\\work\\notes.txt\") in UserScatterDefinition: qel-trace refused it and ended the library's "
                      "process there"}});
    return cases;
  }
  // Nor may it replace the host by another program.
  cases.push_back({"exec",
                   "exec",
                   {},
                   4,
                   "the scatter library tried to replace the host process by another program (execve \"/bin/true\") "
                   "in UserScatterDefinition: qel-trace refused it and ended the library's process there",
                   "",
                   Left::kFinishedAngles,
                   true});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, Libraries, ::testing::ValuesIn(LibraryCases()), CaseName{});

// A library that misbehaves the same way at every angle of a sweep: each
// warning is said once, with the angles, on the console, in summary.json and
// in the report's banner; summary.json's per-angle counts stay as they are.
TEST_F(ToolTest, AWarningThatRepeatsAcrossAnglesIsSaidOnce) {
  const fs::path out = dir_ / "out";
  const Result r = RunTrace({"--library", Library("unruly"), "--theta", "0:85:5", "-n", "2000", "-q", "--format",
                             "none", "--out", out.string()});
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string warning = "at 0° to 85° every 5°: UserScatterDefinition returned non-zero for 1000 rays";
  auto occurrences = [](const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(occurrences(r.output, "returned non-zero"), 1u) << r.output;
  // The whole line (the console ends it with \r\n on Windows).
  const std::size_t at = r.output.find("qel-trace: warning: " + warning);
  ASSERT_NE(at, std::string::npos) << r.output;
  const std::size_t end = at + std::string("qel-trace: warning: ").size() + warning.size();
  EXPECT_TRUE(end < r.output.size() && (r.output[end] == '\n' || r.output[end] == '\r')) << r.output;
  const auto json = nlohmann::json::parse(Slurp(out / "summary.json"));
  std::size_t listed = 0;
  for (const auto& w : json["warnings"]) listed += w.get<std::string>().find("returned non-zero") != std::string::npos;
  EXPECT_EQ(listed, 1u) << json["warnings"];
  EXPECT_NE(json["warnings"].dump(-1, ' ', false).find(warning), std::string::npos) << json["warnings"];
  ASSERT_EQ(json["angles"].size(), 18u);
  for (const auto& a : json["angles"]) EXPECT_EQ(a["nonzero_returns"], 1000) << a["polar_deg"];
  EXPECT_EQ(occurrences(Slurp(out / "report.html"),
                        "<li><code class=\"warning-code\">nonzero-returns</code> " + warning + "</li>"),
            1u);
}

// Every warning has its code beside it in summary.json, one per warning in
// the same order, and --strict makes a run with warnings exit with 5 (one
// without: 0).
TEST_F(ToolTest, WarningsHaveCodesAndStrictMakesThemAStatus) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"unruly", {"label-unterminated", "unexplained-rays", "nonzero-returns"}},
      {"slot_11", {"label-unexpected", "unexplained-rays", "contract-writes"}},
      {"nonfinite", {"label-unexpected", "unexplained-rays", "nonfinite-directions", "nonunit-directions"}},
      {"", {}},  // the built library: no warning
  };
  for (const auto& [flavour, codes] : cases) {
    const fs::path out = dir_ / ("out-" + flavour);
    // The empty flavour: the library beside the tool, as a user's run loads it.
    std::vector<std::string> args = {"--theta",  "10:12.5:2.5", "-n",       "10000", "-q",
                                     "--format", "none",        "--strict", "--out", out.string()};
    if (!flavour.empty()) args.insert(args.end(), {"--library", Library(flavour)});
    const Result r = RunTrace(args);
    EXPECT_EQ(r.status, codes.empty() ? 0 : 5) << flavour << r.output;
    const auto json = nlohmann::json::parse(Slurp(out / "summary.json"));
    EXPECT_EQ(json["warning_codes"], codes) << flavour << json["warnings"];
    EXPECT_EQ(json["warning_codes"].size(), json["warnings"].size()) << flavour;
    if (flavour == "unruly") {
      const Result lenient = RunTrace({"--library", Library(flavour), "--theta", "10", "-n", "100", "-q", "--format",
                                       "none", "--out", (dir_ / "lenient").string()});
      EXPECT_EQ(lenient.status, 0) << lenient.output;
    }
  }
}

// SIGINT and SIGTERM at random moments (seeded: the same moments every run)
// of runs against a library whose call at the second angle never returns,
// and one whose every call is slow.  The tool ends within moments, whatever
// the library is doing, with 130 or 143, whole files or none, and no process
// left behind.
struct SignalCase {
  std::string name;
  std::string flavour;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class Signals : public ToolTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(Signals, EndTheRunAtOnceWhateverTheLibraryDoes) {
  std::mt19937 random(20261224);
  std::uniform_int_distribution<int> moment_ms(0, 1500);
  double slowest_s = 0.0;
  for (int run = 0; run < 6; ++run) {
    // wine gives SIGINT to the console's Ctrl-C handler; a SIGTERM has no
    // counterpart a console program sees (closing the window), so the exe
    // gets SIGINT only.
    const int signal = run % 2 == 0 || UnderWine() ? SIGINT : SIGTERM;
    const int moment = moment_ms(random);
    SCOPED_TRACE("run " + std::to_string(run) + ": signal " + std::to_string(signal) + " after " +
                 std::to_string(moment) + " ms");
    const fs::path out = dir_ / ("out-" + std::to_string(run));
    const fs::path log = root_ / ("log-" + std::to_string(run));
    const std::string mark = std::to_string(getpid()) + "-" + GetParam().name + "-" + std::to_string(run);
    const pid_t pid = Spawn({"--theta", "10:12.5:2.5", "-n", "20000", "-j", "3", "-q", "--format", "none", "--library",
                             Library(GetParam().flavour), "--out", out.string()},
                            log, {.environment = {{"QEL_TRACE_TEST_MARK", mark}}});
    // The moment counts from the start of the tool; under wine, from its first
    // line, after the second or so that wine itself takes to start.
    for (int i = 0; i < 1000 && UnderWine() && Slurp(log).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(moment));
    kill(pid, signal);
    const auto sent = Clock::now();
    // Bounded, so that a tool that does not end fails the test instead of
    // hanging it.
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0 && Clock::now() - sent < std::chrono::seconds(5))
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const double took = std::chrono::duration<double>(Clock::now() - sent).count();
    if (took >= 5.0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "still running 5 s after the signal\n" << Slurp(log);
    }
    slowest_s = std::max(slowest_s, took);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    EXPECT_EQ(code, 128 + signal) << Slurp(log);
    ExpectNoProcessLeft("QEL_TRACE_TEST_MARK=" + mark);
    if (!fs::exists(out)) continue;  // the signal came before the folder was made
    ExpectNoTemporaries(out);
    if (!fs::exists(out / "summary.json")) continue;
    const auto json = nlohmann::json::parse(Slurp(out / "summary.json"));
    EXPECT_EQ(json["interrupted"], true);
    EXPECT_EQ(json["ended_by_library"], false);
  }
  std::printf("slowest end after a signal: %.3f s\n", slowest_s);
}

INSTANTIATE_TEST_SUITE_P(Libraries, Signals,
                         ::testing::Values(SignalCase{"hanging", "hang"}, SignalCase{"slow", "slow"}), CaseName{});

// A tool killed outright (SIGKILL, no handler runs) takes its worker with it.
TEST_F(ToolTest, WorkerEndsWithTheTool) {
  const std::string mark = std::to_string(getpid()) + "-sigkill";
  const pid_t pid = Spawn({"--theta", "10:12.5:2.5", "-n", "20000", "-q", "--format", "none", "--library",
                           Library("hang"), "--out", (dir_ / "out").string()},
                          root_ / "log", {.environment = {{"QEL_TRACE_TEST_MARK", mark}}});
  // Until the tool traces (its worker has loaded the library and is calling
  // it; under wine, a process whose parent dies while wine still starts it
  // can wait for ever before any of its code runs, which is wine's own).
  for (int i = 0; i < 500 && (Slurp(root_ / "log").find("tracing ") == std::string::npos ||
                              ProcessesMarked("QEL_TRACE_TEST_MARK=" + mark).size() < 2);
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(ProcessesMarked("QEL_TRACE_TEST_MARK=" + mark).size(), 2u) << "the tool and its worker";
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  ExpectNoProcessLeft("QEL_TRACE_TEST_MARK=" + mark);
}

}  // namespace
