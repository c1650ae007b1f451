#include "check/check_run.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

namespace qel::trace::check {

namespace {

// The first calls of freshly loaded copies, from every lane at once: the
// worker the check started with, then two more, on at most 64 threads
// (enough to overlap the first calls every way, and quick with -j 4096).
Check FirstCallsRow(CheckContext& c) {
  bool first = true;
  const auto fresh = [&]() -> LibraryCalls {
    if (!first) c.restart();
    first = false;
    return c.calls;
  };
  return FirstCalls(fresh, std::min(c.lanes, 64u), 3);
}
Check SameBitsRow(CheckContext& c) { return c.records.SameBits(); }
Check HostRow(CheckContext& c) {
  HostRecordsPlan plan = c.host;
  plan.threads = c.lanes;
  Check check = HostRecords(c.calls, plan);
  if (plan.stop && plan.stop()) throw CallsEnded();  // a stop is not a verdict
  return check;
}
// Beside the release's own speed, measured the same way: in the worker, on
// the model built in.
Check SpeedWithReleaseRow(CheckContext& c) {
  RecordChecks release(InWorker(c.worker(), true), 1);
  // The two measured in turn, twice, and each at its faster: a moment of
  // load on a shared machine slows one of them, not the comparison.
  auto faster = [](Check a, const Check& b) {
    if (b.data.value("ns_per_call", 0.0) < a.data.value("ns_per_call", 0.0)) return b;
    return a;
  };
  Check library = c.records.Speed(), reference = release.Speed();
  library = faster(library, c.records.Speed());
  reference = faster(reference, release.Speed());
  std::string slow;
  Check speed = SpeedBesideRelease(library, reference, slow);
  const std::string median = "(median of ";
  if (const std::size_t at = speed.result.find(median); at != std::string::npos)
    speed.result.replace(at, median.size(), "(the faster of two medians, in turn with the release's, of ");
  if (!slow.empty() && c.warnings != nullptr) c.warnings->push_back(slow);
  return speed;
}
// Records a host passes, the library's calls and the release's on one lane,
// the stack below the worker's frame painted before them.
Check StackRow(CheckContext& c) {
  constexpr std::size_t kStackRecords = 2000;
  std::vector<double> buffer(kStackRecords * QelRecordSlots);
  std::vector<int> returns(kStackRecords);
  for (std::size_t i = 0; i < kStackRecords; ++i) {
    const HostRecord h = MakeHostRecord(77, i);
    std::copy(std::begin(h.slots), std::end(h.slots), buffer.begin() + i * QelRecordSlots);
  }
  std::vector<double> copy = buffer;
  std::pair<std::uint64_t, std::uint64_t> library, release;
  ScatterWorker& worker = c.worker();
  if (worker.CallRecords(0, buffer.data(), kStackRecords, QelRecordSlots, returns.data(), false, &library) !=
          ScatterWorker::Status::kOk ||
      worker.CallRecords(0, copy.data(), kStackRecords, QelRecordSlots, returns.data(), true, &release) !=
          ScatterWorker::Status::kOk)
    throw CallsEnded();
  return StackUse({library.first, library.second}, {release.first, release.second});
}
Check LeftBehindRow(CheckContext& c) {
  std::vector<std::string> changes;
  if (c.worker().LeftBehind(changes) != ScatterWorker::Status::kOk) throw CallsEnded();
  return LeftBehind(changes);
}
Check ContractRow(CheckContext& c) { return c.records.Contract(); }
Check LabelRow(CheckContext& c) { return c.records.Label(); }
Check StatisticsRow(CheckContext& c) { return Statistics(c.scene, c.sweep().summaries); }
// Another file behaves as the release only when it passes every check, not
// the bits alone: a wrong label or a written slot fails with the same bits.
Check FileRow(CheckContext& c) {
  const bool behaves_as_release =
      std::none_of(c.done.begin(), c.done.end(), [](const Check& d) { return d.outcome == Outcome::kFail; });
  return File(c.library_sha256, behaves_as_release);
}

}  // namespace

const std::vector<CheckRow>& CheckTable() {
  static const std::vector<CheckRow> kRows = {
      {"first_calls", "first calls from many threads", FirstCallsRow},
      {"bits", "same bits as the release", SameBitsRow},
      {"contract", "record contract", ContractRow},
      {"label", "parameter label", LabelRow},
      {"host", "records a host passes", HostRow},
      {"statistics", "statistics", StatisticsRow},
      {"speed", "speed", SpeedWithReleaseRow},
      {"stack", "stack a call uses", StackRow},
      {"left_behind", "what the library leaves behind", LeftBehindRow},
      {"file", "library file", FileRow},
  };
  return kRows;
}

std::optional<std::size_t> RunChecks(CheckContext& context, const std::function<void(const Check&)>& show,
                                     const std::function<bool()>& stop) {
  const std::vector<CheckRow>& rows = CheckTable();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    context.stopped_after_seconds = 0;
    if (stop()) return i;
    const auto began = std::chrono::steady_clock::now();
    const auto seconds = [&] {
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    };
    Check check;
    try {
      check = rows[i].make(context);
    } catch (const CallsEnded&) {
      context.stopped_after_seconds = seconds();
      return i;
    }
    check.seconds = seconds();
    check.id = rows[i].id;
    check.title = rows[i].title;
    show(check);
    context.done.push_back(std::move(check));
  }
  return std::nullopt;
}

Check Broken(const CheckRow& row, const LibraryFailure& failure, double seconds) {
  Check broken{row.id, row.title, Outcome::kFail, failure.what, {}, {}, seconds};
  for (const std::string& d : failure.details)
    broken.details.push_back(d.substr(std::min(d.find_first_not_of(' '), d.size())));
  broken.data["ended_by_library"] = true;
  return broken;
}

}  // namespace qel::trace::check
