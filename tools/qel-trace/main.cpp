// qel-trace: traces many rays through a scatter library, as a host does, and
// shows where they go.  See --help and the README's "qel-trace" section.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "output/angle_warnings.h"
#include "check_run.h"
#include "base/command_line.h"
#include "output/console.h"
#include "output/csv.h"
#include "output/files.h"
#include "base/numbers.h"
#include "options.h"
#include "platform/platform.h"
#include "output/plots.h"
#include "preflight.h"
#include "base/progress.h"
#include "output/report_html.h"
#include "worker/scatter_worker.h"
#include "base/sha256.h"
#include "core/summary.h"
#include "core/trace.h"
#include "worker/worker_protocol.h"

namespace {

namespace fs = std::filesystem;
using namespace qel::trace;

int Fail(const std::string& message) {
  std::fprintf(stderr, "qel-trace: %s\n", message.c_str());
  return kUsageError;
}

std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
  return buffer;
}

std::string Seconds(double s) {
  char buffer[32];
  if (s < 90.0)
    std::snprintf(buffer, sizeof buffer, "%.2g s", s);
  else if (s < 5400.0)
    std::snprintf(buffer, sizeof buffer, "%.0f min", s / 60.0);
  else
    std::snprintf(buffer, sizeof buffer, "%.1f h", s / 3600.0);
  return buffer;
}

// The library's parameter label, read through the 19-byte buffer a host
// passes; a label without a terminating zero byte, a non-zero return, or a
// label other than the documented model's, is a warning.  Empty when the
// worker failed or was stopped.
std::optional<std::string> ReadLabel(ScatterWorker& worker, std::vector<std::string>& warnings) {
  char buffer[QelParamNameBytes];
  int status = 0;
  if (worker.ParamNames(1, buffer, &status) != ScatterWorker::Status::kOk) return std::nullopt;
  if (status != 0)
    warnings.push_back("UserParamNames returned " + std::to_string(status) + " for parameter 1 (expected 0)");
  const void* zero = std::memchr(buffer, 0, sizeof buffer);
  if (zero == nullptr) {
    warnings.push_back("the label of parameter 1 has no zero byte within its " + std::to_string(sizeof buffer) +
                       " bytes; shown cut to " + std::to_string(sizeof buffer) + " bytes");
    return std::string(buffer, sizeof buffer);
  }
  static const char kDocumentedLabel[] = "Orientation of QEL";
  if (std::strcmp(buffer, kDocumentedLabel) != 0)
    warnings.push_back(std::string("parameter 1 is labelled '") + buffer + "', not '" + kDocumentedLabel +
                       "' as the documented model labels it");
  return buffer;
}

// The exit status of a run that a signal stopped.
int InterruptStatus() { return 128 + (platform::InterruptSignal() == 15 ? 15 : 2); }

// Why the library could not be used before anything was traced: its
// message and the exit status.
int NotStarted(const ScatterWorker& worker) {
  if (const auto& failure = worker.failure()) {
    PrintLibraryFailure(*failure);
    std::fprintf(stderr, "qel-trace: nothing was traced; exit status %d\n", kLibraryFailedStatus);
    return kLibraryFailedStatus;
  }
  std::fprintf(stderr, "qel-trace: interrupted by %s before tracing\n",
               platform::InterruptSignal() == 15 ? "SIGTERM" : "SIGINT");
  return InterruptStatus();
}

// Rays per second on one thread, from a short trial run that is not counted.
double TrialRate(Scatterer& scatter, const Plan& plan) {
  Scene trial = plan.scene;
  trial.rays = std::min<std::uint64_t>(trial.rays, 2 * kChunkRays);
  const auto start = std::chrono::steady_clock::now();
  TraceAngle(scatter, trial, plan.angles.front(), 1);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return static_cast<double>(trial.rays) / std::max(s, 1e-6);
}

// Everything a run holds, from the command line to the files written; the
// phases below fill it in turn.
struct Session {
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  RunInfo run;
  Options options;
  Plan plan;
  std::vector<std::string> formats;  // the pictures this build draws
  std::string library_path;
  std::optional<ScatterWorker> worker;    // the process that loads and calls the library
  std::optional<LibraryFailure> failure;  // how the library ended or broke the run
  fs::path out;
  std::optional<StreamedFile> rays_csv, distribution_csv;
  Traced traced;
  std::vector<std::string> files;  // written, in the order written; summary.json and report.html apart
  std::vector<std::string> errors;
  bool summary_written = false, report_written = false;
};

// Prepare: the command line, the plan, the picture formats, the library and
// the output folder, all checked before any ray is traced; then the scene on
// stdout.  Returns the exit status when the run ends here.
std::optional<int> Prepare(Session& s, int argc, char** argv) {
  s.run.started_utc = UtcNow();
  s.run.command_line = platform::Utf8Arguments(argc, argv);
  s.run.command_line_text = CommandLineText(s.run.command_line);
  s.run.platform = platform::PlatformName();

  Options& o = s.options;
  o.threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  o.library = (platform::ExecutableDirectory() / platform::DefaultLibraryName()).string();
  CLI::App app{"qel-trace: traces rays through a scatter library as a host does and shows where they go.", "qel-trace"};
  DeclareOptions(app, o);
  if (const auto status = ParseCommandLine(app, s.run.command_line)) return *status;

  // Every path the run records must be UTF-8, as summary.json is: checked
  // now, as given and as the absolute path the manifest holds.
  for (const auto& [option, given] : {std::pair<const char*, std::string>{"--out", o.out}, {"--library", o.library}}) {
    std::error_code ec;
    const std::string absolute = platform::PathText(fs::absolute(fs::u8path(given), ec));
    for (const std::string& text : {given, absolute})
      if (const auto problem = Utf8Problem(text))
        return Fail(std::string(option) + ": the path '" + ShowBytes(text) + "' cannot be recorded in summary.json, " +
                    "which is UTF-8: its " + *problem + "; rename it, or choose another");
  }
  // A --library that is no library (a FIFO would block the loader) is named
  // before anything loads it, for --check too.
  if (const auto problem = LibraryFileProblem(fs::u8path(LibraryPath(o.library))))
    return Fail("--library: cannot load scatter library '" + LibraryPath(o.library) + "': " + *problem);
  if (const auto problem = OutFolderProblem(fs::u8path(o.out))) return Fail("--out: " + *problem);
  if (o.check) return RunCheck(app, o, s.run, s.started);

  auto plan_or_error = MakePlan(o);
  if (const auto* error = std::get_if<std::string>(&plan_or_error)) return Fail(*error);
  s.plan = std::get<Plan>(std::move(plan_or_error));
  s.run.mode = o.mode;

  try {
    s.formats = PictureFormats(o.formats, s.run.warnings);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }

  // The library is loaded and called in a worker process only: whatever it
  // does, this process keeps what it traced and says what happened.
  platform::InstallInterruptHandlers();
  s.library_path = LibraryPath(o.library);
  try {
    s.worker.emplace(ScatterWorker::Settings{s.library_path, s.plan.threads, o.call_timeout,
                                             [] { return platform::InterruptSignal() != 0; }});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qel-trace: %s\n", e.what());
    return 1;
  }
  switch (s.worker->Load()) {
    case ScatterWorker::Status::kOk:
      break;
    case ScatterWorker::Status::kRefused:
      return Fail("--library: " + s.worker->load_error());
    default:
      return NotStarted(*s.worker);
  }
  // The manifest names the file itself, whatever the folder the run started in.
  s.run.library.path = platform::PathText(fs::absolute(fs::u8path(s.library_path)).lexically_normal());
  if (auto label = ReadLabel(*s.worker, s.run.warnings))
    s.run.library.label = *label;
  else
    return NotStarted(*s.worker);
  s.run.library.file_version = platform::FileVersion(fs::u8path(s.library_path));
  try {
    s.run.library.size = fs::file_size(fs::u8path(s.library_path));
    s.run.library.sha256 = Sha256File(fs::u8path(s.library_path));
  } catch (const std::exception& e) {
    return Fail(std::string("--library: ") + e.what());
  }

  s.out = fs::u8path(o.out);
  std::error_code ec;
  fs::create_directories(s.out, ec);
  if (ec || !fs::is_directory(s.out))
    return Fail("--out: cannot create folder '" + o.out + "'" + (ec ? ": " + ec.message() : ""));
  if (!platform::FolderWritable(s.out)) return Fail("--out: folder '" + o.out + "' is not writable");
  // The folder is this run's from here to the end; what a run that was
  // killed left in it is then known to be stale.
  if (const auto problem = platform::LockFolder(s.out)) return Fail("--out: " + *problem);
  if (const auto removed = RemoveStaleTemporaries(s.out); !removed.empty()) {
    std::string names;
    for (std::size_t i = 0; i < removed.size(); ++i) names += (i ? ", " : "") + removed[i];
    std::fprintf(stderr, "qel-trace: removed %s that a run which was stopped left in '%s': %s\n",
                 Count(removed.size(), "temporary file", "temporary files").c_str(), o.out.c_str(), names.c_str());
  }
  if (const auto problem = PrepareOutputFolder(s.out, o.overwrite)) return Fail(*problem);

  // What would take unusual memory or disk, said before the run starts.
  std::error_code space_ec;
  const fs::space_info space = fs::space(s.out, space_ec);
  for (const std::string& w : FootprintWarnings(EstimateFootprint(s.plan, o.csv), s.plan,
                                                space_ec ? 0 : static_cast<std::uint64_t>(space.available),
                                                std::thread::hardware_concurrency()))
    std::fprintf(stderr, "qel-trace: warning: %s\n", w.c_str());

  PrintScene(s.library_path, s.run.library.label, o.mode, s.plan);
  return std::nullopt;
}

// Trace: the work ahead estimated, every angle traced while rays.csv and
// distribution.csv are streamed, and warnings for the rays the model does not
// explain and for what the library did that it should not.  Ends the worker.
void Trace(Session& s) {
  const Plan& plan = s.plan;
  const std::uint64_t total = plan.scene.rays * plan.angles.size();
  ScatterWorker& worker = *s.worker;
  const auto stop = [] { return platform::InterruptSignal() != 0; };
  const double rate = TrialRate(worker, plan);
  worker.ClearContractWrites();  // the trial's rays are traced again
  const double workers = std::min<double>(plan.threads, std::max<double>(1.0, std::thread::hardware_concurrency()));
  std::printf("tracing %s in all, about %s\n\n", Count(total, "ray", "rays").c_str(),
              Seconds(static_cast<double>(total) / (rate * workers)).c_str());
  std::fflush(stdout);

  try {
    if (s.options.csv) {
      s.rays_csv.emplace(s.out / "rays.csv");
      WriteRaysHeader(s.rays_csv->file());
      s.rays_csv->CheckWrite();
    }
    s.distribution_csv.emplace(s.out / "distribution.csv");
    WriteDistributionHeader(s.distribution_csv->file());
    s.distribution_csv->CheckWrite();
  } catch (const std::exception& e) {
    s.errors.push_back(e.what());
  }

  {
    Progress progress(!s.options.quiet && platform::StderrIsTerminal(), total);
    RaySink rays;
    if (s.rays_csv)
      rays = [&](double polar_deg, std::uint64_t first, const std::vector<RayResult>& r) {
        // A file whose write failed (a full disk) is not written on.
        if (s.rays_csv->failed()) return;
        WriteRays(s.rays_csv->file(), plan.scene, polar_deg, first, r);
        s.rays_csv->CheckWrite();
      };
    AngleSink angles;
    if (s.distribution_csv)
      angles = [&](std::size_t, const AngleResult& result) {
        if (s.distribution_csv->failed()) return;
        WriteDistribution(s.distribution_csv->file(), result.summary.polar_deg, result.summary, result.bins);
        s.distribution_csv->CheckWrite();
      };
    if (worker.failure() || stop())
      s.traced.interrupted = true;  // in the trial run
    else
      s.traced = TraceAll(
          worker, plan, rays, angles, [&](std::uint64_t done) { progress.Show(done); }, stop);
  }
  s.failure = worker.failure();
  const ContractWrites writes = worker.contract_writes();
  s.worker.reset();  // ends the worker; one still in a call is killed

  // A warning that reads the same at several angles is said once, with them.
  AngleWarnings per_angle;
  for (const AngleSummary& a : s.traced.summaries) {
    if (a.unexplained != 0)
      per_angle.Add(a.polar_deg,
                    Count(a.unexplained, "ray", "rays") + " left in directions the documented model does not give");
    if (a.nonzero_returns != 0)
      per_angle.Add(a.polar_deg,
                    "UserScatterDefinition returned non-zero for " + Count(a.nonzero_returns, "ray", "rays"));
    if (a.nonfinite_directions != 0)
      per_angle.Add(a.polar_deg, Count(a.nonfinite_directions, "ray", "rays") +
                                     " left with a non-finite direction (infinite or NaN components; not binned)");
    if (a.nonunit_directions != 0)
      per_angle.Add(a.polar_deg,
                    Count(a.nonunit_directions, "ray", "rays") +
                        " left with a direction that is not a unit vector (length off 1 by more than 1e-9)");
  }
  for (std::string& w : per_angle.Lines()) s.run.warnings.push_back(std::move(w));
  for (const std::string& w : ContractWarnings(writes)) s.run.warnings.push_back(w);
}

// summary.json, listing the files written, and report.html, the same
// document as a page for any browser, its charts included.  The report goes
// first, so that summary.json lists it only when it was written.  Throws
// what failed, once summary.json was tried.
void WriteSummary(Session& s) {
  RunInfo& run = s.run;
  run.files = s.files;
  run.files.push_back("summary.json");
  run.files.push_back("report.html");
  run.elapsed_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - s.started).count();
  std::string json = SummaryJson(run, s.plan, s.traced);
  std::optional<std::runtime_error> report_failed;
  try {
    const std::string page = RenderReport(json);
    WriteWholeText(s.out / "report.html", [&](std::FILE* f) { std::fwrite(page.data(), 1, page.size(), f); });
    s.report_written = true;
  } catch (const std::runtime_error& e) {
    report_failed = e;
    run.files.pop_back();
    run.warnings.push_back(e.what());
    json = SummaryJson(run, s.plan, s.traced);
  }
  WriteWholeText(s.out / "summary.json", [&](std::FILE* f) { std::fwrite(json.data(), 1, json.size(), f); });
  s.summary_written = true;
  if (report_failed) throw *report_failed;
}

// The files written whole from the run's data once tracing is done, in this
// order, before summary.json; a new output written from the results goes here.
struct WholeFile {
  std::string name;  // in the output folder
  std::function<void(std::FILE*, const Session&)> write;
};
const WholeFile kWholeFiles[] = {
    {"angles.csv", [](std::FILE* f, const Session& s) { WriteAnglesCsv(f, s.traced.summaries); }},
};

// Write: the streamed files kept, the whole files, the pictures and the
// summary, then the table, the warnings and the files on the console.  Every
// file is tried; a file that fails loses nothing else, and is named among
// summary.json's warnings.  A signal that arrives meanwhile stops the writing
// after the file in hand (each file is whole or absent): summary.json says so
// and the exit status is 130 or 143.
int Write(Session& s) {
  auto failed = [&](const std::exception& e) {
    s.errors.push_back(e.what());
    s.run.warnings.push_back(e.what());
  };
  auto commit = [&](std::optional<StreamedFile>& f) {
    if (!f) return;
    try {
      f->Commit();
      s.files.push_back(f->target().filename().string());
    } catch (const std::exception& e) {
      failed(e);
    }
  };
  auto interrupted = [] { return platform::InterruptSignal() != 0; };
  commit(s.rays_csv);
  commit(s.distribution_csv);
  for (const WholeFile& whole : kWholeFiles) {
    if (interrupted()) break;
    try {
      WriteWholeText(s.out / whole.name, [&](std::FILE* f) { whole.write(f, s); });
      s.files.push_back(whole.name);
    } catch (const std::exception& e) {
      failed(e);
    }
  }
  if (!interrupted()) {
    std::vector<std::string> picture_errors;
    for (const fs::path& p : WritePictures(s.out, s.formats, s.plan, s.traced, picture_errors, interrupted))
      s.files.push_back(p.filename().string());
    for (const std::string& e : picture_errors) failed(std::runtime_error(e));
  }
  const int signal = platform::InterruptSignal();
  if (signal != 0) {
    s.run.interrupted = true;
    s.run.message = std::string("interrupted by ") + (signal == 15 ? "SIGTERM" : "SIGINT") +
                    " while the results were written; every angle was traced, and the files listed are whole";
  }
  try {
    WriteSummary(s);
  } catch (const std::exception& e) {
    s.errors.push_back(e.what());
  }

  PrintTable(s.traced.summaries);
  std::fflush(stdout);
  // The files not written are warnings in summary.json, and errors here.
  for (const std::string& w : s.run.warnings)
    if (std::find(s.errors.begin(), s.errors.end(), w) == s.errors.end())
      std::fprintf(stderr, "qel-trace: warning: %s\n", w.c_str());
  std::printf("\n");
  std::vector<std::string> written = s.files;
  if (s.summary_written) written.push_back("summary.json");
  if (s.report_written) written.push_back("report.html");
  PrintWritten(s.out, written);
  std::fflush(stdout);
  for (const std::string& e : s.errors) std::fprintf(stderr, "qel-trace: %s\n", e.c_str());
  if (signal != 0) {
    std::fprintf(stderr, "qel-trace: %s\n", s.run.message.c_str());
    return 128 + (signal == 15 ? 15 : 2);
  }
  return s.errors.empty() ? 0 : kUsageError;
}

// The interrupted summary, of a run that a signal stopped or the library
// ended: the angle in progress is dropped and nothing streamed is kept;
// summary.json and the table hold the finished angles.
int WriteInterrupted(Session& s) {
  if (s.rays_csv) s.rays_csv->Discard();
  if (s.distribution_csv) s.distribution_csv->Discard();
  const int signal = platform::InterruptSignal();
  const std::string finished =
      Count(s.traced.summaries.size(), "angle", "angles") + " of " + std::to_string(s.plan.angles.size());
  s.run.interrupted = true;
  if (s.failure) {
    s.run.ended_by_library = true;
    s.run.message = s.failure->what + "; ended after " + finished;
  } else {
    s.run.message = std::string("interrupted by ") + (signal == 15 ? "SIGTERM" : "SIGINT") + " after " + finished;
  }
  try {
    WriteSummary(s);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qel-trace: %s\n", e.what());
  }
  if (!s.traced.summaries.empty()) PrintTable(s.traced.summaries);
  std::fflush(stdout);
  for (const std::string& w : s.run.warnings) std::fprintf(stderr, "qel-trace: warning: %s\n", w.c_str());
  if (s.failure) {
    PrintLibraryFailure(*s.failure);
    std::fprintf(stderr,
                 "qel-trace: summary.json and report.html hold the angles finished before (%s); exit status %d\n",
                 finished.c_str(), kLibraryFailedStatus);
    return kLibraryFailedStatus;
  }
  std::fprintf(stderr, "qel-trace: %s; summary.json holds the finished angles\n", s.run.message.c_str());
  return InterruptStatus();
}

int Run(int argc, char** argv) {
  Session s;
  if (const auto status = Prepare(s, argc, argv)) return *status;
  Trace(s);
  return s.traced.interrupted ? WriteInterrupted(s) : Write(s);
}

}  // namespace

int main(int argc, char** argv) {
  // The same executable is the worker that calls the library.
  if (argc == 3 && std::strcmp(argv[1], worker::kWorkerFlag) == 0) RunScatterWorker(argc, argv);
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qel-trace: %s\n", e.what());
    return 1;
  }
}
