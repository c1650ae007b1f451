// The check's records a host passes and what a library leaves behind: the
// built-in release against the pinned digest, the kinds of host record, the
// check on libraries with one fault each (made here, as functions), the
// floating-point control's words and the process's state in sentences.
#include <gtest/gtest.h>

#include <atomic>
#include <cfenv>
#include <clocale>
#include <cstring>
#include <functional>
#include <cmath>
#include <set>
#include <string>
#include <thread>

#include "check/host_records.h"
#include "worker/host_state.h"

#ifndef _WIN32
#  include <signal.h>
#  include <sys/stat.h>
#  include <sys/wait.h>
#  include <unistd.h>
#endif

namespace qel::trace::check {
namespace {

TEST(BuiltinRelease, GivesThePinnedDigest) { EXPECT_EQ(ProveBuiltin(), ""); }

// Byte 0 carries the parameter number in and the label comes back over it. The label is 18
// characters, so its terminator lands in buffer[18]. Byte 19 must still hold the 0x7f fill, which
// shows that nothing was written past the terminator.
TEST(BuiltinRelease, LabelsParameterOne) {
  char buffer[32];
  std::memset(buffer, 0x7f, sizeof buffer);
  buffer[0] = 1;
  EXPECT_EQ(BuiltinParamNames(buffer), 0);
  EXPECT_STREQ(buffer, "Orientation of QEL");
  EXPECT_EQ(buffer[19], 0x7f);
}

// The records cover every kind, and the domains hosts use; the same numbers
// give the same record.
TEST(HostRecord, CoversTheKindsHostsPass) {
  std::set<int> seeds, orientations;
  std::set<double> edges, angles;
  int grazing = 0, unnormalised = 0, reflect = 0;
  for (std::uint64_t i = 0; i < 20000; ++i) {
    const HostRecord h = MakeHostRecord(7, i);
    seeds.insert(h.seed_kind);
    orientations.insert(h.orientation_kind);
    const double* r = h.slots;
    edges.insert(r[QelRandomSeed]);
    angles.insert(r[QelOrientationDeg]);
    // n is the length of slots 7 to 9 and d that of slots 4 to 6. Records may carry vectors that
    // are not of unit length, so the grazing test below scales its bound by both lengths and thus
    // compares a cosine with 1e-6.
    const double n = std::sqrt(r[7] * r[7] + r[8] * r[8] + r[9] * r[9]);
    const double d = std::sqrt(r[4] * r[4] + r[5] * r[5] + r[6] * r[6]);
    grazing += std::fabs(r[4] * r[7] + r[5] * r[8] + r[6] * r[9]) < 1e-6 * n * d;
    unnormalised += std::fabs(n - 1.0) > 1e-3;
    reflect += r[QelTransmitFlag] == 0.0;
    EXPECT_GE(r[QelIndexTransmitted], 1.0);
    EXPECT_LE(r[QelIndexTransmitted], 2.5);
  }
  // The sets hold distinct kinds, so equal sizes mean that each listed kind turned up at least
  // once in the 20,000 records.
  EXPECT_EQ(seeds.size(), SeedKinds().size());
  EXPECT_EQ(orientations.size(), OrientationKinds().size());
  // These seeds sit on either side of the points where a float stops holding each whole number
  // (2^24) and where signed and unsigned 32-bit integers end. A double holds them exactly, so the
  // lookup by equality is sound.
  for (const double seed : {0x1p24 - 1.0, 0x1p24, 0x1p24 + 1.0, 0x1p31 - 1.0, 0x1p31 + 1.0, 0x1p32 - 1.0})
    EXPECT_EQ(edges.count(seed), 1u) << seed;
  for (const double angle : {-720.0, -90.0, 0.0, 90.0, 180.0, 270.0, 360.0, 705.0, 720.0})
    EXPECT_EQ(angles.count(angle), 1u) << angle;
  EXPECT_GT(grazing, 100);
  EXPECT_GT(unnormalised, 1000);
  EXPECT_GT(reflect, 1000);
  const HostRecord a = MakeHostRecord(3, 99), b = MakeHostRecord(3, 99), c = MakeHostRecord(4, 99);
  // Comparing bytes is stricter than comparing values: it would also tell 0.0 from -0.0.
  EXPECT_EQ(std::memcmp(a.slots, b.slots, sizeof a.slots), 0);
  EXPECT_NE(std::memcmp(a.slots, c.slots, sizeof a.slots), 0);
}

// Libraries with one fault each, as the check meets them: the release's call
// made wrong by one ulp on the records of one kind.
int BigSeed(double* r) {
  const double seed = r[QelRandomSeed];
  // Decided before the call, because the release writes its results into the same array. The same
  // order is kept in the other faulty functions below.
  const bool wrong = seed == std::floor(seed) && seed >= 0x1p24 && seed < 0x1p32;
  const int status = BuiltinScatter(r);
  // One step to the next double is the smallest change there is, so a comparison with a tolerance
  // would miss it.
  if (wrong) r[QelRayDir + 1] = std::nextafter(r[QelRayDir + 1], INFINITY);
  return status;
}
int RightAngle(double* r) {
  const bool wrong = r[QelOrientationDeg] == 90.0 || r[QelOrientationDeg] == 270.0;
  const int status = BuiltinScatter(r);
  // Stepping toward 0.0 leaves a component that is already zero as it is, so this fault shows only
  // in records where the slot is non-zero.
  if (wrong) r[QelFilmAxis] = std::nextafter(r[QelFilmAxis], 0.0);
  return status;
}
int NegativeSeedReturns(double* r) {
  const bool wrong = r[QelRandomSeed] < 0.0;
  const int status = BuiltinScatter(r);
  // The slots are the release's own here; only the return value differs, so the check has to
  // compare that as well.
  return wrong ? 3 : status;
}
int Grazing(double* r) {
  const double dn = r[4] * r[7] + r[5] * r[8] + r[6] * r[9];
  const bool wrong = std::fabs(dn) < 1e-9;
  const int status = BuiltinScatter(r);
  // Swaps 0 and 1, a wrong choice of branch rather than a rounding difference. The direction slots
  // are left right, so the report must point to slot 15.
  if (wrong) r[QelTransmitFlag] = 1.0 - r[QelTransmitFlag];
  return status;
}

// Both strings are fragments sought in the details joined together, so a case fixes the wording
// around a finding but not the values that follow it.
struct FaultCase {
  const char* name;
  ScatterFn scatter;
  const char* expect;  // in the details
  const char* first;   // in the line of the first record that differs
};

TEST(HostRecords, PassesTheReleaseAndNamesEachFault) {
  HostRecordsPlan plan;
  plan.calls = 60000;
  plan.threads = 3;
  const Check release = HostRecords(InProcess(BuiltinScatter, BuiltinParamNames), plan);
  EXPECT_EQ(release.outcome, Outcome::kPass) << release.result;
  // Confirms that the pass rests on the full number of calls asked for, not on a run that ended
  // early.
  EXPECT_EQ(release.data["calls"], 60000);

  const FaultCase cases[] = {
      {"whole-number seeds over 2^24", BigSeed,
       "whole-number seeds in [2^24, 2^32): ", "): slot 5: the release writes "},
      {"90 and 270 degrees", RightAngle, "orientations at multiples of 90 degrees: ", "): slot 7: the release writes "},
      {"a non-zero return", NegativeSeedReturns, "negative whole-number seeds: 7,", "): returned 3, the release 0"},
      {"grazing rays", Grazing, "first record", "): slot 15: the release writes 0x"},
  };
  for (const FaultCase& c : cases) {
    const Check check = HostRecords(InProcess(c.scatter, BuiltinParamNames), plan);
    EXPECT_EQ(check.outcome, Outcome::kFail) << c.name;
    std::string details;
    for (const std::string& d : check.details) details += d + "\n";
    EXPECT_NE(details.find(c.expect), std::string::npos) << c.name << ":\n" << details;
    EXPECT_NE(details.find(c.first), std::string::npos) << c.name << ":\n" << details;
  }
  // Only the kinds that differ are named.
  const Check seeds = HostRecords(InProcess(BigSeed, BuiltinParamNames), plan);
  // BigSeed is right below 2^24, so the line on kinds must leave that range out; naming it would
  // send a reader after the wrong seeds.
  EXPECT_EQ(seeds.details[0].find("[0, 2^24)"), std::string::npos) << seeds.details[0];
}

// Marks its table ready on the first call and fills it 20 ms later: calls
// that overlap the first one read an empty table.  `fresh` unloads it.
std::atomic<bool> lazy_ready{false};
std::atomic<int> lazy_table{0};
int LazyTable(double* r) {
  // exchange returns the old value, so exactly one caller sees false and fills the table. Callers
  // arriving during its 20 ms go straight on and find 0 in the table. The variables are atomic so
  // that this overlap is a wrong answer and not a data race.
  if (!lazy_ready.exchange(true)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    lazy_table = 1;
  }
  const int status = BuiltinScatter(r);
  // The filling caller reads 1 here, since it has waited; only calls overlapping it take the
  // one-step error.
  if (lazy_table.load() == 0) r[QelRayDir] = std::nextafter(r[QelRayDir], 0.0);
  return status;
}

TEST(FirstCalls, FailsALibraryWrongOnlyWhileItsFirstCallsOverlap) {
  int loads = 0;
  auto fresh = [&](ScatterFn scatter) {
    // Each call of the returned function stands for a new load: it counts itself and puts the
    // table back to empty. scatter is captured by value because the parameter is gone once fresh
    // returns, while loads outlives both.
    return [&loads, scatter] {
      ++loads;
      lazy_ready = false;
      lazy_table = 0;
      return InProcess(scatter, BuiltinParamNames);
    };
  };
  const Check release = FirstCalls(fresh(BuiltinScatter), 4, 3);
  EXPECT_EQ(release.outcome, Outcome::kPass) << release.result;
  // The last argument of FirstCalls is thus the number of loads. Reusing one load would leave the
  // table filled after the first round and hide the fault.
  EXPECT_EQ(loads, 3);
  const Check lazy = FirstCalls(fresh(LazyTable), 4, 3);
  EXPECT_EQ(lazy.outcome, Outcome::kFail);
  EXPECT_NE(lazy.result.find("while the first calls overlap"), std::string::npos) << lazy.result;
  // An ASSERT, since the next line indexes details and must not run on an empty list.
  ASSERT_EQ(lazy.details.size(), 2u);
  EXPECT_NE(lazy.details[0].find("slot 4: the release writes "), std::string::npos) << lazy.details[0];
  // The same library, called from one thread from its first call on, is right:
  // only the overlap shows it.
  lazy_ready = false;
  // Reset by hand, as HostRecords gets a library already made and does not go through fresh. With
  // the table still full from the rounds above, the call would be right without the first-call
  // path ever running.
  lazy_table = 0;
  const Check one = HostRecords(InProcess(LazyTable, BuiltinParamNames), {4096, 1, 0, {}, {}});
  EXPECT_EQ(one.outcome, Outcome::kPass) << one.result;
}

TEST(SpeedBesideRelease, ShowsTheFactorAndWarnsPastTheBound) {
  struct Case {
    double ns, release_ns;
    const char* result;
    bool warns;
  };
  // 660 / 650 = 1.02 prints as 1.0, and 11277 / 660 = 17.09 prints as 17 without a decimal. A
  // factor of exactly 5.0 does not warn, so the bound lies at 5 or above and below 17.09.
  const Case cases[] = {
      {660, 650, "660 ns per call, 1.0 x the release's 650 ns, one thread", false},
      {3250, 650, "3,250 ns per call, 5.0 x the release's 650 ns, one thread", false},
      {11277, 660, "11,277 ns per call, 17 x the release's 660 ns, one thread", true},
  };
  for (const Case& c : cases) {
    Check library{"speed", "speed", Outcome::kInfo, "x ns per call, one thread", {}, {}};
    library.data["ns_per_call"] = c.ns;
    Check release = library;
    release.data["ns_per_call"] = c.release_ns;
    std::string warning;
    const Check shown = SpeedBesideRelease(library, release, warning);
    EXPECT_EQ(shown.result, c.result);
    EXPECT_EQ(shown.outcome, Outcome::kInfo);
    EXPECT_EQ(!warning.empty(), c.warns) << c.result;
    // A slow library gets one line of detail and a warning, yet the outcome stays kInfo: speed
    // alone never fails these cases.
    EXPECT_EQ(shown.details.size(), c.warns ? 1u : 0u);
  }
}

TEST(StackUse, FailsPastTheBoundAndSaysWhenItCouldNotSeeTheEnd) {
  EXPECT_EQ(StackUse({4000, 2 << 20}, {3900, 2 << 20}).result,
            "4 KiB in the deepest call, the release 4 KiB (bound 64 KiB)");
  // The bound is inclusive: 65,536 bytes pass and one byte more fails. Sizes are rounded up, so
  // 65,537 bytes read as 65 KiB and the message does not claim that 64 is more than 64.
  EXPECT_EQ(StackUse({64 * 1024, 2 << 20}, {3900, 2 << 20}).outcome, Outcome::kPass);
  const Check deep = StackUse({64 * 1024 + 1, 2 << 20}, {3900, 2 << 20});
  EXPECT_EQ(deep.outcome, Outcome::kFail);
  EXPECT_EQ(
      deep.result,
      "uses 65 KiB of stack in a call, more than 64 KiB: a host's thread with a small stack overflows (the release "
      "uses 4 KiB)");
  // Use equal to the whole painted size (1 << 20 bytes, 1,024 KiB) means the mark reached the far
  // end, so the true depth is unknown and the text says "at least".
  const Check whole = StackUse({1 << 20, 1 << 20}, {3900, 2 << 20});
  EXPECT_NE(whole.result.find("uses at least 1,024 KiB"), std::string::npos) << whole.result;
}

TEST(StackUse, IsNotJudgedWhenTheReleaseLeftNoMark) {
  // A build whose calls' frames the paint cannot see reads 0 for the release.
  const Check unseen = StackUse({0, 2 << 20}, {0, 2 << 20});
  EXPECT_EQ(unseen.outcome, Outcome::kInfo);
  EXPECT_EQ(unseen.result, "not measured in this build: the release's calls left the painted stack untouched");
  // A missing mark for the release withholds only a pass: 700 KiB is over the bound whatever the
  // release used.
  EXPECT_EQ(StackUse({700 * 1024, 2 << 20}, {0, 2 << 20}).outcome, Outcome::kFail);
}

TEST(LeftBehind, FailsOnAnyChangeAndNamesTheFirst) {
  EXPECT_EQ(LeftBehind({}).outcome, Outcome::kPass);
  const Check two = LeftBehind({"the umask is 0000, not 0022", "the locale is \"C.UTF-8\", not \"C\""});
  EXPECT_EQ(two.outcome, Outcome::kFail);
  // The result line carries the first change and counts the rest, 2 - 1 = 1 here; the details keep
  // both.
  EXPECT_EQ(two.result, "the umask is 0000, not 0022 (and 1 more change)");
  EXPECT_EQ(two.details.size(), 2u);
}

}  // namespace
}  // namespace qel::trace::check

namespace qel::trace::host_state {
namespace {

#if defined(__x86_64__) || defined(_M_X64)
struct FpCase {
  std::uint32_t mxcsr;
  const char* text;
};

// Each value is the default 0x1f80 with one setting altered, or two in the first: 0x8000 and
// 0x0040 added give 0x9fc0, 0x6000 gives 0x7f80, 0x2000 gives 0x3f80. Taking away the mask bit
// 0x0200 gives 0x1d80, since a cleared mask bit lets the exception trap.
TEST(FpControl, NamesEachChangeOfMxcsr) {
  const FpCase cases[] = {
      {0x9fc0, "the thread's MXCSR is 0x9fc0, not 0x1f80: flush-to-zero set and denormals-are-zero set"},
      {0x7f80, "the thread's MXCSR is 0x7f80, not 0x1f80: rounding toward zero"},
      {0x3f80, "the thread's MXCSR is 0x3f80, not 0x1f80: rounding down (toward -infinity)"},
      {0x1d80, "the thread's MXCSR is 0x1d80, not 0x1f80: the divide-by-zero exception unmasked (it traps)"},
  };
  for (const FpCase& c : cases) {
    FpControl found = DefaultFpControl();
    found.main = c.mxcsr;
    EXPECT_EQ(DescribeFpChange("the thread's", DefaultFpControl(), found), c.text);
  }
  EXPECT_EQ(DescribeFpChange("the thread's", DefaultFpControl(), DefaultFpControl()), "");
  FpControl extended = DefaultFpControl();
  // Only the precision field differs, 0x0300 against 0x0200; the MXCSR part stays at its default,
  // so the sentence must speak of the x87 word alone.
  extended.x87 = 0x027f;
  EXPECT_EQ(DescribeFpChange("the thread's", DefaultFpControl(), extended),
            "the thread's x87 control word is 0x027f, not 0x037f: precision 53-bit (double)");
}
#endif

// What the thread's rounding is set to is read back, and the exception
// flags that every inexact operation sets are not part of it.
TEST(FpControl, ReadsTheThreadsOwnSettings) {
  const FpControl start = ReadFpControl();
  // volatile keeps the division at run time; folded by the compiler, it would set no flag and the
  // comparison below would prove nothing.
  volatile double x = 1.0, y = 3.0;
  volatile double z = x / y;  // inexact: sets a sticky flag
  (void)z;
  EXPECT_EQ(ReadFpControl(), start);
  std::fesetround(FE_TOWARDZERO);
  const FpControl changed = ReadFpControl();
  // Rounding goes back to nearest before the expectations run, so that their own arithmetic and
  // formatting are not done in the changed mode.
  std::fesetround(FE_TONEAREST);
  EXPECT_NE(changed, start);
  EXPECT_NE(DescribeFpChange("the thread's", start, changed).find("rounding toward zero"), std::string::npos);
  // A thread started now sees the settings of its own, not this one's changes.
  FpControl other;
  std::thread([&] { other = ReadFpControl(); }).join();
  EXPECT_EQ(ReadFpControl(), start);
  WriteFpControl(changed);
  EXPECT_EQ(ReadFpControl(), changed);
  // The settings belong to the thread, and later tests may run on it, so the starting ones are put
  // back.
  WriteFpControl(start);
}

#ifndef _WIN32
TEST(ProcessState, NamesWhatChanged) {
  const ProcessState before = TakeProcessState();
  EXPECT_TRUE(ProcessChanges(before, TakeProcessState()).empty());

  struct Change {
    const char* what;
    std::function<void()> make, undo;
    const char* expect;
  };
  const std::string folder = before.working_folder;
  // Holds a descriptor in some cases and a process id in another. One variable is enough because
  // each undo runs before the next make.
  int saved = -1;
  std::atomic<bool> quit{false};
  std::thread thread;
  const Change changes[] = {
      {"umask", [] { umask(0); }, [] { umask(022); }, "the umask is 0000, not 0022"},
      {"folder", [] { (void)chdir("/"); }, [&] { (void)chdir(folder.c_str()); }, "the working folder is /, not "},
      {"locale", [] { std::setlocale(LC_ALL, "C.UTF-8"); }, [] { std::setlocale(LC_ALL, "C"); },
       "the locale is \"C.UTF-8\", not \"C\""},
      {"descriptor", [&] { saved = dup(2); }, [&] { close(saved); }, "1 descriptor left open"},
      {"stderr",
       [&] {
         // The duplicate is taken before the close, as it is the only way back to the same stderr.
         // It also stays open as an extra descriptor while the state is read.
         saved = dup(2);
         close(2);
       },
       [&] {
         dup2(saved, 2);
         close(saved);
       },
       "stderr (descriptor 2) was closed"},
      {"signal", [] { signal(SIGUSR2, SIG_IGN); }, [] { signal(SIGUSR2, SIG_DFL); }, "is now ignored, not default"},
      {"thread",
       [&] {
         thread = std::thread([&] {
           while (!quit) std::this_thread::sleep_for(std::chrono::milliseconds(1));
         });
       },
       [&] {
         // Set before the join, which would otherwise wait forever on the loop. quit is not
         // cleared again, so this case can be made only once.
         quit = true;
         thread.join();
       },
       "the process has 1 thread more than before"},
      {"child",
       [&] {
         saved = fork();
         // The child sleeps so that it is still alive when the state is taken. It leaves through
         // _exit, which skips the exit handlers and buffered output it inherited from the test
         // process.
         if (saved == 0) {
           sleep(5);
           _exit(0);
         }
       },
       [&] {
         kill(saved, SIGKILL);
         // Killing is not enough: until it is waited for, the dead child stays in the process
         // table as a zombie.
         waitpid(saved, nullptr, 0);
       },
       "the library started a process that is still running"},
  };
  const int mask = before.umask;
  // Fixes the umask before the base state is taken, because the first case expects "not 0022" and
  // its undo sets 022, whatever umask the tests were started with.
  umask(022);
  const ProcessState base = TakeProcessState();
  for (const Change& c : changes) {
    c.make();
    const std::vector<std::string> found = ProcessChanges(base, TakeProcessState());
    // Undone before anything is checked, so that a failure is reported with stderr open and the
    // working folder restored.
    c.undo();
    std::string text;
    for (const std::string& f : found) text += f + "\n";
    // At least one, not exactly one: the stderr case, for example, also leaves its duplicate
    // descriptor open.
    EXPECT_GE(found.size(), 1u) << c.what << ":\n" << text;
    EXPECT_NE(text.find(c.expect), std::string::npos) << c.what << ":\n" << text;
    // Compares with the same base again, so a change that was not fully undone is blamed on its
    // own case and not on the next.
    EXPECT_TRUE(ProcessChanges(base, TakeProcessState()).empty()) << c.what;
  }
  umask(static_cast<mode_t>(mask));
}
#endif

}  // namespace
}  // namespace qel::trace::host_state
