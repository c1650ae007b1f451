#include "check_run.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "output/angle_warnings.h"
#include "check/check.h"
#include "output/csv.h"
#include "output/files.h"
#include "base/numbers.h"
#include "platform/platform.h"
#include "output/plots.h"
#include "base/progress.h"
#include "output/report_html.h"
#include "worker/scatter_worker.h"
#include "base/sha256.h"

namespace qel::trace {

namespace {

namespace fs = std::filesystem;

int Fail(const std::string& message) {
  std::fprintf(stderr, "qel-trace: %s\n", message.c_str());
  return kUsageError;
}

// 130 after SIGINT, 143 after SIGTERM: nothing is written.
int Interrupted() {
  const int signal = platform::InterruptSignal();
  std::fflush(stdout);
  std::fprintf(stderr, "qel-trace: check interrupted by %s; nothing was written\n",
               signal == 15 ? "SIGTERM" : "SIGINT");
  return 128 + (signal == 15 ? 15 : 2);
}

// The files a traced scene's summary.json in `out` lists, when it is one: a
// manifest with no check in it.  None for an earlier check's folder, an empty
// one, or one without a readable manifest (whose files named as results the
// folder's preparation refuses anyway).
std::vector<std::string> SceneResults(const fs::path& out) {
  std::vector<std::string> files;
  std::error_code ec;
  if (!fs::is_regular_file(out / "summary.json", ec)) return files;
  std::ifstream in(out / "summary.json", std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object() || json.contains("check") || !json.contains("files") ||
      !json["files"].is_array())
    return files;
  for (const auto& name : json["files"])
    if (name.is_string()) files.push_back(name.get<std::string>());
  return files;
}

// report.html, then summary.json listing `files` and the two written (the
// report only when it was written); what failed goes to `errors`.  Whether the
// report was written.
bool WriteReportAndSummary(const fs::path& out, RunInfo& run, const Plan& plan, const Traced& traced,
                           std::vector<std::string> files, std::chrono::steady_clock::time_point started,
                           std::vector<std::string>& errors) {
  bool report_written = false;
  try {
    run.files = std::move(files);
    run.files.push_back("summary.json");
    run.files.push_back("report.html");
    run.elapsed_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::string json = SummaryJson(run, plan, traced);
    try {
      const std::string page = RenderReport(json);
      WriteWholeText(out / "report.html", [&](std::FILE* f) { std::fwrite(page.data(), 1, page.size(), f); });
      report_written = true;
    } catch (const std::exception& e) {
      errors.push_back(e.what());
      run.files.pop_back();
      json = SummaryJson(run, plan, traced);
    }
    WriteWholeText(out / "summary.json", [&](std::FILE* f) { std::fwrite(json.data(), 1, json.size(), f); });
  } catch (const std::exception& e) {
    errors.push_back(e.what());
  }
  return report_written;
}

}  // namespace

int RunCheck(const CLI::App& app, Options o, RunInfo run, std::chrono::steady_clock::time_point started) {
  // The check traces a scene of its own; what would change it is refused.
  for (const char* scene_option : {"--theta", "--azimuth", "--orientation", "--index-entered", "--index-arrived",
                                   "--mode", "--normal", "--rays", "--seeds", "--map-angle", "--csv"})
    if (app.count(scene_option) != 0)
      return Fail(std::string(scene_option) + " cannot be given with --check, which traces a scene of its own");
  if (app.count("--out") == 0) o.out = kCheckFolder;
  o.overwrite = true;
  // The statistics' sweep: the default scene, 10^5 rays at each angle.
  const Options defaults;
  o.theta = defaults.theta;
  o.rays = defaults.rays;
  auto plan_or_error = MakePlan(o);
  if (const auto* error = std::get_if<std::string>(&plan_or_error)) return Fail(*error);
  const Plan& plan = std::get<Plan>(plan_or_error);
  run.mode = o.mode;

  std::vector<std::string> formats;
  if (app.count("--format") != 0) {
    try {
      formats = PictureFormats(o.formats, run.warnings);
    } catch (const std::exception& e) {
      return Fail(e.what());
    }
  }

  // The library is loaded and called in a worker process, as in a plain run.
  platform::InstallInterruptHandlers();
  const auto stop = [] { return platform::InterruptSignal() != 0; };
  const std::string library_path = LibraryPath(o.library);
  std::optional<ScatterWorker> worker;
  try {
    // At least two lanes: the record set is also scattered from several
    // threads at once, even with --threads 1.
    worker.emplace(ScatterWorker::Settings{library_path, std::max(2u, plan.threads), o.call_timeout, stop});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qel-trace: %s\n", e.what());
    return 1;
  }
  switch (worker->Load()) {
    case ScatterWorker::Status::kOk:
      break;
    case ScatterWorker::Status::kRefused:
      return Fail("--library: " + worker->load_error());
    default:
      // Before the output folder is prepared: the failure on stderr, the
      // verdict on stdout, no files.
      if (const auto& failure = worker->failure()) {
        std::fflush(stdout);
        PrintLibraryFailure(*failure);
        std::string what = failure->what;
        if (what.rfind("the scatter library ", 0) == 0) what.erase(0, 20);
        std::printf(
            "FAIL: the library %s; do not use it in your ray tracer (nothing was written: keep the message "
            "above)\n",
            what.c_str());
        std::fflush(stdout);
        return kLibraryFailedStatus;
      }
      return Interrupted();
  }
  run.library.path = platform::PathText(fs::absolute(fs::u8path(library_path)).lexically_normal());
  try {
    run.library.size = fs::file_size(fs::u8path(library_path));
    run.library.sha256 = Sha256File(fs::u8path(library_path));
  } catch (const std::exception& e) {
    return Fail(std::string("--library: ") + e.what());
  }

  const fs::path out = fs::u8path(o.out);
  std::error_code ec;
  fs::create_directories(out, ec);
  if (ec || !fs::is_directory(out))
    return Fail("--out: cannot create folder '" + o.out + "'" + (ec ? ": " + ec.message() : ""));
  if (!platform::FolderWritable(out)) return Fail("--out: folder '" + o.out + "' is not writable");
  // An earlier check's files are replaced; a traced scene's results only with --overwrite.
  if (app.count("--overwrite") == 0) {
    const std::vector<std::string> scene = SceneResults(out);
    if (!scene.empty()) {
      std::string names;
      for (const std::string& name : scene) names += (names.empty() ? "" : ", ") + name;
      return Fail("--out: folder '" + o.out + "' holds the results of a traced scene (" + names +
                  "), which --check would replace; choose another folder (by default --check writes into " +
                  kCheckFolder + "), or pass --overwrite to replace them");
    }
  }
  if (const auto problem = PrepareOutputFolder(out, true)) return Fail(*problem);

  std::printf("qel-trace --check: %s\n", run.library.path.c_str());
  std::fflush(stdout);
  std::vector<check::Check> checks;
  auto show = [&](check::Check c) {
    std::fputs(check::ConsoleText(c).c_str(), stdout);
    std::fflush(stdout);
    checks.push_back(std::move(c));
  };

  // Every call of these checks goes through the seam, into the worker.
  check::RecordChecks records(check::InWorker(*worker), plan.threads);
  Traced traced;
  const char* in_progress = "same bits as the release";  // the check whose calls are running
  // The check was stopped: by a signal (nothing written), or by the library,
  // which crashed or hung.  Then the check ends as a verdict too: FAIL, on
  // stdout and in summary.json and report.html, with the checks finished,
  // the one in progress and the worker's message (the record in flight), so
  // that a user has the files to report and not only a console's stderr.
  auto ended = [&]() -> int {
    if (!worker->failure()) return Interrupted();
    const LibraryFailure failure = *worker->failure();
    worker.reset();
    std::fflush(stdout);
    PrintLibraryFailure(failure);
    check::Check broken{"", in_progress, check::Outcome::kFail, failure.what, {}, {}};
    for (const std::string& d : failure.details)
      broken.details.push_back(d.substr(std::min(d.find_first_not_of(' '), d.size())));
    for (const char* id : {"bits", "contract", "label", "statistics", "speed"})
      if (std::none_of(checks.begin(), checks.end(), [&](const check::Check& c) { return c.id == id; })) {
        broken.id = id;
        break;
      }
    broken.data["ended_by_library"] = true;
    show(broken);
    const check::Verdict verdict = check::EndedByLibrary(checks, broken);
    run.check = check::Json(checks, verdict);
    run.interrupted = run.ended_by_library = true;
    run.message = failure.what + "; the check ended during " + in_progress;
    std::vector<std::string> errors;
    const fs::path report = out / "report.html";
    const bool report_written = WriteReportAndSummary(out, run, plan, traced, {}, started, errors);
    for (const std::string& e : errors) std::fprintf(stderr, "qel-trace: %s\n", e.c_str());
    if (report_written) std::printf("report: %s\n", platform::PathText(fs::absolute(report)).c_str());
    std::printf("What to do: %s\n", verdict.advice.c_str());
    std::printf("%s\n", verdict.line.c_str());
    std::fflush(stdout);
    return kLibraryFailedStatus;
  };
  try {
    show(records.SameBits());
    if (stop()) return ended();
    in_progress = "record contract";
    show(records.Contract());
    if (stop()) return ended();
    in_progress = "parameter label";
    show(records.Label());
  } catch (const check::CallsEnded&) {
    return ended();
  }
  run.library.label = records.label();

  // The sweep, traced as a plain run traces its scene.
  in_progress = "statistics";
  {
    Progress progress(!o.quiet && platform::StderrIsTerminal(), plan.scene.rays * plan.angles.size());
    traced = TraceAll(
        *worker, plan, {}, {}, [&](std::uint64_t done) { progress.Show(done); }, stop);
  }
  if (traced.interrupted) return ended();
  AngleWarnings per_angle;  // said once for the angles where they read the same
  for (const AngleSummary& s : traced.summaries) {
    if (s.unexplained != 0)
      per_angle.Add(s.polar_deg,
                    Count(s.unexplained, "ray", "rays") + " left in directions the documented model does not give");
    if (s.nonzero_returns != 0)
      per_angle.Add(s.polar_deg,
                    "UserScatterDefinition returned non-zero for " + Count(s.nonzero_returns, "ray", "rays"));
  }
  for (std::string& w : per_angle.Lines()) run.warnings.push_back(std::move(w));
  show(check::Statistics(plan.scene, traced.summaries));
  in_progress = "speed";
  try {
    show(records.Speed());
  } catch (const check::CallsEnded&) {
    return ended();
  }
  worker.reset();
  // Another file behaves as the release only when it passes every check, not
  // the bits alone: a wrong label or a written slot fails with the same bits.
  const bool behaves_as_release = std::none_of(
      checks.begin(), checks.end(), [](const check::Check& c) { return c.outcome == check::Outcome::kFail; });
  show(check::File(run.library.sha256, behaves_as_release));
  const check::Verdict verdict = check::Judge(checks, records.records());
  run.check = check::Json(checks, verdict);

  // The files, as a plain run writes them; summary.json lists what was written.
  std::vector<std::string> errors, files;
  try {
    WriteWholeText(out / "angles.csv", [&](std::FILE* f) { WriteAnglesCsv(f, traced.summaries); });
    files.push_back("angles.csv");
  } catch (const std::exception& e) {
    errors.push_back(e.what());
  }
  for (const fs::path& p : WritePictures(out, formats, plan, traced, errors)) files.push_back(p.filename().string());
  const fs::path report = out / "report.html";
  const bool report_written = WriteReportAndSummary(out, run, plan, traced, files, started, errors);

  // The warnings of the sweep are the statistics check's findings, already
  // shown; summary.json and the report list them too.
  for (const std::string& e : errors) std::fprintf(stderr, "qel-trace: %s\n", e.c_str());
  if (report_written) std::printf("report: %s\n", platform::PathText(fs::absolute(report)).c_str());
  if (!verdict.advice.empty()) std::printf("What to do: %s\n", verdict.advice.c_str());
  std::printf("%s\n", verdict.line.c_str());
  std::fflush(stdout);
  if (!errors.empty()) return kUsageError;
  return verdict.pass ? 0 : 1;
}

}  // namespace qel::trace
