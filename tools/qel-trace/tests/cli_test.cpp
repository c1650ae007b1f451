// qel-trace run as a user runs it: a subprocess with options, checked by its
// exit status, its messages and the files it leaves.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "case_name.h"

namespace {

using qel::test::CaseName;

namespace fs = std::filesystem;

struct Result {
  int status;
  std::string output;  // stdout and stderr together
};

std::string Quoted(const std::string& s) {
  std::string q = "'";
  for (const char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

Result RunTrace(const std::vector<std::string>& args) {
  std::string command = Quoted(QEL_TRACE_EXECUTABLE);
  for (const std::string& a : args) {
    command += ' ';
    command += Quoted(a);
  }
  command += " 2>&1";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, "popen failed"};
  Result r{0, ""};
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) r.output.append(buffer, n);
  const int status = pclose(pipe);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("qel-trace-test-" + std::to_string(::getpid()) + "-" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

struct BadInput {
  std::string name;
  std::vector<std::string> args;
  std::string message;  // a part of the message that must appear
};

void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

class BadOptions : public CliTest, public ::testing::WithParamInterface<BadInput> {};

TEST_P(BadOptions, ExitWithStatusTwoAndNameTheProblem) {
  std::vector<std::string> args = GetParam().args;
  args.insert(args.end(), {"--quiet", "--out", (dir_ / "out").string()});
  const Result r = RunTrace(args);
  EXPECT_EQ(r.status, 2) << r.output;
  EXPECT_NE(r.output.find(GetParam().message), std::string::npos) << r.output;
  EXPECT_FALSE(fs::exists(dir_ / "out" / "summary.json"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadOptions,
    ::testing::Values(
        BadInput{"unknown_option", {"--bogus"}, "--bogus"},
        BadInput{"rays_zero", {"--rays", "0"}, "--rays: 0 is out of range [1, 1000000000]"},
        BadInput{"rays_malformed", {"--rays", "12x"}, "--rays: '12x' is not an integer; expected one in [1, 1000000000]"},
        BadInput{"rays_huge", {"--rays", "99999999999999999999"}, "--rays: 99999999999999999999 is out of range"},
        BadInput{"threads_zero", {"-j", "0"}, "--threads: 0 is out of range [1, 4096]"},
        BadInput{"azimuth_malformed", {"--azimuth", "1e"}, "--azimuth: '1e' is not a number; expected a value in [-360, 360]"},
        BadInput{"orientation_out_of_range", {"--orientation", "400"}, "--orientation: 400 is out of range [-360, 360]"},
        BadInput{"theta_above_90", {"--theta", "95"}, "--theta: 95 is out of range; angles lie in [0, 90]"},
        BadInput{"theta_negative_start", {"--theta", "-5:10:5"}, "--theta: -5 is out of range"},
        BadInput{"theta_malformed", {"--theta", "1O"}, "--theta: '1O' is not a number"},
        BadInput{"theta_two_parts", {"--theta", "0:10"}, "START:STOP:STEP"},
        BadInput{"step_zero", {"--theta", "0:10:0"}, "--theta: step 0 must be > 0"},
        BadInput{"step_negative", {"--theta", "0:10:-1"}, "must be > 0"},
        BadInput{"stop_below_start", {"--theta", "10:0:1"}, "below start"},
        BadInput{"index_zero", {"--index-entered", "0"}, "--index-entered: 0 is out of range (0, 100]"},
        BadInput{"index_too_big", {"--index-arrived", "1e3"}, "--index-arrived: 1e3 is out of range (0, 100]"},
        BadInput{"index_nan", {"--index-arrived", "nan"}, "--index-arrived: 'nan' is not a number"},
        BadInput{"mode_unknown", {"--mode", "diffuse"}, "--mode"},
        BadInput{"normal_zero", {"--normal", "0,0,0"}, "--normal: must have a non-zero length"},
        BadInput{"normal_two_components", {"--normal", "0,1"}, "--normal"},
        BadInput{"seed_negative", {"--seed", "-1"}, "--seed: -1 is out of range [0, 9007199254740992]"},
        BadInput{"seed_plus_rays_beyond_2_53", {"--seed", "9007199254740992"}, "--seed: SEED + rays must not exceed 2^53"},
        BadInput{"map_angle_malformed", {"--map-angle", "abc"}, "--map-angle = abc"},
        BadInput{"normal_malformed", {"--normal", "a,0,1"}, "--normal = a,0,1"},
        BadInput{"map_angle_not_traced", {"--theta", "0:10:5", "--map-angle", "7"}, "--map-angle: 7 is not one"},
        BadInput{"library_missing", {"--library", "/nonexistent/libnothing.so"}, "cannot load scatter library"},
        BadInput{"library_without_entry_points", {"--library", QEL_NO_ENTRY_LIBRARY}, "has no entry point"}),
    CaseName{});

TEST_F(CliTest, UnwritableOutputFolderIsAnError) {
  std::ofstream(dir_ / "plain-file") << "x";
  const Result r = RunTrace({"--theta", "10", "-n", "100", "-q", "--out", (dir_ / "plain-file" / "out").string()});
  EXPECT_EQ(r.status, 2) << r.output;
  EXPECT_NE(r.output.find("--out: cannot create folder"), std::string::npos) << r.output;
}

TEST_F(CliTest, FileThatCannotBeReplacedIsAnErrorAndLeavesNoPartialFile) {
  // A non-empty folder named summary.json cannot be renamed over.
  fs::create_directories(dir_ / "summary.json" / "occupied");
  const Result r = RunTrace({"--theta", "10", "-n", "100", "-q", "--out", dir_.string()});
  EXPECT_EQ(r.status, 2) << r.output;
  EXPECT_NE(r.output.find("cannot write '" + (dir_ / "summary.json").string() + "'"), std::string::npos) << r.output;
  for (const auto& entry : fs::directory_iterator(dir_))
    EXPECT_NE(entry.path().filename().string()[0], '.') << "left behind: " << entry.path();
}

TEST_F(CliTest, HelpStatesTheDirectionConvention) {
  const Result r = RunTrace({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.output.find("d = -(sin t cos p u + sin t sin p v + cos t n)"), std::string::npos) << r.output;
}

TEST_F(CliTest, SingleAngleWritesSummaryMapAndRays) {
  const Result r = RunTrace({"--theta", "35", "--index-entered", "1.0", "--index-arrived", "1.5", "-n", "3000", "--csv",
                        "-q", "--out", dir_.string()});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("Orientation of QEL"), std::string::npos) << r.output;

  const auto json = nlohmann::json::parse(Slurp(dir_ / "summary.json"));
  ASSERT_EQ(json["angles"].size(), 1u);
  const auto& row = json["angles"][0];
  EXPECT_EQ(row["rays"], 3000);
  EXPECT_EQ(row["unexplained_rays"], 0);
  EXPECT_GT(row["diffuse_fraction"].get<double>(), 0.0);
  EXPECT_DOUBLE_EQ(row["front_fraction"].get<double>() + row["back_fraction"].get<double>(), 1.0);

  EXPECT_EQ(Slurp(dir_ / "directions-35.png").substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_FALSE(fs::exists(dir_ / "sweep.png"));
  const std::string csv = Slurp(dir_ / "rays.csv");
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 3001);
  for (const auto& entry : fs::directory_iterator(dir_))  // no temporaries left behind
    EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
}

TEST_F(CliTest, SweepSummaryIsTheSameForOneAndEightThreads) {
  const std::vector<std::string> scene = {"--theta", "0:60:20", "--index-entered", "1.0", "--index-arrived", "1.5",
                                          "-n", "20000", "-q", "--out"};
  std::vector<std::string> one = scene, eight = scene;
  one.insert(one.end(), {(dir_ / "one").string(), "-j", "1"});
  eight.insert(eight.end(), {(dir_ / "eight").string(), "-j", "8"});
  ASSERT_EQ(RunTrace(one).status, 0);
  ASSERT_EQ(RunTrace(eight).status, 0);
  const std::string a = Slurp(dir_ / "one" / "summary.json");
  EXPECT_FALSE(a.empty());
  EXPECT_EQ(a, Slurp(dir_ / "eight" / "summary.json"));
  EXPECT_EQ(Slurp(dir_ / "one" / "sweep.png").substr(1, 3), "PNG");
}

}  // namespace
