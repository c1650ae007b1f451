// qel-trace run as a user runs it: a subprocess with options, checked by its
// exit status, its messages and the files it leaves.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "case_name.h"
#include "run_tool.h"

namespace {

using qel::test::CaseName;

namespace fs = std::filesystem;

using qel::test::ExpectNoTemporaries;
using qel::test::Launch;
using qel::test::Listing;
using qel::test::Result;
using qel::test::Slurp;
using qel::test::Spawn;
using qel::test::Wait;
using CliTest = qel::test::ToolTest;

// One command line that the tool must refuse. The message is matched as a substring, so a case
// gives only the part that matters, down to just the option's name where the rest of the wording
// is not under test.
struct BadInput {
  std::string name;
  std::vector<std::string> args;
  std::string message;  // a part of the message that must appear
};

// googletest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// the struct. Without it a failing case would be printed as the raw bytes of the object.
void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

// The fixture base already makes this a test class, so only the parameter interface is added;
// inheriting TestWithParam as well would bring in a second testing::Test.
class BadOptions : public CliTest, public ::testing::WithParamInterface<BadInput> {};

TEST_P(BadOptions, ExitWithStatusTwoAndNameTheProblem) {
  std::vector<std::string> args = GetParam().args;
  // The folder out below dir_ is not created here, so a summary.json found in it later can only
  // come from a run that went ahead in spite of the bad option.
  args.insert(args.end(), {"--quiet", "--out", (dir_ / "out").string()});
  const Result r = RunTrace(args);
  EXPECT_EQ(r.status, 2) << r.output;
  EXPECT_NE(r.output.find(GetParam().message), std::string::npos) << r.output;
  EXPECT_FALSE(fs::exists(dir_ / "out" / "summary.json"));
  // Every line the tool says starts with its name.
  std::istringstream lines(r.output);
  // rfind with position 0 tries only the start of the line, so it gives 0 exactly when the line
  // begins with the prefix. A blank line fails too. Empty output would skip the loop, but the
  // message search above has already failed by then.
  for (std::string line; std::getline(lines, line);) EXPECT_EQ(line.rfind("qel-trace: ", 0), 0u) << line;
}

// In the expected ranges a round bracket excludes the bound: index 0 is refused by (0, 100]. Some
// cases pass the first check and must be caught by a later one: seed 9007199254740992 is 2^53,
// itself inside [0, 2^53], but with at least one ray the sum goes past the limit. Likewise 1e-155
// is a permitted index, refused only once the Fresnel transmittance is computed. The malformed
// angle 1O ends in the letter O, not a zero.
INSTANTIATE_TEST_SUITE_P(
    Table, BadOptions,
    ::testing::Values(
        BadInput{"unknown_option", {"--bogus"}, "--bogus"},
        BadInput{"rays_zero", {"--rays", "0"}, "--rays: 0 is out of range [1, 1000000000]"},
        BadInput{
            "rays_malformed", {"--rays", "12x"}, "--rays: '12x' is not an integer; expected one in [1, 1000000000]"},
        BadInput{"rays_huge", {"--rays", "99999999999999999999"}, "--rays: 99999999999999999999 is out of range"},
        BadInput{"threads_zero", {"-j", "0"}, "--threads: 0 is out of range [1, 4096]"},
        BadInput{"azimuth_malformed",
                 {"--azimuth", "1e"},
                 "--azimuth: '1e' is not a number; expected a value in [-360, 360]"},
        BadInput{
            "orientation_out_of_range", {"--orientation", "400"}, "--orientation: 400 is out of range [-360, 360]"},
        BadInput{"theta_above_90", {"--theta", "95"}, "--theta: 95 is out of range [0, 90]"},
        BadInput{"theta_negative_start", {"--theta", "-5:10:5"}, "--theta: -5 is out of range"},
        BadInput{"theta_malformed", {"--theta", "1O"}, "--theta: '1O' is not a number"},
        BadInput{"theta_two_parts", {"--theta", "0:10"}, "START:STOP:STEP"},
        BadInput{"step_zero", {"--theta", "0:10:0"}, "--theta: step 0 must be > 0"},
        BadInput{"step_negative", {"--theta", "0:10:-1"}, "must be > 0"},
        BadInput{"stop_below_start", {"--theta", "10:0:1"}, "below start"},
        BadInput{"index_zero", {"--index-entered", "0"}, "--index-entered: 0 is out of range (0, 100]"},
        BadInput{"index_too_big", {"--index-arrived", "1e3"}, "--index-arrived: 1e3 is out of range (0, 100]"},
        BadInput{"index_nan", {"--index-arrived", "nan"}, "--index-arrived: 'nan' is not a number"},
        BadInput{"index_without_a_finite_fresnel",
                 {"--index-entered", "1e-155", "--theta", "0"},
                 "the facet's Fresnel transmittance at 0° is not a finite number"},
        BadInput{"mode_unknown", {"--mode", "diffuse"}, "--mode"},
        BadInput{"normal_zero", {"--normal", "0,0,0"}, "--normal: must have a non-zero length"},
        BadInput{"normal_two_components", {"--normal", "0,1"}, "--normal"},
        BadInput{"seed_negative", {"--seed", "-1"}, "--seed: -1 is out of range [0, 9007199254740992]"},
        BadInput{
            "seed_plus_rays_beyond_2_53", {"--seed", "9007199254740992"}, "--seed: SEED + rays must not exceed 2^53"},
        BadInput{"rays_not_whole", {"--rays", "1.5"}, "--rays: '1.5' is not an integer"},
        BadInput{"rays_exponent_not_whole", {"--rays", "15e-1"}, "--rays: '15e-1' is not an integer"},
        BadInput{"rays_exponent_too_big", {"--rays", "2e9"}, "--rays: 2e9 is out of range [1, 1000000000]"},
        BadInput{"seeds_unknown", {"--seeds", "shuffled"}, "--seeds"},
        BadInput{"format_unknown", {"--format", "png,gif"}, "--format"},
        BadInput{"map_angle_malformed",
                 {"--map-angle", "abc"},
                 "--map-angle: 'abc' is not a number; expected a value in [0, 90]"},
        BadInput{"normal_malformed", {"--normal", "a,0,1"}, "--normal: 'a' is not a number; expected X,Y,Z"},
        BadInput{"map_angle_not_traced", {"--theta", "0:10:5", "--map-angle", "7"}, "--map-angle: 7 is not one"},
        BadInput{"library_missing", {"--library", "/nonexistent/libnothing.so"}, "cannot load scatter library"},
        BadInput{"library_without_entry_points", {"--library", QEL_NO_ENTRY_LIBRARY}, "has no entry point"}),
    CaseName{});

// Covers the path itself being a file, a parent of the path being a file, and a device node, each
// for a trace and for --check, so both modes have to make the same test with the same words.
TEST_F(CliTest, OutputFolderThatIsAFileIsRefusedBeforeTheTrace) {
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the tool starts.
  std::ofstream(dir_ / "plain-file") << "x";
  const std::string file = (dir_ / "plain-file").string(), inside = (dir_ / "plain-file" / "out").string();
  const struct {
    std::string out, message;
  } cases[] = {
      {file, "qel-trace: --out: '" + file + "' is a file, not a folder\n"},
      {inside,
       "qel-trace: --out: '" + file + "' is a file, not a folder, so it cannot hold the folder '" + inside + "'\n"},
      {"/dev/null", "qel-trace: --out: '/dev/null' is a character device, not a folder\n"},
  };
  for (const auto& c : cases)
    for (const bool check : {false, true}) {
      const Result r = RunTrace(check ? std::vector<std::string>{"--check", "--out", c.out}
                                      : std::vector<std::string>{"--theta", "10", "-n", "100", "--out", c.out});
      // The whole output is compared, not searched, so a header, a progress line or a second
      // message before the refusal would fail the case.
      EXPECT_EQ(r.status, 2) << r.output;
      // Said alone: before the library is loaded, nothing traced.
      EXPECT_EQ(r.output, c.message) << c.out << (check ? " --check" : "");
    }
  std::ifstream in(dir_ / "plain-file");
  // The one byte written at the start is still there, so none of the refused runs truncated or
  // replaced the file. The empty braces are the end-of-stream iterator.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "x");
}

TEST_F(CliTest, FileThatCannotBeReplacedIsAnErrorAfterTheTableAndLeavesNoPartialFile) {
  // A non-empty folder named summary.json cannot be renamed over.
  fs::create_directories(dir_ / "summary.json" / "occupied");
  // The folder is not empty, so --overwrite is given to let the run go on to the point where it
  // writes its files; without it the refusal would come before the trace.
  const Result r = RunTrace({"--theta", "10", "-n", "100", "-q", "--overwrite", "--out", dir_.string()});
  EXPECT_EQ(r.status, 2) << r.output;
  const std::size_t error = r.output.find("qel-trace: cannot write '" + (dir_ / "summary.json").string() + "'");
  // This has to hold for the next comparison to mean anything: npos is the largest size_t, so a
  // missing error message would count as coming after the table. A missing table, on the other
  // hand, makes that comparison fail by itself.
  EXPECT_NE(error, std::string::npos) << r.output;
  EXPECT_LT(r.output.find("Fresnel"), error) << "the table comes first:\n" << r.output;
  ExpectNoTemporaries(dir_);
  EXPECT_TRUE(fs::exists(dir_ / "angles.csv"));  // the other files were written
}

// A disk that fills up: writes are limited per file (RLIMIT_FSIZE, so a write
// beyond it fails with EFBIG as on a full disk), and the files larger than the
// limit cannot be written.  At 20 degrees with 20000 rays the files come to
// about: rays.csv 1.3 MB, distribution.csv 500 kB, summary.json 96 kB,
// directions-20.png 92 kB, profile-20.png 32 kB, directions-20.svg 210 kB.
struct FullDiskCase {
  std::string name;
  // Applies to each file separately and not to their sum, so in the same run the small files
  // succeed while the large ones fail.
  long long limit;                 // bytes per file
  std::vector<std::string> args;   // besides the scene
  // Need not be complete: at 64 KiB distribution.csv is over the limit as well, though the case
  // does not list it.
  std::vector<std::string> lost;   // the files that cannot be written
  std::vector<std::string> whole;  // files that must be written all the same
};

void PrintTo(const FullDiskCase& c, std::ostream* os) { *os << c.name; }

class FullDisk : public CliTest, public ::testing::WithParamInterface<FullDiskCase> {};

TEST_P(FullDisk, LosesNoResultAndLeavesNoPartialFile) {
  const FullDiskCase& c = GetParam();
  std::vector<std::string> args = {"--theta", "20", "-n", "20000", "-q", "--out", dir_.string()};
  args.insert(args.end(), c.args.begin(), c.args.end());
  // Designated initializers must follow the order in which the members are declared, so cwd is
  // named first even though it stays empty.
  const Result r = RunTrace(args, {.cwd = {}, .file_size_limit = c.limit});
  // Writing at the limit also raises SIGXFSZ, whose default action kills the process. An ordinary
  // exit with status 2 therefore shows that the signal did not end the tool and that the failed
  // write was reported as an error.
  EXPECT_EQ(r.status, 2) << r.output;
  const std::size_t table = r.output.find("Fresnel");
  EXPECT_NE(table, std::string::npos) << r.output;
  for (const std::string& file : c.lost) {
    const std::size_t error = r.output.find("qel-trace: cannot write '" + (dir_ / file).string() + "'");
    EXPECT_NE(error, std::string::npos) << file << "\n" << r.output;
    EXPECT_LT(table, error) << "the table comes first:\n" << r.output;
    // The final name must not exist at all: a truncated CSV or picture under its real name could
    // be taken for a complete result.
    EXPECT_FALSE(fs::exists(dir_ / file)) << "a partial " << file << " was left";
  }
  for (const std::string& file : c.whole) EXPECT_TRUE(fs::exists(dir_ / file)) << file;
  ExpectNoTemporaries(dir_);
  // In the 64 KiB case summary.json is itself among the lost files, so there is no manifest left
  // to compare with the folder.
  if (!fs::exists(dir_ / "summary.json")) return;
  const auto json = nlohmann::json::parse(Slurp(dir_ / "summary.json"));
  EXPECT_EQ(json["angles"][0]["rays"], 20000);
  // The manifest lists what was written, and only that.
  std::vector<std::string> listed = json["files"];
  // The manifest keeps its own order, as the interrupt test below shows with summary.json ahead of
  // report.html, so it is sorted before the comparison with the folder's listing.
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, Listing(dir_));
}

// Each limit falls between the sizes given above. 256 KiB is 262144 bytes: under the two CSV
// files, over the 96 kB summary. 64 KiB is 65536 bytes: under the 92 kB map and the summary, over
// the 32 kB profile. 160 KiB is 163840 bytes: over the summary, under the 210 kB SVG map. A change
// in the output that moves a file across its limit needs a new limit here.
INSTANTIATE_TEST_SUITE_P(
    Table, FullDisk,
    ::testing::Values(
        FullDiskCase{"streamed_csv",
                     256 * 1024,
                     {"--csv"},
                     {"rays.csv", "distribution.csv"},
                     {"summary.json", "angles.csv", "directions-20.png", "profile-20.png"}},
        FullDiskCase{
            "png_picture", 64 * 1024, {}, {"directions-20.png", "summary.json"}, {"angles.csv", "profile-20.png"}},
        FullDiskCase{"svg_picture",
                     160 * 1024,
                     {"--format", "svg"},
                     {"directions-20.svg", "distribution.csv"},
                     {"summary.json", "angles.csv"}}),
    CaseName{});

TEST_F(CliTest, HelpStatesTheDirectionConventionAndTheExitStatuses) {
  const Result r = RunTrace({"--help"});
  EXPECT_EQ(r.status, 0);
  // Fixes the sign of the convention: at t = 0 the sines vanish and d = -n, so the ray travels
  // against the surface normal.
  EXPECT_NE(r.output.find("d = -(sin t cos p u + sin t sin p v + cos t n)"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("4 the scatter library ended or broke the run"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("130 interrupted by SIGINT"), std::string::npos) << r.output;
}

TEST_F(CliTest, VersionIsPrinted) {
  const Result r = RunTrace({"--version"});
  EXPECT_EQ(r.status, 0);
  // Compared whole, so any extra line on either side of the version would fail.
  EXPECT_EQ(r.output, std::string("qel-trace ") + QEL_TRACE_VERSION + "\n");
}

// sweep.svg paints the Fresnel curve after the points, so that it lies on top
// of them and the reader sees it pass through each one: in the drawing's
// order, the transmitted (red) and diffuse (green) markers come before the
// first stroke of the curve's blue, which nothing else in the plot uses.
TEST_F(CliTest, SweepDrawsTheFresnelCurveOverThePoints) {
  // SVG is text that keeps the painting order, which lets positions in the file stand for what is
  // drawn on top; a PNG would not show the order.
  const Result r = RunTrace({"--theta", "0:85:5", "-n", "2000", "-q", "--format", "svg", "--out", dir_.string()});
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string svg = Slurp(dir_ / "sweep.svg");
  // The colours of plots.cpp as cairo writes them: 214,39,40; 44,160,44; 31,119,180.
  const std::size_t red = svg.find("rgb(83.921569%,15.294118%,15.686275%)"),
                    green = svg.find("rgb(17.254902%,62.745098%,17.254902%)"),
                    blue = svg.find("rgb(12.156863%,46.666667%,70.588235%)");
  // Each channel is its 8-bit value over 255 in percent, for example 214 / 255 = 83.921569%. The
  // three colours must be found before they are compared, because a missing blue would be npos and
  // lie after everything. A change of palette in the plots has to be repeated in these strings.
  ASSERT_NE(red, std::string::npos);
  ASSERT_NE(green, std::string::npos);
  ASSERT_NE(blue, std::string::npos);
  EXPECT_LT(red, blue) << "the transmitted fractions are drawn over the Fresnel curve";
  EXPECT_LT(green, blue) << "the diffuse fractions are drawn over the Fresnel curve";
}

TEST_F(CliTest, SingleAngleWritesSummaryMapsDistributionAndRays) {
  // The count is given as 3e3 to show that exponent notation is accepted when the value is whole;
  // 15e-1 is refused in the table of bad options.
  const Result r = RunTrace({"--theta", "35", "--index-entered", "1.0", "--index-arrived", "1.5", "-n", "3e3", "--csv",
                             "-q", "--format", "png,svg,pdf", "--out", dir_.string()});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("Orientation of QEL"), std::string::npos) << r.output;
  // The work is announced before the table.
  EXPECT_LT(r.output.find("tracing 3000 rays in all, about "), r.output.find("Fresnel")) << r.output;

  const auto json = nlohmann::json::parse(Slurp(dir_ / "summary.json"));
  ASSERT_EQ(json["angles"].size(), 1u);
  const auto& row = json["angles"][0];
  EXPECT_EQ(row["rays"], 3000);
  EXPECT_EQ(row["unexplained_rays"], 0);
  EXPECT_GT(row["diffuse_fraction"].get<double>(), 0.0);
  // Every one of the 3000 rays must be on one side or the other, so a ray lost from both counts,
  // or held in both, breaks the sum.
  EXPECT_EQ(row["front_rays"].get<int>() + row["back_rays"].get<int>(), 3000);
  for (const char* name : {"transmitted", "front", "back", "in_plane", "nan", "diffuse"}) {
    const std::string f = std::string(name) + "_fraction";
    // The interval must hold the fraction and also have a width above zero, even for a count of 0.
    // The plain normal approximation would fail that: at x = 0 its half-width 1.96 sqrt(x (1 - x)
    // / n) is 0, and the interval shrinks to a point.
    const double low = row[f + "_ci95"][0], high = row[f + "_ci95"][1], x = row[f];
    EXPECT_LE(low, x) << f;
    EXPECT_GE(high, x) << f;
    EXPECT_LT(low, high) << f;
    // Exact equality of doubles is intended: the same division gives the same bits, and the JSON
    // number reads back to the same double.
    EXPECT_EQ(row[std::string(name) + "_rays"].get<double>() / 3000.0, x) << f;
  }
  // The maps hold every ray of their side, bin by bin.
  ASSERT_EQ(json["maps"].size(), 2u);
  // Counts are stored as rows along v, each with one entry for every u bin. The two size checks
  // establish that shape before the bins are summed.
  for (const auto& map : json["maps"]) {
    ASSERT_EQ(map["counts"].size(), map["bins_v"].get<std::size_t>());
    long long sum = 0;
    for (const auto& v_row : map["counts"]) {
      ASSERT_EQ(v_row.size(), map["bins_u"].get<std::size_t>());
      for (const auto& n : v_row) sum += n.get<long long>();
    }
    // The map's side, front or back, picks the row's front_rays or back_rays, so a ray that falls
    // outside the bins or is binned on the wrong side shows up as a difference.
    EXPECT_EQ(sum, row[map["side"].get<std::string>() + "_rays"].get<long long>()) << map["side"];
  }

  EXPECT_EQ(Slurp(dir_ / "directions-35.png").substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(Slurp(dir_ / "directions-35.pdf").substr(0, 5), "%PDF-");
  EXPECT_NE(Slurp(dir_ / "profile-35.svg").find("<svg"), std::string::npos);
  // A sweep plot needs several angles; the run over three angles further down does write one.
  EXPECT_FALSE(fs::exists(dir_ / "sweep.png"));
  const std::string csv = Slurp(dir_ / "rays.csv");
  // One header line and 3000 rays, each line ended by a line break.
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 3001);
  const std::string distribution = Slurp(dir_ / "distribution.csv");
  // One header line and 90 * 72 = 6480 bins for the single angle, 6481 lines in all; bins without
  // rays have to be written too for this to hold.
  EXPECT_EQ(std::count(distribution.begin(), distribution.end(), '\n'), 1 + 90 * 72);
  ExpectNoTemporaries(dir_);
  std::vector<std::string> listed = json["files"];
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, Listing(dir_));
}

TEST_F(CliTest, SameResultsForOneAndEightThreads) {
  // The list ends with --out on purpose, so the folder must be the first thing appended to each
  // copy, ahead of -j.
  const std::vector<std::string> scene = {
      "--theta", "0:60:20", "--map-angle", "40",   "--index-entered", "1.0", "--index-arrived", "1.5", "-n",
      "20000",   "--csv",   "-q",          "--out"};
  std::vector<std::string> one = scene, eight = scene;
  one.insert(one.end(), {(dir_ / "one").string(), "-j", "1"});
  eight.insert(eight.end(), {(dir_ / "eight").string(), "-j", "8"});
  ASSERT_EQ(RunTrace(one).status, 0);
  ASSERT_EQ(RunTrace(eight).status, 0);
  const auto a = nlohmann::json::parse(Slurp(dir_ / "one" / "summary.json"));
  const auto b = nlohmann::json::parse(Slurp(dir_ / "eight" / "summary.json"));
  // Only the results are compared. The summaries as a whole must differ, since they also record
  // the command line, the thread count and the elapsed time.
  EXPECT_EQ(a["angles"], b["angles"]);
  EXPECT_EQ(a["maps"], b["maps"]);
  EXPECT_EQ(a["threads"], 1);
  EXPECT_EQ(b["threads"], 8);
  for (const char* file : {"rays.csv", "angles.csv", "distribution.csv"}) {
    const std::string text = Slurp(dir_ / "one" / file);
    // Two empty texts would compare equal, so without this a file that both runs failed to write
    // would pass.
    EXPECT_FALSE(text.empty()) << file;
    EXPECT_EQ(text, Slurp(dir_ / "eight" / file)) << file;
  }
  // Skips the signature's first byte, which is not ASCII, and compares the three letters after it.
  EXPECT_EQ(Slurp(dir_ / "one" / "sweep.png").substr(1, 3), "PNG");
}

TEST_F(CliTest, FolderWithFilesIsRefusedAndOverwriteRemovesOnlyThePreviousRunsFiles) {
  const std::vector<std::string> scene = {"--theta", "0:20:10", "-n", "500", "-q", "--out", dir_.string()};
  std::vector<std::string> first = scene;
  // Only this first run asks for the ray file. The later ones do not write it, so its
  // disappearance can only mean that the tool removed it.
  first.push_back("--csv");
  ASSERT_EQ(RunTrace(first).status, 0);
  ASSERT_TRUE(fs::exists(dir_ / "rays.csv"));
  // Stands for a file of the user's own, which --overwrite must leave alone.
  std::ofstream(dir_ / "notes.txt") << "mine";

  const Result refused = RunTrace(scene);
  EXPECT_EQ(refused.status, 2) << refused.output;
  EXPECT_NE(refused.output.find("already holds files"), std::string::npos) << refused.output;
  EXPECT_NE(refused.output.find("rays.csv"), std::string::npos) << refused.output;
  EXPECT_NE(refused.output.find("--overwrite"), std::string::npos) << refused.output;
  EXPECT_TRUE(fs::exists(dir_ / "rays.csv"));

  std::vector<std::string> again = scene;
  again.push_back("--overwrite");
  // A result file the previous run did not write (an older run's map) would
  // stay beside the new results: refused, and nothing is removed.
  std::ofstream(dir_ / "directions-40.png") << "older";
  const Result stale = RunTrace(again);
  EXPECT_EQ(stale.status, 2) << stale.output;
  EXPECT_NE(stale.output.find("qel-trace: --out: folder '" + dir_.string() + "' holds directions-40.png, named as"),
            std::string::npos)
      << stale.output;
  EXPECT_TRUE(fs::exists(dir_ / "rays.csv"));
  // Clears the obstacle by hand, so that the same command now succeeds and nothing but the stray
  // map can have caused the refusal.
  fs::remove(dir_ / "directions-40.png");

  const Result r = RunTrace(again);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_FALSE(fs::exists(dir_ / "rays.csv")) << "the previous run's file stays beside the new results";
  EXPECT_EQ(Slurp(dir_ / "notes.txt"), "mine");
  EXPECT_TRUE(fs::exists(dir_ / "sweep.png"));
}

// The digest as coreutils computes it.
std::string Sha256Sum(const fs::path& file) {
  // Runs an external program so that the digest in the manifest is checked against an independent
  // implementation and not against the tool's own code.
  const std::string command = "sha256sum '" + file.string() + "'";
  std::FILE* pipe = popen(command.c_str(), "r");
  // 64 hexadecimal digits and a terminator; the zero fill supplies the terminator, since fread
  // adds none.
  char digest[65] = {};
  // If the command cannot start or prints fewer than 64 characters, the result is the empty
  // string, which makes the comparison in the test fail instead of matching part of a digest.
  if (pipe == nullptr || std::fread(digest, 1, 64, pipe) != 64) digest[0] = '\0';
  if (pipe != nullptr) pclose(pipe);
  return digest;
}

TEST_F(CliTest, ManifestRecordsTheRun) {
  // Kept in a variable because the manifest must repeat these arguments word for word, 1e3
  // included, and not in a normalised form.
  const std::vector<std::string> args = {"--theta",
                                         "0:0.6:0.1",
                                         "-n",
                                         "1e3",
                                         "-j",
                                         "3",
                                         "--seeds",
                                         "random",
                                         "--seed",
                                         "42",
                                         "-q",
                                         "--library",
                                         QEL_SCATTER_LIBRARY_PATH,
                                         "--out",
                                         dir_.string()};
  const Result r = RunTrace(args);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find(", seeds random (master seed 42), 3 threads\n"), std::string::npos) << r.output;
  const std::string text = Slurp(dir_ / "summary.json");
  const auto json = nlohmann::json::parse(text);
  EXPECT_EQ(json["tool_version"], QEL_TRACE_VERSION);
  // The recorded command line begins with the program's own path, as argv does, followed by the
  // options in the order given.
  std::vector<std::string> command_line = {QEL_TRACE_EXECUTABLE};
  command_line.insert(command_line.end(), args.begin(), args.end());
  EXPECT_EQ(json["command_line"], command_line);
  EXPECT_EQ(json["library"]["path"], QEL_SCATTER_LIBRARY_PATH);
  EXPECT_EQ(json["library"]["size"], fs::file_size(QEL_SCATTER_LIBRARY_PATH));
  EXPECT_EQ(json["library"]["sha256"], Sha256Sum(QEL_SCATTER_LIBRARY_PATH));
  EXPECT_EQ(json["library"]["label"], "Orientation of QEL");
  EXPECT_EQ(json["threads"], 3);
  EXPECT_EQ(json["seed_rule"]["name"], "random");
  EXPECT_EQ(json["seed_rule"]["seed"], 42);
  EXPECT_EQ(json["platform"].get<std::string>().rfind("linux-", 0), 0u);
  EXPECT_EQ(json["interrupted"], false);
  EXPECT_TRUE(json["warnings"].empty());
  EXPECT_GE(json["elapsed_s"].get<double>(), 0.0);
  // The length of a UTC time to the second in ISO 8601 form: 10 characters of date, the T, 8 of
  // time and the Z make 20.
  EXPECT_EQ(json["started_utc"].get<std::string>().size(), 20u);
  std::vector<std::string> listed = json["files"];
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, Listing(dir_));
  // Angles as given: 0.3, never 0.30000000000000004, in the JSON and the CSV.
  ASSERT_EQ(json["angles"].size(), 7u);
  // Searches the raw text, since parsing would hide how the number was spelled. The comma directly
  // after 0.3 rules out further digits.
  EXPECT_NE(text.find("\"polar_deg\": 0.3,"), std::string::npos);
  EXPECT_EQ(text.find("0.30000000000000004"), std::string::npos);
  // The leading line break ties the match to the start of a row, so that 0.3 is the angle and 1000
  // its ray count.
  EXPECT_NE(Slurp(dir_ / "angles.csv").find("\n0.3,1000,"), std::string::npos);
}

TEST_F(CliTest, BareLibraryNameIsAFileInTheCurrentFolder) {
  fs::copy_file(QEL_SCATTER_LIBRARY_PATH, dir_ / "libcopy.so");
  // The dynamic loader looks up a name without a slash in the system's library folders and not in
  // the current one. The ./ expected in the header shows that the tool turned the bare name into a
  // path first. With one ray, one angle and one thread, the same run also checks the singular
  // forms in the header.
  const Result r = RunTrace({"--theta", "10", "-n", "1", "-j", "1", "-q", "--library", "libcopy.so", "--out", "out"},
                            {.cwd = dir_, .file_size_limit = -1});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("library: ./libcopy.so"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("1 ray per angle, 1 angle, seeds sequential (seed 0), 1 thread\n"), std::string::npos)
      << r.output;
  // The manifest names the file, not the path relative to where the run started.
  const auto json = nlohmann::json::parse(Slurp(dir_ / "out" / "summary.json"));
  const fs::path recorded = json["library"]["path"].get<std::string>();
  EXPECT_TRUE(recorded.is_absolute()) << recorded;
  // Compares the files themselves and not the spelling of their paths, so a temporary folder
  // reached through a symbolic link does not fail the test.
  EXPECT_TRUE(fs::equivalent(recorded, dir_ / "libcopy.so")) << recorded;
}

TEST_F(CliTest, FacetMetFromBehindIsFlagged) {
  // The ray mirrored at a surface facing down meets the facet from behind:
  // Fresnel 0.96, transmitted 0.
  const Result r = RunTrace({"--normal", "0,0,-1", "-t", "30", "-n", "1000", "-q", "--out", dir_.string()});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("30*"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("from behind"), std::string::npos) << r.output;
  const auto json = nlohmann::json::parse(Slurp(dir_ / "summary.json"));
  const auto& row = json["angles"][0];
  EXPECT_EQ(row["facet_from_behind"], true);
  // The high Fresnel value beside a transmitted count of 0 would look like a contradiction in the
  // table, which is why the flag and the note must come with it.
  EXPECT_GT(row["fresnel_transmittance"].get<double>(), 0.9);
  EXPECT_EQ(row["transmitted_rays"], 0);
  EXPECT_NE(row["note"].get<std::string>().find("from behind"), std::string::npos);
}

TEST_F(CliTest, MirrorModeMarksNoSurfaceRefraction) {
  // The direction maps mark the specular directions of this same list.
  const Result r = RunTrace({"--mode", "mirror", "-t", "30", "-n", "100", "-q", "--out", dir_.string()});
  ASSERT_EQ(r.status, 0) << r.output;
  const auto json = nlohmann::json::parse(Slurp(dir_ / "summary.json"));
  std::vector<std::string> names;
  for (const auto& s : json["angles"][0]["specular"]) names.push_back(s["name"]);
  // The full list in its order: a surface_refracted entry, or any other extra one, fails here as
  // well as in the maps below.
  EXPECT_EQ(names, (std::vector<std::string>{"incident", "surface_mirror", "facet_reflected"}));
  for (const auto& map : json["maps"])
    for (const auto& s : map["specular"]) EXPECT_NE(s["name"], "surface_refracted");
}

// SIGINT (Ctrl-C) and SIGTERM stop a long run at the next chunk.
struct InterruptCase {
  std::string name;
  int signal;
  // The shell's convention of 128 plus the signal number: SIGINT is 2 and gives 130, SIGTERM is 15
  // and gives 143.
  int status;
  std::string message;
};

void PrintTo(const InterruptCase& c, std::ostream* os) { *os << c.name; }

class Interrupt : public CliTest, public ::testing::WithParamInterface<InterruptCase> {};

TEST_P(Interrupt, LeavesASummaryOfTheFinishedAnglesAndNoTemporaries) {
  // 90 angles of 100,000 rays on two threads: seconds of work.
  const fs::path log = root_ / "log";
  // The log goes to root_ and not to dir_, so that the listing of dir_ checked later holds only
  // what the tool left. With --csv the run also has a ray file in progress, which the interruption
  // must clean up.
  const pid_t pid = Spawn({"--theta", "0:89:1", "-n", "1e5", "-j", "2", "--csv", "-q", "--out", dir_.string()}, log);
  // Wait for the header, then for a few angles to finish.
  for (int i = 0; i < 600 && Slurp(log).find("tracing ") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The loop above polls for at most 600 * 10 ms = 6 s and then goes on regardless, so a tool that
  // never prints its header fails the checks below and does not hang the test here.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  kill(pid, GetParam().signal);
  const Result r = Wait(pid, log);
  EXPECT_EQ(r.status, GetParam().status) << r.output;
  EXPECT_NE(r.output.find("qel-trace: interrupted by " + GetParam().message), std::string::npos) << r.output;
  // The CSV files and pictures must be absent altogether, not just cut short: an interrupted run
  // leaves the summary and the report and nothing else.
  EXPECT_EQ(Listing(dir_), (std::vector<std::string>{"report.html", "summary.json"}))
      << "temporaries and partial files are removed";
  const auto json = nlohmann::json::parse(Slurp(dir_ / "summary.json"));
  EXPECT_EQ(json["interrupted"], true);
  EXPECT_NE(json["message"].get<std::string>().find(GetParam().message), std::string::npos);
  // Fewer than 90 angles proves that the signal arrived while the run was still going; on a
  // machine fast enough to finish within the half second this is the line that would fail.
  EXPECT_LT(json["angles"].size(), 90u);
  // The sweep starts at 0 in steps of 1, so entry i must be angle i: the finished angles form an
  // unbroken run from the start. The full 100000 rays in each show that an angle cut off midway is
  // left out and not reported with a smaller count.
  for (std::size_t i = 0; i < json["angles"].size(); ++i) {
    EXPECT_EQ(json["angles"][i]["polar_deg"], static_cast<double>(i));
    EXPECT_EQ(json["angles"][i]["rays"], 100000);
  }
  EXPECT_EQ(json["files"], (std::vector<std::string>{"summary.json", "report.html"}));
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupt,
                         ::testing::Values(InterruptCase{"sigint", SIGINT, 130, "SIGINT"},
                                           InterruptCase{"sigterm", SIGTERM, 143, "SIGTERM"}),
                         CaseName{});

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces its sanitizers with these macros, while Clang answers through __has_feature. The
// inner #if is nested because a preprocessor without __has_feature could not parse the call, even
// behind a defined() test on the same line.
#  define QEL_SANITIZED 1
#elif defined(__has_feature)
#  if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#    define QEL_SANITIZED 1
#  endif
#endif

TEST_F(CliTest, MemoryIsBoundedByTheBinsNotTheRays) {
#ifdef QEL_SANITIZED
  GTEST_SKIP() << "a sanitizer's shadow memory says nothing about the tool's own";
#endif
  // Four million rays at one angle, mapped: kept as rays they alone would take
  // 128 MB (32 bytes each); binned, the whole tool stays far below.
  const Result r = RunTrace({"--theta", "20", "-n", "4e6", "-j", "2", "-q", "--out", dir_.string()});
  ASSERT_EQ(r.status, 0) << r.output;
  // Linux reports the peak in KiB, so the limit is 98304 KiB, or 96 MiB. Storing the rays would
  // take 4,000,000 * 32 bytes = 125,000 KiB for them alone and go over it, while the bins take the
  // same space whatever the ray count.
  EXPECT_LT(r.max_rss_kb, 96 * 1024) << "peak RSS " << r.max_rss_kb << " KiB";
}

}  // namespace
