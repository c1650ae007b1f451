// qel-trace ends well on its own faults, run as a user runs it: a picture
// that cannot be opened, a full disk, paths it cannot record or load, two
// runs into one folder, the temporaries of a killed run, a signal while the
// results are written, runs that would take unusual memory or disk, a
// library that returns non-finite directions.  The disk and inode shortages
// are real: a small tmpfs mounted in a private user and mount namespace
// (unshare -Urm), which vanishes with the process, so nothing is left to
// clean up; where the system allows no such namespace those cases skip.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "case_name.h"

namespace {

namespace fs = std::filesystem;
using qel::test::CaseName;

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Result {
  int status;          // the exit status, or 128 + the signal that ended the process
  std::string output;  // stdout and stderr together
};

// The command that runs qel-trace with `args` in a private mount namespace
// where a tmpfs of `tmpfs_options` is mounted on `mount_point` first.
std::vector<std::string> InTmpfs(const fs::path& mount_point, const std::string& tmpfs_options,
                                 const std::vector<std::string>& args) {
  std::string script = "mount -t tmpfs -o " + tmpfs_options + " qel-test '" + mount_point.string() + "' && exec \"$0\"";
  for (std::size_t i = 0; i < args.size(); ++i) script += " \"$" + std::to_string(i + 1) + "\"";
  std::vector<std::string> command = {"unshare", "-Urm", "sh", "-c", script, QEL_TRACE_EXECUTABLE};
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

// Starts `command` (qel-trace with its arguments, by default) with stdout and
// stderr to `log`.
pid_t Spawn(std::vector<std::string> command, const fs::path& log) {
  std::vector<char*> argv;
  for (std::string& a : command) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);  // a group of its own, which Wait ends whole if it hangs
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, STDOUT_FILENO);
    dup2(fd, STDERR_FILENO);
    close(fd);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

std::vector<std::string> Tool(const std::vector<std::string>& args) {
  std::vector<std::string> command = {QEL_TRACE_EXECUTABLE};
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

// The run's status and output; a run still going after two minutes (a hang,
// such as a loader blocked on a FIFO) is killed with its children and
// reported as such.
Result Wait(pid_t pid, const fs::path& log) {
  int status = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      return {-1, Slurp(log) + "\n(the run hung and was killed after two minutes)"};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), Slurp(log)};
}

// Waits up to `seconds` for `ready` to hold; false when it never did.
template <class Ready>
bool Await(Ready ready, double seconds = 30.0) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::vector<std::string> Listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class OwnFaults : public testing::Test {
 protected:
  void SetUp() override {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "-" + info->name();
    for (char& c : name)
      if (c == '/') c = '_';
    root_ = fs::temp_directory_path() / ("qel-own-faults-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(root_);
    dir_ = root_ / "out";
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  Result Run(const std::vector<std::string>& command) { return Wait(Spawn(command, root_ / "log"), root_ / "log"); }
  // Starts qel-trace with `args`, its output to `log`, and returns once it has
  // written `file` into the output folder (a sweep with pictures in three
  // formats writes for a while after that).
  pid_t SpawnUntilWritten(const std::vector<std::string>& args, const std::string& file, const fs::path& log) {
    const pid_t pid = Spawn(Tool(args), log);
    EXPECT_TRUE(Await([&] {
      std::error_code ec;
      return fs::exists(dir_ / file, ec);
    })) << Slurp(log);
    return pid;
  }
  // Whether this system lets the test mount a tmpfs of its own.
  static bool CanMountTmpfs() {
    static const bool can = std::system("unshare -Urm sh -c 'mount -t tmpfs none /tmp' >/dev/null 2>&1") == 0;
    return can;
  }

  fs::path root_, dir_;
};

#define QEL_REQUIRE_TMPFS() \
  if (!CanMountTmpfs()) GTEST_SKIP() << "this system allows no private mount namespace (unshare -Urm)"

// Inside the namespace the listing is what the tool printed: the tmpfs is gone
// when it exits.  The run lists its folder at the end for the test.
std::vector<std::string> ListedAfter(const std::vector<std::string>& command, const fs::path& folder) {
  std::vector<std::string> with_listing = command;
  // sh -c '...; exec "$0" "$@"' runs the tool; replace exec by a run and an ls.
  std::string& script = with_listing[4];
  script.replace(script.find("exec "), 5, "");
  script += "; status=$?; ls -A '" + folder.string() + "' | sed 's/^/listed: /'; exit $status";
  return with_listing;
}

std::vector<std::string> ListedNames(const std::string& output) {
  std::vector<std::string> names;
  for (std::size_t at = output.find("listed: "); at != std::string::npos; at = output.find("listed: ", at + 1))
    names.push_back(output.substr(at + 8, output.find('\n', at) - at - 8));
  return names;
}

TEST_F(OwnFaults, APictureThatCannotBeOpenedIsThatPicturesErrorNotTheProcesss) {
  QEL_REQUIRE_TMPFS();
  // Five inodes: the folder, the writing mark (files.h), distribution.csv,
  // angles.csv and the first map.  PLplot, which exit()s when it cannot open
  // its file, draws in a child.
  const auto command = ListedAfter(
      InTmpfs(dir_, "size=8m,nr_inodes=5", {"-q", "-n", "1000", "--theta", "20", "--out", dir_.string()}), dir_);
  const Result r = Run(command);
  EXPECT_EQ(r.status, 2) << r.output;
  EXPECT_NE(r.output.find("cannot write '" + (dir_ / "profile-20.png").string() +
                          "': PLplot cannot open the file: No space left on device"),
            std::string::npos)
      << r.output;
  EXPECT_EQ(r.output.find("PLPLOT ERROR"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("± the larger side"), std::string::npos) << "the table is printed\n" << r.output;
  EXPECT_EQ(ListedNames(r.output), (std::vector<std::string>{"angles.csv", "directions-20.png", "distribution.csv"}))
      << r.output;
}

TEST_F(OwnFaults, AFullDiskNamesTheFailedWritesReasonAndTheFilesNotWritten) {
  QEL_REQUIRE_TMPFS();
  // 4 MB: rays.csv (7 MB) fills it while distribution.csv is streamed too;
  // both fail, are removed, and the small files after them fit.
  std::vector<std::string> command =
      InTmpfs(dir_, "size=4m", {"-q", "-n", "100000", "--theta", "20", "--csv", "--out", dir_.string()});
  command[4].replace(command[4].find("exec "), 5, "");
  command[4] += "; status=$?; cat '" + (dir_ / "summary.json").string() + "'; exit $status";
  const Result r = Run(command);
  EXPECT_EQ(r.status, 2) << r.output;
  for (const char* file : {"rays.csv", "distribution.csv"}) {
    const std::string message = "cannot write '" + (dir_ / file).string() + "': No space left on device";
    EXPECT_NE(r.output.find("qel-trace: " + message), std::string::npos) << r.output;
    // summary.json, printed after the run, lists it among its warnings.
    EXPECT_NE(r.output.find("\"" + message + "\""), std::string::npos) << r.output;
  }
  const auto json = nlohmann::json::parse(r.output.substr(r.output.find("\n{") + 1), nullptr, false);
  ASSERT_FALSE(json.is_discarded()) << r.output;
  EXPECT_EQ(json["files"], (std::vector<std::string>{"angles.csv", "directions-20.png", "profile-20.png",
                                                     "summary.json", "report.html"}));
}

TEST_F(OwnFaults, PathsThatCannotBeRecordedAreRefusedBeforeTheTrace) {
  const std::string latin1 = (root_ / "caf\xe9").string();
  for (const auto& [option, message] :
       {std::pair<std::string, std::string>{"--out", "--out: the path '" + (root_ / "caf\\xE9").string() +
                                                         "' cannot be recorded in summary.json, which is UTF-8: its "
                                                         "byte 0xe9 at offset " +
                                                         std::to_string(root_.string().size() + 4) + " is not UTF-8"},
        {"--library", "--library: the path '" + (root_ / "caf\\xE9").string() + "' cannot be recorded"}}) {
    const Result r = Run(Tool({"-q", "-n", "1000", option, latin1}));
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find(message), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("tracing"), std::string::npos) << "refused before the trace\n" << r.output;
  }
  EXPECT_FALSE(fs::exists(latin1));
}

// The first bytes of an ELF shared library for `machine` (64-bit, little-endian).
std::string ElfHeader(unsigned machine) {
  std::string h(64, '\0');
  h[0] = 0x7f, h[1] = 'E', h[2] = 'L', h[3] = 'F', h[4] = 2, h[5] = 1, h[6] = 1, h[16] = 3, h[20] = 1;
  h[18] = static_cast<char>(machine & 0xff), h[19] = static_cast<char>(machine >> 8);
  return h;
}

TEST_F(OwnFaults, LibrariesThatAreNoneAreNamedAsWhatTheyAre) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "the cases name x86-64 as this tool's processor";
#endif
  ASSERT_EQ(::mkfifo((root_ / "pipe.so").c_str(), 0600), 0);
  std::ofstream(root_ / "arm64.so", std::ios::binary) << ElfHeader(183);
  fs::create_directories(root_ / "lib folder");
  std::ofstream(root_ / "passwd") << "root:x:0:0:root:/root:/bin/bash\n";
  std::ofstream(root_ / "empty.so") << "";
  const struct {
    std::string library, reason;
  } cases[] = {
      // A FIFO would block the loader until a writer came.
      {(root_ / "pipe.so").string(), "it is a FIFO (named pipe), not a library file"},
      {"/dev/zero", "it is a character device, not a library file"},
      {(root_ / "lib folder").string(), "it is a folder, not a library file"},
      {(root_ / "missing.so").string(), "there is no such file"},
      // dlopen says "No such file or directory" for a library of another processor.
      {(root_ / "arm64.so").string(), "it is a library for aarch64, and this qel-trace runs on x86-64"},
      // dlopen says "PATH: PATH: invalid ELF header" for these.
      {(root_ / "passwd").string(), "it is not a library: a text file"},
      {(root_ / "empty.so").string(), "it is an empty file"},
  };
  for (const auto& c : cases)
    for (const bool check : {false, true}) {
      const auto started = std::chrono::steady_clock::now();
      std::vector<std::string> args = {"-q", "-n", "1000", "--library", c.library, "--out", dir_.string()};
      if (check) args.push_back("--check");
      const Result r = Run(Tool(args));
      EXPECT_EQ(r.status, 2) << r.output;
      const std::string said = "qel-trace: --library: cannot load scatter library '" + c.library + "': " + c.reason;
      EXPECT_NE(r.output.find(said), std::string::npos) << r.output;
      // The path is named once.
      EXPECT_EQ(r.output.find(c.library), r.output.rfind(c.library)) << r.output;
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << c.library;
    }
  EXPECT_TRUE(Listing(dir_).empty());
}

TEST_F(OwnFaults, ASecondRunIntoTheSameFolderIsRefusedWhileTheFirstRuns) {
  const fs::path first_log = root_ / "first.log";
  const pid_t first =
      Spawn(Tool({"-q", "--theta", "0:89:1", "-n", "1e5", "-j", "2", "--out", dir_.string()}), first_log);
  // The first run has the folder once its streamed file exists.
  ASSERT_TRUE(Await([&] {
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().filename().string().rfind(".distribution.csv.tmp-", 0) == 0) return true;
    return false;
  })) << Slurp(first_log);
  const Result second = Run(Tool({"-q", "--theta", "20", "-n", "1000", "--out", dir_.string()}));
  EXPECT_EQ(second.status, 2) << second.output;
  EXPECT_NE(second.output.find("--out: another qel-trace run is writing into folder '" + dir_.string() + "'"),
            std::string::npos)
      << second.output;
  kill(first, SIGTERM);
  const Result r = Wait(first, first_log);
  EXPECT_EQ(r.status, 143) << r.output;
  // The first run's files, not replaced by the second's.
  const auto json = nlohmann::json::parse(Slurp(dir_ / "summary.json"));
  EXPECT_EQ(json["scene"]["angles_planned"], 90);
  // With the first run gone, the folder is free again (its lock went with it).
  const Result third =
      Run(Tool({"-q", "--theta", "20", "-n", "1000", "--overwrite", "--format", "none", "--out", dir_.string()}));
  EXPECT_EQ(third.status, 0) << third.output;
}

// A check and a plain run hold the folder as two plain runs do: whichever
// comes second is refused, and the first's files are its own.
TEST_F(OwnFaults, ACheckAndAPlainRunIntoTheSameFolderExcludeEachOther) {
  const std::string refused = "--out: another qel-trace run is writing into folder '" + dir_.string() + "'";
  {
    const fs::path log = root_ / "plain.log";
    const pid_t plain = Spawn(Tool({"-q", "--theta", "0:89:1", "-n", "1e5", "-j", "2", "--out", dir_.string()}), log);
    ASSERT_TRUE(Await([&] {
      for (const auto& e : fs::directory_iterator(dir_))
        if (e.path().filename().string().rfind(".distribution.csv.tmp-", 0) == 0) return true;
      return false;
    })) << Slurp(log);
    const Result check = Run(Tool({"--check", "-q", "--overwrite", "--out", dir_.string()}));
    EXPECT_EQ(check.status, 2) << check.output;
    EXPECT_NE(check.output.find(refused), std::string::npos) << check.output;
    kill(plain, SIGTERM);
    EXPECT_EQ(Wait(plain, log).status, 143);
    const auto json = nlohmann::json::parse(Slurp(dir_ / "summary.json"));
    EXPECT_TRUE(json["check"].is_null());  // a plain run's
    EXPECT_EQ(json["scene"]["angles_planned"], 90);
  }
  {
    const fs::path log = root_ / "check.log";
    const pid_t check = Spawn(Tool({"--check", "-q", "-j", "1", "--overwrite", "--out", dir_.string()}), log);
    // The check has the folder once it names the library it checks.
    ASSERT_TRUE(Await([&] { return Slurp(log).find("qel-trace --check: ") != std::string::npos; })) << Slurp(log);
    const Result plain =
        Run(Tool({"-q", "--theta", "20", "-n", "1000", "--overwrite", "--format", "none", "--out", dir_.string()}));
    EXPECT_EQ(plain.status, 2) << plain.output;
    EXPECT_NE(plain.output.find(refused), std::string::npos) << plain.output;
    const Result r = Wait(check, log);
    EXPECT_EQ(r.status, 0) << r.output;
    const auto json = nlohmann::json::parse(Slurp(dir_ / "summary.json"));
    EXPECT_EQ(json["check"]["verdict"], "PASS");
  }
}

// qel-trace run by sh after `setup` (a shell command: a limit, a redirection).
std::vector<std::string> InShell(const std::string& setup, const std::vector<std::string>& args) {
  std::vector<std::string> command = {"sh", "-c", setup + " && exec \"$0\" \"$@\"", QEL_TRACE_EXECUTABLE};
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

std::vector<std::string> Temporaries(const fs::path& dir) {
  std::vector<std::string> found;
  for (const std::string& name : Listing(dir))
    if (name.find(".tmp-") != std::string::npos) found.push_back(name);
  return found;
}

TEST_F(OwnFaults, AFileSizeLimitIsAWriteErrorWithItsReason) {
  // 16 blocks of 512 bytes: angles.csv fits, report.html does not.
  const Result r =
      Run(InShell("ulimit -f 16", {"-q", "-n", "1000", "--theta", "20", "--format", "none", "--out", dir_.string()}));
  EXPECT_EQ(r.status, 2) << r.output;
  EXPECT_NE(r.output.find("cannot write '" + (dir_ / "report.html").string() + "': File too large"), std::string::npos)
      << r.output;
  EXPECT_TRUE(Temporaries(dir_).empty()) << ::testing::PrintToString(Listing(dir_));
  EXPECT_TRUE(fs::exists(dir_ / "angles.csv"));
}

// A check whose files could not be written ends with 2 whatever its verdict,
// which stdout still gives: the user lacks the files the verdict refers to.
TEST_F(OwnFaults, ACheckWhoseFilesFailToWriteExitsTwoWithItsVerdict) {
  for (const auto& [library, verdict] :
       {std::pair<std::string, std::string>{"", "PASS: "}, {QEL_ANY_DIRECTION_LIBRARY, "FAIL: "}}) {
    fs::remove_all(dir_);
    std::vector<std::string> args = {"--check", "-q", "--out", dir_.string()};
    if (!library.empty()) args.insert(args.end(), {"--library", library});
    const Result r = Run(InShell("ulimit -f 16", args));
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find("cannot write '" + (dir_ / "summary.json").string() + "': File too large"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("\n" + verdict), std::string::npos) << r.output;
    EXPECT_TRUE(Temporaries(dir_).empty()) << ::testing::PrintToString(Listing(dir_));
  }
}

TEST_F(OwnFaults, AFullStdoutIsAnErrorAndTheFilesAreStillWritten) {
  for (const bool check : {false, true}) {
    fs::remove_all(dir_);
    std::vector<std::string> args = {"-q", "--format", "none", "--out", dir_.string()};
    if (check)
      args.push_back("--check");
    else
      args.insert(args.end(), {"-n", "1000", "--theta", "20"});
    const Result r = Run(InShell("exec >/dev/full", args));
    EXPECT_EQ(r.status, 2) << check << r.output;
    EXPECT_NE(r.output.find("qel-trace: cannot write to stdout: No space left on device"), std::string::npos)
        << r.output;
    EXPECT_TRUE(fs::exists(dir_ / "summary.json")) << check;
    EXPECT_TRUE(fs::exists(dir_ / "report.html")) << check;
  }
}

TEST_F(OwnFaults, AClosedStderrNeitherStopsTheRunNorHidesHowItEnded) {
  const Result done =
      Run(InShell("exec 2>&-", {"-q", "-n", "1000", "--theta", "20", "--format", "none", "--out", dir_.string()}));
  EXPECT_EQ(done.status, 0) << done.output;
  EXPECT_EQ(Listing(dir_), (std::vector<std::string>{"angles.csv", "distribution.csv", "report.html", "summary.json"}));
  // What went wrong is lost with stderr; the status still says it.
  const Result refused = Run(InShell("exec 2>&-", {"-q", "-n", "1000", "--library", (root_ / "none.so").string(),
                                                   "--out", (root_ / "other").string()}));
  EXPECT_EQ(refused.status, 2) << refused.output;
  EXPECT_EQ(refused.output, "");
}

TEST_F(OwnFaults, ResultsOfARunKilledWhileWritingThemAreReplacedByTheNextOverwrite) {
  // Pictures in three formats: the results take a while to write.
  const fs::path log = root_ / "killed.log";
  const pid_t killed = SpawnUntilWritten(
      {"-q", "--theta", "0:80:10", "-n", "2e4", "--map-angle", "40", "--format", "png,svg,pdf", "--out", dir_.string()},
      "angles.csv", log);
  kill(killed, SIGKILL);
  EXPECT_EQ(Wait(killed, log).status, 128 + SIGKILL);
  ASSERT_FALSE(fs::exists(dir_ / "summary.json")) << "killed too late";
  EXPECT_TRUE(fs::exists(dir_ / ".qel-trace-writing"));
  // The kernel drops the killed run's lock on the folder as it tears the
  // process down, which may end just after waitpid returned.
  ASSERT_TRUE(Await([&] {
    const int fd = open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
    const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return free;
  }));

  // Its files, which no summary.json lists, are the tool's own: replaced.
  const Result again =
      Run(Tool({"-q", "--theta", "20", "-n", "1000", "--format", "none", "--overwrite", "--out", dir_.string()}));
  EXPECT_EQ(again.status, 0) << again.output;
  EXPECT_EQ(Listing(dir_), (std::vector<std::string>{"angles.csv", "distribution.csv", "report.html", "summary.json"}));
  // A file named as a result that no run of the tool left stays refused.
  fs::remove(dir_ / "summary.json");
  const Result refused =
      Run(Tool({"-q", "--theta", "20", "-n", "1000", "--format", "none", "--overwrite", "--out", dir_.string()}));
  EXPECT_EQ(refused.status, 2) << refused.output;
  EXPECT_NE(refused.output.find("not listed in the previous run's summary.json"), std::string::npos) << refused.output;
}

TEST_F(OwnFaults, TemporariesOfAKilledRunAreRemovedByTheNextAndNothingElse) {
  // A run killed while streaming, as SIGKILL leaves it.
  const fs::path log = root_ / "killed.log";
  const pid_t killed =
      Spawn(Tool({"-q", "--theta", "0:89:1", "-n", "1e5", "-j", "2", "--csv", "--out", dir_.string()}), log);
  // Both streamed files begun: the test must not kill the run between them.
  ASSERT_TRUE(Await([&] {
    std::error_code ec;
    return fs::exists(dir_ / (".rays.csv.tmp-" + std::to_string(killed)), ec) &&
           fs::exists(dir_ / (".distribution.csv.tmp-" + std::to_string(killed)), ec);
  })) << Slurp(log);
  kill(killed, SIGKILL);
  EXPECT_EQ(Wait(killed, log).status, 128 + SIGKILL);
  const std::vector<std::string> left = {".distribution.csv.tmp-" + std::to_string(killed),
                                         ".rays.csv.tmp-" + std::to_string(killed)};
  EXPECT_EQ(Listing(dir_), left);

  // The next run into the folder removes them, says so, and runs.
  const Result next = Run(Tool({"-q", "--theta", "20", "-n", "1000", "--format", "none", "--out", dir_.string()}));
  EXPECT_EQ(next.status, 0) << next.output;
  EXPECT_NE(next.output.find("qel-trace: removed 2 temporary files that a run which was stopped left in '" +
                             dir_.string() + "': " + left[0] + ", " + left[1]),
            std::string::npos)
      << next.output;
  EXPECT_EQ(Listing(dir_), (std::vector<std::string>{"angles.csv", "distribution.csv", "report.html", "summary.json"}));

  // A file of the user's that looks like a temporary but is not one of the
  // tool's names stays, with --overwrite too.
  std::ofstream(dir_ / ".notes.txt.tmp-12") << "mine";
  std::ofstream(dir_ / ".summary.json.tmp-77") << "stale";
  const Result again =
      Run(Tool({"-q", "--theta", "20", "-n", "1000", "--format", "none", "--overwrite", "--out", dir_.string()}));
  EXPECT_EQ(again.status, 0) << again.output;
  EXPECT_TRUE(fs::exists(dir_ / ".notes.txt.tmp-12"));
  EXPECT_FALSE(fs::exists(dir_ / ".summary.json.tmp-77"));
}

struct SignalCase {
  std::string name;
  int signal, status;
  std::string signal_name;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class SignalWhileWriting : public OwnFaults, public testing::WithParamInterface<SignalCase> {};

TEST_P(SignalWhileWriting, StopsAfterTheFileInHandWithWholeFilesAndItsStatus) {
  // A sweep with its pictures in three formats: seconds of writing once the
  // last angle is traced.  The signal comes when the first picture is there.
  const fs::path log = root_ / "log";
  const pid_t pid = SpawnUntilWritten({"-q", "--theta", "0:80:20", "--map-angle", "20", "-n", "20000", "--format",
                                       "png,svg,pdf", "--out", dir_.string()},
                                      "directions-20.png", log);
  kill(pid, GetParam().signal);
  const Result r = Wait(pid, log);
  EXPECT_EQ(r.status, GetParam().status) << r.output;
  EXPECT_NE(r.output.find("qel-trace: interrupted by " + GetParam().signal_name + " while the results were written"),
            std::string::npos)
      << r.output;
  const auto json = nlohmann::json::parse(Slurp(dir_ / "summary.json"));
  EXPECT_EQ(json["interrupted"], true);
  EXPECT_EQ(json["angles"].size(), 5u) << "every angle was traced";
  // Whole files only, each listed, and no temporaries.
  const std::vector<std::string> listed = json["files"];
  std::vector<std::string> sorted = listed;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(Listing(dir_), sorted);
  EXPECT_LT(listed.size(), 13u) << "the pictures after the signal are not drawn";
  // The end mark of each format: a picture cut short has none.
  const std::pair<const char*, const char*> marks[] = {{".png", "IEND"}, {".svg", "</svg>"}, {".pdf", "%%EOF"}};
  for (const std::string& name : listed) {
    const std::string bytes = Slurp(dir_ / name);
    const std::string tail = bytes.substr(bytes.size() > 64 ? bytes.size() - 64 : 0);
    for (const auto& [suffix, mark] : marks) {
      if (name.size() > 4 && name.substr(name.size() - 4) == suffix) {
        EXPECT_NE(tail.find(mark), std::string::npos) << name;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalWhileWriting,
                         testing::Values(SignalCase{"sigint", SIGINT, 130, "SIGINT"},
                                         SignalCase{"sigterm", SIGTERM, 143, "SIGTERM"}),
                         CaseName{});

struct FootprintCase {
  std::string name;
  std::vector<std::string> args;
  std::string warning;
};

void PrintTo(const FootprintCase& c, std::ostream* os) { *os << c.name; }

class Footprint : public OwnFaults, public testing::WithParamInterface<FootprintCase> {};

TEST_P(Footprint, IsSaidBeforeTheRunStarts) {
  // Each run is stopped as soon as it has said so: the warning must come
  // before the trace.
  const fs::path log = root_ / "log";
  std::vector<std::string> args = GetParam().args;
  args.insert(args.end(), {"-q", "--format", "none", "--out", dir_.string()});
  const pid_t pid = Spawn(Tool(args), log);
  ASSERT_TRUE(Await([&] { return Slurp(log).find("tracing ") != std::string::npos; })) << Slurp(log);
  kill(pid, SIGINT);
  const Result r = Wait(pid, log);
  const std::size_t warning = r.output.find("qel-trace: warning: " + GetParam().warning);
  EXPECT_NE(warning, std::string::npos) << r.output;
  EXPECT_LT(warning, r.output.find("tracing ")) << r.output;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Footprint,
    testing::Values(FootprintCase{"threads",
                                  {"-j", "4096", "-n", "2e7", "--theta", "20"},
                                  "--threads 4096: the 4096 tracing threads will hold about 1.7 GB of memory"},
                    FootprintCase{"distribution_of_10001_angles",
                                  {"--theta", "0:90:0.009", "-n", "1"},
                                  "distribution.csv will take about 5.0 GB (6480 rows for each of the 10001 angles)"},
                    FootprintCase{
                        "rays_csv_past_1_gb", {"--csv", "-n", "2e7", "--theta", "20"}, "rays.csv will take about 1."}),
    CaseName{});

TEST_F(OwnFaults, TheConsoleTableFitsIn120Columns) {
  // Long cells: angles with decimals, the facet met from behind, negative
  // mean directions on both sides.
  const Result r =
      Run(Tool({"-q", "-n", "2000", "--theta", "0:88.75:11.25", "--index-entered", "1.0", "--index-arrived", "1.5",
                "--normal", "0.3,-0.4,1", "--azimuth", "-135", "--format", "none", "--out", dir_.string()}));
  ASSERT_EQ(r.status, 0) << r.output;
  const std::size_t table = r.output.find(" theta Fresnel");
  ASSERT_NE(table, std::string::npos) << r.output;
  const std::size_t end = r.output.find("\nwrote ", table);
  std::size_t rows = 0;
  for (std::size_t at = table; at < end;) {
    const std::size_t next = r.output.find('\n', at);
    const std::string line = r.output.substr(at, next - at);
    std::size_t columns = 0;
    for (const char c : line) columns += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
    EXPECT_LE(columns, 120u) << line;
    rows += line.find("±") != std::string::npos;
    at = next + 1;
  }
  EXPECT_EQ(rows, 10u) << r.output;  // 0 to 78.75 every 11.25, then 88.75; and the legend of the intervals
}

TEST_F(OwnFaults, TheCommandLineIsRecordedAsAShellReadsItBack) {
  // Arguments a shell would split or expand: spaces, quotes, a $ and a glob.
  const fs::path out = root_ / "it's a \"folder\" $HOME *";
  const std::vector<std::string> args = {"-q",       "-n",   "1000",  "--theta",   "20",
                                         "--format", "none", "--out", out.string()};
  const Result r = Run(Tool(args));
  ASSERT_EQ(r.status, 0) << r.output;
  const auto json = nlohmann::json::parse(Slurp(out / "summary.json"));
  EXPECT_EQ(json["command_line_shell"], "posix-sh");
  const std::string text = json["command_line_text"];
  // sh reads the text back into the same arguments, one per line of printf.
  const fs::path script = root_ / "read-back.sh";
  std::ofstream(script) << "set -- " << text << "\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done\n";
  const Result back = Run({"sh", script.string()});
  std::string expected;
  for (const std::string& a : json["command_line"].get<std::vector<std::string>>()) expected += a + "\n";
  EXPECT_EQ(back.output, expected) << text;
  EXPECT_EQ(json["command_line"][0], QEL_TRACE_EXECUTABLE);
}

TEST_F(OwnFaults, ALibraryReturningAnyDirectionAndALatin1LabelIsTracedToTheEnd) {
  // Infinite, NaN, zero and huge directions in turn: the tool bins what has a
  // direction and counts the rest, with no undefined conversion (UBSan, in
  // the sanitizer build, ends the process on one).
  const Result r = Run(Tool({"-q", "-n", "8000", "--theta", "0:60:30", "--map-angle", "30", "--library",
                             QEL_ANY_DIRECTION_LIBRARY, "--format", "none", "--out", dir_.string()}));
  EXPECT_EQ(r.status, 0) << r.output;
  // Its label's byte 0xb0 is no UTF-8: summary.json holds U+FFFD in its place
  // rather than losing the document.
  const auto json = nlohmann::json::parse(Slurp(dir_ / "summary.json"));
  EXPECT_EQ(json["library"]["label"], "Winkel \xef\xbf\xbd");
  EXPECT_TRUE(fs::exists(dir_ / "report.html"));
  ASSERT_EQ(json["angles"].size(), 3u);
  for (const auto& angle : json["angles"]) {
    EXPECT_EQ(angle["rays"], 8000);
    // Seeds 0 mod 4 come back NaN, 1 mod 4 (0, 0, inf), 2 mod 4 zero, 3 mod 4 (0, 0, 1e300).
    EXPECT_EQ(angle["nan_rays"], 2000) << angle.dump();
    EXPECT_EQ(angle["front_rays"], 4000) << angle.dump();
    EXPECT_EQ(angle["in_plane_rays"], 2000) << angle.dump();
  }
  // distribution.csv bins the finite, non-zero directions: (0, 0, 1e300) in the first polar bin.
  const std::string csv = Slurp(dir_ / "distribution.csv");
  EXPECT_NE(csv.find("\n0,0,2,0,5,1,2.5,"), std::string::npos);

  // A check's sweep of the same library warns of the same kinds of ray as
  // the plain run: what the directions are is said whether or not --check.
  const std::vector<std::string> kinds = {"left in directions the documented model does not give",
                                          "left with a non-finite direction",
                                          "left with a direction that is not a unit vector"};
  const auto warned = [&](const nlohmann::json& warnings, const std::string& kind) {
    for (const auto& w : warnings)
      if (w.get<std::string>().find(kind) != std::string::npos) return true;
    return false;
  };
  for (const std::string& kind : kinds) EXPECT_TRUE(warned(json["warnings"], kind)) << kind << json["warnings"];
  const fs::path checked = root_ / "checked";
  const Result c = Run(Tool({"--check", "-q", "--library", QEL_ANY_DIRECTION_LIBRARY, "--out", checked.string()}));
  EXPECT_EQ(c.status, 1) << c.output;
  const auto check_json = nlohmann::json::parse(Slurp(checked / "summary.json"));
  for (const std::string& kind : kinds)
    EXPECT_TRUE(warned(check_json["warnings"], kind)) << kind << check_json["warnings"];
}

}  // namespace

namespace {

// The long options a text names: "--theta" in "-t,--theta THETA" or in
// "| `-t, --theta` |".
std::vector<std::string> LongOptions(const std::string& text) {
  std::vector<std::string> names;
  for (std::size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at + 2)) {
    std::size_t end = at + 2;
    while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '-')) ++end;
    if (end > at + 2 && std::isalpha(static_cast<unsigned char>(text[at + 2])))
      names.push_back(text.substr(at, end - at));
  }
  return names;
}

TEST_F(OwnFaults, TheReadmesOptionTableIsTheOptionsTheHelpOffers) {
  // The table's first column against the option lines of --help (this
  // build's: the Windows build offers no --format, and its test says so).
  const std::string readme = Slurp(fs::path(QEL_SOURCE_DIR) / "README.md");
  const std::size_t head = readme.find("| option | default | what");
  ASSERT_NE(head, std::string::npos);
  std::vector<std::string> documented;
  for (std::size_t at = readme.find('\n', head) + 1; at < readme.size() && readme[at] == '|';
       at = readme.find('\n', at) + 1) {
    const std::string first = readme.substr(at, readme.find('|', at + 1) - at);
    for (const std::string& name : LongOptions(first)) documented.push_back(name);
  }
  const Result help = Run(Tool({"--help"}));
  ASSERT_EQ(help.status, 0);
  std::vector<std::string> offered;
  std::istringstream lines(help.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("  -", 0) != 0) continue;
    const std::string names = line.substr(0, line.find(' ', line.find_first_not_of(' ') + 1));
    for (const std::string& name : LongOptions(names))
      if (name != "--help") offered.push_back(name);
  }
  std::sort(documented.begin(), documented.end());
  std::sort(offered.begin(), offered.end());
  EXPECT_EQ(documented, offered);
}

}  // namespace
