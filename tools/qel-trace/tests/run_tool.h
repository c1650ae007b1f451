// qel-trace started as a user starts it, for the tests that run the tool: a
// subprocess with its options, its output to a file, its exit status, and a
// scratch folder per test that is removed whatever the test did.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace qel::test {

namespace fs = std::filesystem;

inline std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Result {
  int status;          // the exit status, or 128 + the signal that ended the process
  std::string output;  // stdout and stderr together
  long max_rss_kb = 0;
};

// How to start the tool besides its arguments.
struct Launch {
  fs::path cwd = {};               // empty: the test's own
  long long file_size_limit = -1;  // bytes, as a full disk would stop writes; -1: none
  std::vector<std::pair<std::string, std::string>> environment = {};  // set in the tool's environment
};

// Whether the tool under test is qel-trace.exe under wine: the environment
// names wine (QEL_TRACE_WINE) and the exe (QEL_TRACE_EXE), for a suite that
// runs for both tools.
inline bool UnderWine() { return std::getenv("QEL_TRACE_WINE") != nullptr; }

// Starts qel-trace with stdout and stderr to `log`.
inline pid_t Spawn(const std::vector<std::string>& args, const fs::path& log, const Launch& launch = {}) {
  std::vector<std::string> all = {QEL_TRACE_EXECUTABLE};
  if (UnderWine()) {
    const char* exe = std::getenv("QEL_TRACE_EXE");
    all = {std::getenv("QEL_TRACE_WINE"), exe != nullptr ? exe : ""};
  }
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, STDOUT_FILENO);
    dup2(fd, STDERR_FILENO);
    close(fd);
    if (!launch.cwd.empty() && chdir(launch.cwd.c_str()) != 0) _exit(126);
    if (launch.file_size_limit >= 0) {
      // A write beyond the limit then fails with EFBIG instead of a signal.
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{static_cast<rlim_t>(launch.file_size_limit), static_cast<rlim_t>(launch.file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    for (const auto& [name, value] : launch.environment) setenv(name.c_str(), value.c_str(), 1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

inline Result Wait(pid_t pid, const fs::path& log) {
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  Result r{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), Slurp(log), usage.ru_maxrss};
  return r;
}

// A scratch folder per test: root_ (removed in TearDown) and root_/work.
class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Parameterised names hold a '/': one flat folder per test all the same.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "-" + info->name();
    for (char& c : name)
      if (c == '/') c = '_';
    root_ = fs::temp_directory_path() / ("qel-trace-test-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(root_);
    dir_ = root_ / "work";
    fs::create_directories(dir_);
  }
  // Whatever the test did, pass or fail.
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(root_, ignored);
  }

  Result RunTrace(const std::vector<std::string>& args, const Launch& launch = {}) {
    return Wait(Spawn(args, root_ / "log", launch), root_ / "log");
  }

  fs::path root_;  // removed in TearDown
  fs::path dir_;   // root_/work, for the tool's files
};

// The names of the files in a folder, sorted.
inline std::vector<std::string> Listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

inline void ExpectNoTemporaries(const fs::path& folder) {
  for (const std::string& name : Listing(folder)) EXPECT_NE(name[0], '.') << "left behind: " << name;
}

}  // namespace qel::test
