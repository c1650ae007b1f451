// qel-trace --check below its command line: the checks of the record set on
// made-up libraries (the release's call in this process, with one fault
// added), the rows run in order and stopped where the calls end, and the
// verdict and summary.json's "check" object on made-up results.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "check/check.h"
#include "check/check_run.h"
#include "core/summary.h"
#include "qel_scatter.h"
#include "record_format.h"
#include "tool_test.h"

namespace {

namespace check = qel::trace::check;
using qel::trace::Scene;
using qel::trace::test::Library;

// ---- Made-up libraries ------------------------------------------------------------

// The release's call on each record, then `fault` on the record after it;
// the release's label unless `label` says otherwise.
check::LibraryCalls Calls(std::function<void(double*)> fault = {}, std::function<int(unsigned char*)> label = {}) {
  check::LibraryCalls calls;
  calls.scatter = [fault](double* records, std::size_t count, std::size_t stride, unsigned, int* returns) {
    for (std::size_t i = 0; i < count; ++i) {
      returns[i] = Library().scatter()(records + i * stride);
      if (fault) fault(records + i * stride);
    }
    return 1e-3;
  };
  calls.param_names =
      label ? label : [](unsigned char* buffer) { return Library().ParamNames(reinterpret_cast<char*>(buffer)); };
  return calls;
}

TEST(RecordChecks, TheReleasesCallPassesEveryCheckOfTheRecords) {
  check::RecordChecks records(Calls(), 2);
  const check::Check bits = records.SameBits();
  EXPECT_EQ(bits.outcome, check::Outcome::kPass) << bits.result;
  EXPECT_EQ(bits.data["one_thread_sha256"], bits.data["release_sha256"]);
  EXPECT_EQ(records.Contract().outcome, check::Outcome::kPass);
  EXPECT_EQ(records.Label().outcome, check::Outcome::kPass);
  EXPECT_EQ(records.label(), "Orientation of QEL");
  EXPECT_EQ(records.records(), 200000u);
  EXPECT_EQ(records.Speed().outcome, check::Outcome::kInfo);
}

TEST(RecordChecks, ALastBitOffFailsTheBitsAndIsNamedInTheSample) {
  // The outgoing direction's x one unit in the last place off, where it is positive.
  check::RecordChecks records(Calls([](double* r) {
                                if (r[QelRayDir] > 0.0) r[QelRayDir] = std::nextafter(r[QelRayDir], 2.0);
                              }),
                              2);
  const check::Check bits = records.SameBits();
  EXPECT_EQ(bits.outcome, check::Outcome::kFail);
  ASSERT_FALSE(bits.details.empty());
  EXPECT_NE(bits.details.front().find("on one thread: "), std::string::npos) << bits.details.front();
  ASSERT_TRUE(bits.data.contains("sample")) << bits.data.dump();
  EXPECT_EQ(bits.data["sample"]["slot"], QelRayDir);
  // The same fault on every record: the contract compares with those results.
  EXPECT_EQ(records.Contract().outcome, check::Outcome::kPass);
}

TEST(RecordChecks, AWriteToASlotTheContractLeavesAloneFailsTheContract) {
  check::RecordChecks records(Calls([](double* r) { r[11] = 42.0; }), 2);
  ASSERT_EQ(records.SameBits().outcome, check::Outcome::kPass);  // slot 11 is no result
  const check::Check contract = records.Contract();
  EXPECT_EQ(contract.outcome, check::Outcome::kFail);
  ASSERT_FALSE(contract.details.empty());
  EXPECT_EQ(contract.details.front().rfind("writes slot 11, which a call must leave untouched", 0), 0u)
      << contract.details.front();
  EXPECT_TRUE(contract.data["records_writing_slot"].contains("11"));
}

TEST(RecordChecks, AResultWrongOnlyOnSeveralThreadsFailsTheBitsWhereverItLies) {
  const std::size_t n = qel::test::kDumpHostLike + qel::test::kDumpAdversarial;
  // The first result of the first record, one in the middle, the last of the last.
  const std::pair<std::size_t, int> cases[] = {{0, QelRayDir}, {n / 2, QelCallDone}, {n - 1, QelTransmitFlag}};
  for (const auto& [wrong, slot] : cases) {
    // That record's result changed only when the calls come from several
    // threads: the run on several threads is the only one that does, and it
    // passes the records in order.
    auto seen = std::make_shared<std::size_t>(0);
    check::LibraryCalls calls = Calls();
    calls.scatter = [seen, wrong = wrong, slot = slot](double* records, std::size_t count, std::size_t stride,
                                                       unsigned threads, int* returns) {
      for (std::size_t i = 0; i < count; ++i) {
        double* r = records + i * stride;
        returns[i] = Library().scatter()(r);
        if (threads > 1 && (*seen)++ == wrong) r[slot] = slot == QelRayDir ? std::nextafter(r[slot], 2.0) : 0.5;
      }
      return 1e-3;
    };
    check::RecordChecks records(calls, 2);
    const check::Check bits = records.SameBits();
    EXPECT_EQ(bits.outcome, check::Outcome::kFail) << "record " << wrong << ", slot " << slot;
    EXPECT_EQ(bits.result, "the results differ from the release's only when called from 2 threads at once")
        << "record " << wrong << ", slot " << slot;
  }
}

// A library whose fault is in one slot of each record, that slot chosen by
// the record's seed among `slots` (those below the record's stride), so that
// one run of the contract meets a fault in every one of them.
check::LibraryCalls SlotFault(std::vector<int> slots, bool reads) {
  check::LibraryCalls calls = Calls();
  calls.scatter = [slots, reads](double* records, std::size_t count, std::size_t stride, unsigned, int* returns) {
    std::vector<int> here;
    for (const int s : slots)
      if (static_cast<std::size_t>(s) < stride) here.push_back(s);
    for (std::size_t i = 0; i < count; ++i) {
      double* r = records + i * stride;
      std::uint64_t bits;
      std::memcpy(&bits, &r[QelRandomSeed], sizeof bits);
      const int slot = here[(bits * 0x9e3779b97f4a7c15u >> 32) % here.size()];
      const bool junk = r[slot] != 0.0;  // the record set leaves its unread slots 0
      returns[i] = Library().scatter()(r);
      if (reads && junk) r[QelCallDone] = 0.0;  // a result that NaN inputs do not hide
      if (!reads) r[slot] = 1.5;
    }
    return 1e-3;
  };
  return calls;
}

TEST(RecordChecks, JunkReachesEveryUnreadSlotAndEveryUntouchedSlotIsCompared) {
  // Of the contract's 80 slots, those a call does not read: junk in every
  // one of them, so that results that follow any one of them differ in
  // every record; and those it does not write (slot 12, a result, apart):
  // each compared, so that a write to any one of them is named.
  std::vector<int> unread, untouched;
  for (int s = 0; s < 80; ++s) {
    const bool read = (s >= QelRayDir && s <= QelSurfNormal + 2) || (s >= QelIndexTransmitted && s <= QelRandomSeed) ||
                      s == QelOrientationDeg;
    const bool written = (s >= QelRayDir && s <= QelCallDone) || s == QelReflectedMark || s == QelTransmitFlag;
    if (!read) unread.push_back(s);
    if (!written) untouched.push_back(s);
  }
  ASSERT_EQ(unread.size(), 69u);
  check::RecordChecks reading(SlotFault(unread, true), 2);
  ASSERT_EQ(reading.SameBits().outcome, check::Outcome::kPass);  // no junk, no fault
  const check::Check read = reading.Contract();
  EXPECT_EQ(read.outcome, check::Outcome::kFail);
  EXPECT_EQ(read.data["records_with_other_results"], reading.records());

  check::RecordChecks writing(SlotFault(untouched, false), 2);
  ASSERT_EQ(writing.SameBits().outcome, check::Outcome::kPass);
  const check::Check written = writing.Contract();
  EXPECT_EQ(written.outcome, check::Outcome::kFail);
  for (const int s : untouched)
    EXPECT_TRUE(written.data["records_writing_slot"].contains(std::to_string(s))) << "slot " << s;
}

TEST(RecordChecks, AnotherLabelOrAWritePastByte18FailsTheLabel) {
  check::RecordChecks wrong(Calls({},
                                  [](unsigned char* buffer) {
                                    const int number = static_cast<signed char>(buffer[0]);
                                    std::memset(buffer, 0, 19);
                                    if (number == 1) std::memcpy(buffer, "Orientation of QEl", 18);
                                    return 0;
                                  }),
                            2);
  const check::Check label = wrong.Label();
  EXPECT_EQ(label.outcome, check::Outcome::kFail);
  EXPECT_EQ(label.result, "parameter 1: labelled \"Orientation of QEl\", expected \"Orientation of QEL\"");

  check::RecordChecks past(Calls({},
                                 [](unsigned char* buffer) {
                                   const int status = Library().ParamNames(reinterpret_cast<char*>(buffer));
                                   buffer[19] = 0;  // one byte past the 19 a host gives
                                   return status;
                                 }),
                           2);
  const check::Check beyond = past.Label();
  EXPECT_EQ(beyond.outcome, check::Outcome::kFail);
  EXPECT_NE(beyond.result.find("wrote 1 bytes past byte 18"), std::string::npos) << beyond.result;
}

// ---- The rows ---------------------------------------------------------------------------

TEST(CheckTable, RowsRunInOrderUntilTheCallsEndAndTheRowInProgressIsNamed) {
  // A library whose label call ends the calls a moment after it began, as
  // a crash in the worker does.
  const check::LibraryCalls calls = Calls({}, [](unsigned char*) -> int {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    throw check::CallsEnded();
  });
  check::RecordChecks records(calls, 2);
  bool swept = false;
  check::CheckContext context{records,
                              Scene(),
                              [&]() -> const qel::trace::Traced& {
                                swept = true;
                                throw check::CallsEnded();
                              },
                              "0123",
                              {},
                              {},
                              {},
                              {},
                              2,
                              {},
                              nullptr};
  context.calls = calls;
  context.restart = [] {};  // the made-up library has nothing to load again
  std::vector<std::string> shown;
  const auto ended = check::RunChecks(
      context, [&](const check::Check& c) { shown.push_back(c.id); }, [] { return false; });
  ASSERT_TRUE(ended.has_value());
  const check::CheckRow& row = check::CheckTable()[*ended];
  EXPECT_STREQ(row.id, "label");
  EXPECT_EQ(shown, (std::vector<std::string>{"first_calls", "bits", "contract"}));
  ASSERT_EQ(context.done.size(), 3u);
  EXPECT_EQ(context.done[1].title, "same bits as the release");  // the row's title
  EXPECT_FALSE(swept);
  // Each row's time is its own: the bits' calls take some; the label row had
  // run at least the 50 ms of its call when the calls ended.
  EXPECT_GT(context.done[1].seconds, 0.0);
  EXPECT_GE(context.stopped_after_seconds, 0.05);

  const qel::trace::LibraryFailure failure{"the scatter library crashed (SIGSEGV, invalid memory access)",
                                           {"  library: /x/lib.so", "    record in flight: ..."}};
  const check::Check broken = check::Broken(row, failure, 2.5);
  EXPECT_EQ(broken.id, "label");
  EXPECT_EQ(broken.seconds, 2.5);
  EXPECT_EQ(broken.title, "parameter label");
  EXPECT_EQ(broken.outcome, check::Outcome::kFail);
  EXPECT_EQ(broken.details, (std::vector<std::string>{"library: /x/lib.so", "record in flight: ..."}));
}

TEST(CheckTable, AStopEndsTheRowsBeforeTheNextOne) {
  check::RecordChecks records(Calls(), 2);
  int asked = 0;
  check::CheckContext context{records, Scene(), {}, "0123", {}, {}, {}, {}, 2, {}, nullptr};
  context.calls = Calls();
  context.restart = [] {};
  const auto ended = check::RunChecks(
      context, [](const check::Check&) {}, [&] { return ++asked > 2; });
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(*ended, 2u);  // stopped before the contract, after the first calls and the bits
  EXPECT_EQ(context.done.size(), 2u);
}

TEST(CheckTable, EveryRowHasItsOwnIdAndTitle) {
  std::vector<std::string> ids, titles;
  for (const check::CheckRow& row : check::CheckTable()) {
    EXPECT_EQ(std::count(ids.begin(), ids.end(), row.id), 0) << row.id;
    EXPECT_EQ(std::count(titles.begin(), titles.end(), row.title), 0) << row.title;
    ids.push_back(row.id);
    titles.push_back(row.title);
  }
  EXPECT_EQ(ids.front(), "first_calls");  // the library's very first calls
  EXPECT_LT(std::find(ids.begin(), ids.end(), "bits") - ids.begin(),
            std::find(ids.begin(), ids.end(), "contract") - ids.begin());  // the contract compares with its results
  EXPECT_EQ(ids.back(), "file");                                           // it follows from all the others
}

// ---- The verdict ---------------------------------------------------------------------------

check::Check Made(const char* id, const char* title, check::Outcome outcome) {
  return check::Check{id, title, outcome, std::string(title) + " result", {}, {}};
}

TEST(Verdict, PassesOnlyWhenNoJudgedCheckFailsAndNamesTheFailedOnes) {
  std::vector<check::Check> checks = {Made("bits", "same bits as the release", check::Outcome::kPass),
                                      Made("contract", "record contract", check::Outcome::kPass),
                                      Made("speed", "speed", check::Outcome::kInfo)};
  const check::Verdict pass = check::Judge(checks, 200000);
  EXPECT_TRUE(pass.pass);
  // Every call the judged checks made: the bits' two runs and the contract's one.
  EXPECT_EQ(pass.line, std::string("PASS: behaves as qel-scatter ") + qel::trace::kToolVersion +
                           " on 600,000 calls of every kind a host passes (bits, contract, label, statistics, what it "
                           "leaves behind)");
  EXPECT_TRUE(pass.advice.empty());

  checks[0].outcome = checks[1].outcome = check::Outcome::kFail;
  const check::Verdict fail = check::Judge(checks, 200000);
  EXPECT_FALSE(fail.pass);
  EXPECT_EQ(fail.line, std::string("FAIL: does not behave as qel-scatter ") + qel::trace::kToolVersion +
                           " (same bits as the release, record contract)");
  EXPECT_NE(fail.advice.find("do not use it"), std::string::npos);
}

TEST(Verdict, ALibraryThatEndedTheCheckFailsNamingWhatItDidAndWhen) {
  std::vector<check::Check> checks = {Made("bits", "same bits as the release", check::Outcome::kPass)};
  check::Check broken = Made("contract", "record contract", check::Outcome::kFail);
  broken.result = "the scatter library crashed (SIGSEGV, invalid memory access) in UserScatterDefinition";
  broken.data["ended_by_library"] = true;
  checks.push_back(broken);
  const check::Verdict v = check::EndedByLibrary(checks, broken);
  EXPECT_FALSE(v.pass);
  EXPECT_EQ(v.line,
            "FAIL: the library crashed (SIGSEGV, invalid memory access) in UserScatterDefinition during the check "
            "(record contract); do not use it in your ray tracer");
  const auto json = check::Json(checks, v);
  EXPECT_EQ(json["verdict"], "FAIL");
  EXPECT_EQ(json["line"], v.line);
  EXPECT_EQ(json["ended_by_library"], true);
  EXPECT_EQ(json["ended_during"], "contract");
  ASSERT_EQ(json["checks"].size(), 2u);
  EXPECT_EQ(json["checks"][1]["outcome"], "fail");
}

TEST(Verdict, JsonHoldsEveryCheckInOrderWithItsOutcome) {
  const std::vector<check::Check> checks = {Made("bits", "same bits as the release", check::Outcome::kPass),
                                            Made("label", "parameter label", check::Outcome::kFail),
                                            Made("speed", "speed", check::Outcome::kInfo)};
  const check::Verdict v = check::Judge(checks, 10);
  const auto json = check::Json(checks, v);
  EXPECT_EQ(json["verdict"], "FAIL");
  EXPECT_EQ(json["advice"], v.advice);
  EXPECT_EQ(json["release"], std::string("qel-scatter ") + qel::trace::kToolVersion);
  EXPECT_EQ(json["ended_by_library"], false);
  ASSERT_TRUE(json.contains("ended_during"));  // every key in every check, null where it does not apply
  EXPECT_TRUE(json["ended_during"].is_null());
  ASSERT_EQ(json["checks"].size(), 3u);
  const char* outcomes[] = {"pass", "fail", "info"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(json["checks"][i]["id"], checks[i].id);
    EXPECT_EQ(json["checks"][i]["title"], checks[i].title);
    EXPECT_EQ(json["checks"][i]["outcome"], outcomes[i]);
    EXPECT_EQ(json["checks"][i]["result"], checks[i].result);
    EXPECT_EQ(json["checks"][i]["seconds"], 0.0);
  }
  // Its seconds to the millisecond.
  std::vector<check::Check> timed = {checks[0]};
  timed[0].seconds = 2.0123456;
  EXPECT_EQ(check::Json(timed, v)["checks"][0]["seconds"], 2.012);
  // A PASS has no advice: null.
  const auto pass = check::Json({checks[0]}, check::Judge({checks[0]}, 10));
  ASSERT_TRUE(pass.contains("advice"));
  EXPECT_TRUE(pass["advice"].is_null());
}

}  // namespace
