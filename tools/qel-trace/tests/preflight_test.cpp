// The checks qel-trace makes before it traces: UTF-8 of the paths it records,
// what a --library file is, the temporaries a killed run left, and the
// footprint of a run that users should hear of first.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "case_name.h"
#include "preflight.h"

namespace {

namespace fs = std::filesystem;
using qel::test::CaseName;

struct Utf8Case {
  const char* name;
  std::string text;
  std::string problem;  // empty: UTF-8
};

class Utf8 : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8, InvalidSequencesAreNamedByTheirFirstByte) {
  const auto problem = qel::trace::Utf8Problem(GetParam().text);
  EXPECT_EQ(problem.value_or(""), GetParam().problem);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Utf8,
    testing::Values(Utf8Case{"ascii", "/tmp/out", ""}, Utf8Case{"two_bytes", "caf\xc3\xa9", ""},
                    Utf8Case{"three_bytes", "\xe2\x82\xac", ""}, Utf8Case{"four_bytes", "\xf0\x9f\x98\x80", ""},
                    Utf8Case{"latin1", "caf\xe9", "byte 0xe9 at offset 3 is not UTF-8"},
                    Utf8Case{"lone_continuation", "a\x80", "byte 0x80 at offset 1 is not UTF-8"},
                    Utf8Case{"overlong_slash", "\xc0\xaf", "byte 0xc0 at offset 0 is not UTF-8"},
                    Utf8Case{"overlong_three", "\xe0\x80\xaf", "byte 0xe0 at offset 0 is not UTF-8"},
                    Utf8Case{"surrogate", "x\xed\xa0\x80", "byte 0xed at offset 1 is not UTF-8"},
                    Utf8Case{"above_10ffff", "\xf4\x90\x80\x80", "byte 0xf4 at offset 0 is not UTF-8"},
                    Utf8Case{"truncated", "ab\xe2\x82", "byte 0xe2 at offset 2 is not UTF-8"},
                    Utf8Case{"ff", "\xff", "byte 0xff at offset 0 is not UTF-8"}),
    CaseName{});

TEST(ShowBytes, EscapesOnlyWhatIsNotUtf8) {
  EXPECT_EQ(qel::trace::ShowBytes("caf\xe9/\xc3\xa9t\xc3"), "caf\\xE9/\xc3\xa9t\\xC3");
}

// A folder of fixtures, removed whatever the test's outcome.
class Folder : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qel-preflight-" + std::to_string(::getpid()) + "-" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path Write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return dir_ / name;
  }
  fs::path dir_;
};

// The first bytes of a shared library: an ELF header of the class and machine
// given, little-endian; or a PE image's DOS stub and PE header.
std::string ElfHeader(unsigned char elf_class, unsigned machine) {
  std::string h(64, '\0');
  h[0] = 0x7f, h[1] = 'E', h[2] = 'L', h[3] = 'F', h[4] = static_cast<char>(elf_class), h[5] = 1, h[6] = 1;
  h[16] = 3;  // ET_DYN
  h[20] = 1;  // EV_CURRENT
  h[18] = static_cast<char>(machine & 0xff), h[19] = static_cast<char>(machine >> 8);
  return h;
}

std::string PeHeader(unsigned machine) {
  std::string h(0x80, '\0');
  h[0] = 'M', h[1] = 'Z', h[0x3c] = 0x40;
  h[0x40] = 'P', h[0x41] = 'E';
  h[0x44] = static_cast<char>(machine & 0xff), h[0x45] = static_cast<char>(machine >> 8);
  return h;
}

std::string ProblemOf(const fs::path& p) { return qel::trace::LibraryFileProblem(p).value_or(""); }

TEST_F(Folder, LibraryFilesThatCannotBeLibrariesAreNamedBeforeTheLoaderSeesThem) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "the cases name x86-64 as this tool's processor";
#endif
  fs::create_directories(dir_ / "plain folder");
  fs::create_directories(dir_ / "build");
  Write("build/libqel_scatter.so", ElfHeader(2, 62));
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  fs::create_symlink(dir_ / "gone.so", dir_ / "dangling.so");

  const struct {
    fs::path path;
    std::string problem;
  } cases[] = {
      {dir_ / "missing.so", "there is no such file"},
      {dir_ / "no" / "such" / "lib.so", "there is no folder '" + (dir_ / "no").string() + "'"},
      {dir_ / "dangling.so", "it is a link to '" + (dir_ / "gone.so").string() + "', which does not exist"},
      {dir_ / "plain folder", "it is a folder, not a library file"},
      {dir_ / "build", "it is a folder, not a library file (name the library in it: '" +
                           (dir_ / "build/libqel_scatter.so").string() + "')"},
      // Opening a FIFO blocks until a writer comes: it is named from its type alone.
      {dir_ / "pipe", "it is a FIFO (named pipe), not a library file"},
      {"/dev/null", "it is a character device, not a library file"},
      {Write("empty.so", ""), "it is an empty file"},
      // Files that are no program image: text (UTF-8 or Latin-1, CRLF, tabs),
      // and anything else.
      {Write("passwd", "root:x:0:0:root:/root:/bin/bash\n"), "it is not a library: a text file"},
      {Write("notes.txt", "R\xc3\xa9sum\xc3\xa9\tnot a library\r\n"), "it is not a library: a text file"},
      {Write("latin1.txt", "R\xe9sum\xe9\n"), "it is not a library: a text file"},
      {Write("binary.so", std::string("\x00\x01\x02junk", 7)),
       "it is not a library: it does not begin as a shared library does (with an ELF header)"},
      {Write("arm64.so", ElfHeader(2, 183)),
       "it is a library for aarch64, and this qel-trace runs on x86-64: it loads only libraries built for x86-64"},
      {Write("i386.so", ElfHeader(1, 3)),
       "it is a library for 32-bit x86, and this qel-trace runs on x86-64: it loads only libraries built for x86-64"},
      {Write("riscv.so", ElfHeader(2, 243)),
       "it is a library for 64-bit RISC-V, and this qel-trace runs on x86-64: it loads only libraries built for "
       "x86-64"},
      {Write("qel_scatter.dll", PeHeader(0x8664)),
       "it is a Windows DLL (for x86-64); on Linux, qel-trace loads shared libraries (.so), such as libqel_scatter.so, "
       "and qel-trace.exe loads the DLL on Windows"},
      // What the loader reads better: a library of this processor, and a DOS
      // header whose PE header may lie further on.
      {Write("x86_64.so", ElfHeader(2, 62)), ""},
      {Write("dos.exe", "MZ" + std::string(100, '\0')), ""},
      {QEL_SCATTER_LIBRARY_PATH, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ProblemOf(c.path), c.problem) << c.path;
}

TEST(OwnTemporaryName, IsTheToolsOwnPatternAndNothingElse) {
  for (const char* name : {".rays.csv.tmp-123", ".summary.json.tmp-9", ".directions-20.png.tmp-4242",
                           ".profile-12.5.svg.tmp-1", ".report.html.tmp-77", ".qel-trace-write-test-31"})
    EXPECT_TRUE(qel::trace::OwnTemporaryName(name)) << name;
  for (const char* name : {"rays.csv", ".rays.csv.tmp-", ".rays.csv.tmp-12a", ".notes.txt.tmp-12", "rays.csv.tmp-12",
                           ".rays.csv.tmp-12.bak", ".qel-trace-write-test-", ".qel-trace.lock", ".tmp-12", "..tmp-1"})
    EXPECT_FALSE(qel::trace::OwnTemporaryName(name)) << name;
}

TEST_F(Folder, StaleTemporariesAreRemovedAndNothingElse) {
  for (const char* name : {".rays.csv.tmp-123", ".distribution.csv.tmp-123", ".sweep.png.tmp-77"}) Write(name, "x");
  for (const char* name : {"rays.csv", ".notes.txt.tmp-123", "mine.csv", ".rays.csv.tmp-12.keep"}) Write(name, "x");
  fs::create_directories(dir_ / ".summary.json.tmp-5");  // a folder of that name is not ours
  EXPECT_EQ(qel::trace::RemoveStaleTemporaries(dir_),
            (std::vector<std::string>{".distribution.csv.tmp-123", ".rays.csv.tmp-123", ".sweep.png.tmp-77"}));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir_)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".notes.txt.tmp-123", ".rays.csv.tmp-12.keep", ".summary.json.tmp-5",
                                            "mine.csv", "rays.csv"}));
}

qel::trace::Plan PlanOf(unsigned threads, std::uint64_t rays, std::size_t angles) {
  qel::trace::Plan plan;
  plan.threads = threads;
  plan.scene.rays = rays;
  for (std::size_t i = 0; i < angles; ++i)
    plan.angles.push_back(90.0 * static_cast<double>(i) / static_cast<double>(angles));
  return plan;
}

TEST(Footprint, UnusualMemoryAndFilesAreSaidBeforeTheRun) {
  using qel::trace::EstimateFootprint;
  using qel::trace::FootprintWarnings;
  // -j 4096 with work for every thread: 1.7 GB (1.7 GB measured).
  const auto many = PlanOf(4096, 20'000'000, 1);
  const auto warnings = FootprintWarnings(EstimateFootprint(many, false), many, 0, 15);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0],
            "--threads 4096: the 4096 tracing threads will hold about 1.7 GB of memory (about 420 kB each); this "
            "machine has 15 cores, and --threads 15 gives the same results, bit for bit, in about 6.3 MB");
  // -j 4096 with 1000 rays: one chunk, so one thread: nothing to say.
  const auto few = PlanOf(4096, 1000, 1);
  EXPECT_TRUE(FootprintWarnings(EstimateFootprint(few, false), few, 0, 15).empty());
  // 10,001 angles: distribution.csv of 5.0 GB (5.1 GB measured), and more than the disk holds.
  const auto sweep = PlanOf(8, 1, 10001);
  const auto big = FootprintWarnings(EstimateFootprint(sweep, false), sweep, 2'000'000'000, 15);
  ASSERT_EQ(big.size(), 1u);
  EXPECT_EQ(big[0],
            "distribution.csv will take about 5.0 GB (6480 rows for each of the 10001 angles), more than the "
            "2.0 GB free on its disk");
  // The default run says nothing.
  const auto plain = PlanOf(15, 100'000, 18);
  EXPECT_TRUE(FootprintWarnings(EstimateFootprint(plain, true), plain, 0, 15).empty());
}

TEST(Footprint, RaysCsvEstimateIsCloseToWhatIsWritten) {
  // Measured: 18 angles (0:85:5) of 10^5 rays, sequential seeds from 0:
  // 108,560,153 bytes; random seeds and the normal 0.3,0.2,1: 159,307,547.
  auto plan = PlanOf(15, 100'000, 0);
  for (int a = 0; a <= 85; a += 5) plan.angles.push_back(a);
  const double sequential = static_cast<double>(qel::trace::EstimateFootprint(plan, true).rays_bytes);
  EXPECT_NEAR(sequential / 108'560'153.0, 1.0, 0.15);
  plan.scene.seeds = qel::trace::SeedRule::kRandom;
  const double random = static_cast<double>(qel::trace::EstimateFootprint(plan, true).rays_bytes);
  EXPECT_NEAR(random / 159'307'547.0, 1.0, 0.15);
  // 2 * 10^7 rays at one angle: past 1 GB, said before the run.
  const auto big = PlanOf(15, 20'000'000, 1);
  const auto warnings = qel::trace::FootprintWarnings(qel::trace::EstimateFootprint(big, true), big, 0, 15);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].rfind("rays.csv will take about 1.", 0), 0u) << warnings[0];
}

TEST(Bytes, ReadsAsAPersonWritesIt) {
  EXPECT_EQ(qel::trace::Bytes(0), "0 bytes");
  EXPECT_EQ(qel::trace::Bytes(999), "999 bytes");
  EXPECT_EQ(qel::trace::Bytes(420000), "420 kB");
  EXPECT_EQ(qel::trace::Bytes(2'475'000), "2.5 MB");
  EXPECT_EQ(qel::trace::Bytes(5'100'000'000), "5.1 GB");
}

}  // namespace
