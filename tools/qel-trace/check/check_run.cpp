#include "check/check_run.h"

#include <algorithm>

namespace qel::trace::check {

namespace {

Check SameBitsRow(CheckContext& c) { return c.records.SameBits(); }
Check ContractRow(CheckContext& c) { return c.records.Contract(); }
Check LabelRow(CheckContext& c) { return c.records.Label(); }
Check StatisticsRow(CheckContext& c) { return Statistics(c.scene, c.sweep().summaries); }
Check SpeedRow(CheckContext& c) { return c.records.Speed(); }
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
      {"bits", "same bits as the release", SameBitsRow},
      {"contract", "record contract", ContractRow},
      {"label", "parameter label", LabelRow},
      {"statistics", "statistics", StatisticsRow},
      {"speed", "speed", SpeedRow},
      {"file", "library file", FileRow},
  };
  return kRows;
}

std::optional<std::size_t> RunChecks(CheckContext& context, const std::function<void(const Check&)>& show,
                                     const std::function<bool()>& stop) {
  const std::vector<CheckRow>& rows = CheckTable();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (stop()) return i;
    Check check;
    try {
      check = rows[i].make(context);
    } catch (const CallsEnded&) {
      return i;
    }
    check.id = rows[i].id;
    check.title = rows[i].title;
    show(check);
    context.done.push_back(std::move(check));
  }
  return std::nullopt;
}

Check Broken(const CheckRow& row, const LibraryFailure& failure) {
  Check broken{row.id, row.title, Outcome::kFail, failure.what, {}, {}};
  for (const std::string& d : failure.details)
    broken.details.push_back(d.substr(std::min(d.find_first_not_of(' '), d.size())));
  broken.data["ended_by_library"] = true;
  return broken;
}

}  // namespace qel::trace::check
