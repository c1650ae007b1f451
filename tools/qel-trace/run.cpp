#include "run.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/command_line.h"
#include "base/numbers.h"
#include "base/progress.h"
#include "base/sha256.h"
#include "check/check.h"
#include "check/check_run.h"
#include "check/host_records.h"
#include "core/summary.h"
#include "core/trace.h"
#include "options.h"
#include "output/angle_warnings.h"
#include "output/console.h"
#include "output/csv.h"
#include "output/files.h"
#include "output/output_files.h"
#include "output/plots.h"
#include "output/report_html.h"
#include "platform/platform.h"
#include "preflight.h"
#include "scenes.h"
#include "worker/scatter_worker.h"

namespace qel::trace {

int ExitStatus(Ending ending) {
  switch (ending) {
    case Ending::kDone:
      return 0;
    case Ending::kCheckFailed:
      return 1;
    case Ending::kInternalError:
      return kOwnError;
    case Ending::kWarnings:
      return kStrictWarnings;
    case Ending::kBadInput:
      return kUsageError;
    case Ending::kLibraryEnded:
      return kLibraryFailedStatus;
    case Ending::kInterrupted:
      return 128 + (platform::InterruptSignal() == 15 ? 15 : 2);
  }
  return 1;
}

namespace {

namespace fs = std::filesystem;

// The reason of the first write to stdout that failed, as that write left
// errno; 0 while none did.
int stdout_failure = 0;

void FlushStdout() {
  errno = 0;
  if ((std::fflush(stdout) != 0 || std::ferror(stdout) != 0) && stdout_failure == 0)
    stdout_failure = errno != 0 ? errno : EIO;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "qel-trace: %s\n", message.c_str());
  return ExitStatus(Ending::kBadInput);
}

// The defaults that depend on the machine: every core, the library beside the tool.
void SetMachineDefaults(Options& o) {
  o.threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  o.library = (platform::ExecutableDirectory() / platform::DefaultLibraryName()).string();
}

const char* SignalName() { return platform::InterruptSignal() == 15 ? "SIGTERM" : "SIGINT"; }

bool Interrupted() { return platform::InterruptSignal() != 0; }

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
  return ParameterLabel(buffer, status, warnings);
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

// The files a traced scene's summary.json in `out` lists, when it is one: a
// manifest whose check is null (or absent, in a file of an earlier version).
// None for an earlier check's folder, an empty one, or one without a readable
// manifest (whose files named as results the folder's preparation refuses
// anyway).
std::vector<std::string> SceneResults(const fs::path& out) {
  std::vector<std::string> files;
  std::error_code ec;
  if (!fs::is_regular_file(out / "summary.json", ec)) return files;
  std::ifstream in(out / "summary.json", std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object() || (json.contains("check") && !json["check"].is_null()) ||
      !json.contains("files") || !json["files"].is_array())
    return files;
  for (const auto& name : json["files"])
    if (name.is_string()) files.push_back(name.get<std::string>());
  return files;
}

// Everything a run holds, from the command line to the files written; the
// phases below fill it in turn.
struct Session {
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  CLI::App app{"qel-trace: traces rays through a scatter library as a host does and shows where they go.", "qel-trace"};
  RunInfo run;
  Options options;
  bool check = false;  // --check: the checks instead of the user's scene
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
  std::vector<check::Check> checks;  // of a check, as they finished
};

// ---- 1. The command line and the plan ---------------------------------------

// A plain run's plan: the user's scene, the pictures asked for.
std::optional<int> PlanTrace(Session& s) {
  if (s.app.count("--calls") != 0) return Fail("--calls: only with --check (the calls of the records a host passes)");
  auto plan_or_error = MakePlan(s.options);
  if (const auto* error = std::get_if<std::string>(&plan_or_error)) return Fail(*error);
  s.plan = std::get<Plan>(std::move(plan_or_error));
  s.run.mode = s.options.mode;
  try {
    s.formats = PictureFormats(s.options.formats, s.run.warnings);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  return std::nullopt;
}

// A check's plan: its own sweep (the default scene, 10^5 rays at each angle),
// into its own folder by default, pictures only when --format asks.
std::optional<int> PlanCheck(Session& s) {
  Options& o = s.options;
  for (const char* scene_option : {"--theta", "--azimuth", "--orientation", "--index-entered", "--index-arrived",
                                   "--mode", "--normal", "--rays", "--seeds", "--map-angle", "--csv"})
    if (s.app.count(scene_option) != 0)
      return Fail(std::string(scene_option) + " cannot be given with --check, which traces a scene of its own");
  if (s.app.count("--out") == 0) o.out = check::kCheckFolder;
  o.overwrite = true;  // an earlier check's files are replaced (PrepareFolder)
  const Options defaults;
  o.theta = defaults.theta;
  o.rays = defaults.rays;
  auto plan_or_error = MakePlan(o);
  if (const auto* error = std::get_if<std::string>(&plan_or_error)) return Fail(*error);
  s.plan = std::get<Plan>(std::move(plan_or_error));
  s.run.mode = o.mode;
  if (s.app.count("--format") != 0) {
    try {
      s.formats = PictureFormats(o.formats, s.run.warnings);
    } catch (const std::exception& e) {
      return Fail(e.what());
    }
  }
  return std::nullopt;
}

// A scene of --scenes as its run would take its command line: the message
// (on stderr) and exit status of the first problem, nothing when it would
// start.  A check's own refusals come when it runs.
std::optional<int> CheckScene(const std::vector<std::string>& arguments) {
  Options o;
  SetMachineDefaults(o);
  CLI::App app;
  DeclareOptions(app, o);
  if (const auto status = ParseCommandLine(app, arguments)) return *status;
  if (o.check) return std::nullopt;
  const auto plan = MakePlan(o);
  if (const auto* error = std::get_if<std::string>(&plan)) return Fail(*error);
  return std::nullopt;
}

// The command line, the paths it names, and the plan, all checked before
// anything loads the library.  Returns the exit status when the run ends here.
std::optional<int> ReadCommandLine(Session& s, const std::vector<std::string>& arguments) {
  s.run.started_utc = UtcNow();
  s.run.command_line = arguments;
  s.run.command_line_text = CommandLineText(s.run.command_line);
  s.run.platform = platform::PlatformName();

  Options& o = s.options;
  SetMachineDefaults(o);
  DeclareOptions(s.app, o);
  if (const auto status = ParseCommandLine(s.app, s.run.command_line)) return *status;
  s.check = o.check;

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
  // before anything loads it.
  if (const auto problem = LibraryFileProblem(fs::u8path(LibraryPath(o.library))))
    return Fail("--library: cannot load scatter library '" + LibraryPath(o.library) + "': " + *problem);
  if (const auto problem = OutFolderProblem(fs::u8path(o.out))) return Fail("--out: " + *problem);
  if (!o.scenes.empty())
    return RunScenes(s.app, s.run.command_line, o.scenes, s.app.count("--out") ? o.out : "qel-trace-scenes",
                     o.overwrite, CheckScene);
  return s.check ? PlanCheck(s) : PlanTrace(s);
}

// ---- 2. The worker and its library --------------------------------------------

// The library could not be used before anything was traced or checked: its
// failure, or the signal that stopped the run, and nothing written.
// A signal that stopped the run, sent by the library (by the worker or a
// process it started), is the library's doing: its failure, not an interruption.
void BlameLibrarySignal(ScatterWorker& worker) {
  if (Interrupted()) worker.BlameSignal(platform::InterruptSignal(), platform::InterruptSender());
}

int NotStarted(Session& s) {
  BlameLibrarySignal(*s.worker);
  const auto& failure = s.worker->failure();
  if (!failure) {
    FlushStdout();
    if (s.check)
      std::fprintf(stderr, "qel-trace: check interrupted by %s; nothing was written\n", SignalName());
    else
      std::fprintf(stderr, "qel-trace: interrupted by %s before tracing\n", SignalName());
    return ExitStatus(Ending::kInterrupted);
  }
  if (!s.check) {
    PrintLibraryFailure(*failure);
    std::fprintf(stderr, "qel-trace: nothing was traced; exit status %d\n", kLibraryFailedStatus);
    return ExitStatus(Ending::kLibraryEnded);
  }
  // A check's verdict still, on stdout: no files, the message on stderr.
  FlushStdout();
  PrintLibraryFailure(*failure);
  std::string what = failure->what;
  if (what.rfind("the scatter library ", 0) == 0) what.erase(0, 20);
  std::printf(
      "FAIL: the library %s; do not use it in your ray tracer (nothing was written: keep the message "
      "above)\n",
      what.c_str());
  FlushStdout();
  return ExitStatus(Ending::kLibraryEnded);
}

// The library is loaded and called in a worker process only: whatever it
// does, this process keeps what it traced and says what happened.
std::optional<int> StartLibrary(Session& s) {
  platform::InstallInterruptHandlers();
  s.library_path = LibraryPath(s.options.library);
  // A check has at least two lanes: it also scatters the record set from
  // several threads at once, even with --threads 1.
  const unsigned lanes = s.check ? std::max(2u, s.plan.threads) : s.plan.threads;
  // The reference of a check's records a host passes is the release's model
  // built into this tool: it must give the release's bits before it judges.
  if (s.check)
    if (const std::string wrong = check::ProveBuiltin(); !wrong.empty()) return Fail(wrong);
  // The worker that cannot be started is this tool's failure on this
  // machine, never the library's.
  try {
    s.worker.emplace(ScatterWorker::Settings{s.library_path, lanes, s.options.call_timeout, Interrupted});
  } catch (const std::exception& e) {
    return Fail(ToolFailureMessage(e.what(), lanes));
  }
  switch (s.worker->Load()) {
    case ScatterWorker::Status::kOk:
      break;
    case ScatterWorker::Status::kRefused:
      return Fail("--library: " + s.worker->load_error());
    case ScatterWorker::Status::kToolFailed:
      return Fail(ToolFailureMessage(s.worker->tool_error(), lanes));
    default:
      return NotStarted(s);
  }
  // The manifest names the file itself, whatever the folder the run started in.
  const fs::path library = fs::u8path(s.library_path);
  s.run.library.path = platform::PathText(fs::absolute(library).lexically_normal());
  if (!s.check) {
    // A check reads the label in its label check.
    if (auto label = ReadLabel(*s.worker, s.run.warnings))
      s.run.library.label = *label;
    else
      return NotStarted(s);
    s.run.library.file_version = platform::FileVersion(library);
  }
  try {
    s.run.library.size = fs::file_size(library);
    s.run.library.sha256 = Sha256File(library);
  } catch (const std::exception& e) {
    return Fail(std::string("--library: ") + e.what());
  }
  return std::nullopt;
}

// ---- 3. The output folder ------------------------------------------------------

std::optional<int> PrepareFolder(Session& s) {
  const Options& o = s.options;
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
  // A check replaces an earlier check's files; a traced scene's only with --overwrite.
  if (s.check && s.app.count("--overwrite") == 0) {
    const std::vector<std::string> scene = SceneResults(s.out);
    if (!scene.empty()) {
      std::string names;
      for (const std::string& name : scene) names += (names.empty() ? "" : ", ") + name;
      return Fail("--out: folder '" + o.out + "' holds the results of a traced scene (" + names +
                  "), which --check would replace; choose another folder (by default --check writes into " +
                  check::kCheckFolder + "), or pass --overwrite to replace them");
    }
  }
  if (const auto problem = PrepareOutputFolder(s.out, o.overwrite)) return Fail(*problem);
  return std::nullopt;
}

// ---- 5. The files ------------------------------------------------------------------

// summary.json, listing the files written, and report.html, the same
// document as a page for any browser, its charts included.  The report goes
// first, so that summary.json lists it only when it was written; a report
// that cannot be written is a warning in summary.json.  Throws what failed,
// once summary.json was tried.
void WriteSummary(Session& s) {
  // The writing mark goes however this ends: it stays only when the process
  // is killed meanwhile.
  struct Unmark {
    const fs::path& out;
    ~Unmark() { UnmarkWriting(out); }
  } unmark{s.out};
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

// The same, its failure among the run's errors.
void TryWriteSummary(Session& s) {
  try {
    WriteSummary(s);
  } catch (const std::exception& e) {
    s.errors.push_back(e.what());
  }
}

// The files of a run that traced every angle, in the table's order of
// writers: the streamed files kept, the whole files, the pictures, then the
// summary.  Every file is tried; a file that fails loses nothing else, and is
// named among summary.json's warnings.  A signal that arrives meanwhile stops
// a plain run's writing after the file in hand (each file is whole or
// absent), and summary.json says so; a check, whose verdict is reached,
// writes on.
void WriteResults(Session& s) {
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
  const std::function<bool()> stop = s.check ? std::function<bool()>() : Interrupted;
  MarkWriting(s.out);
  commit(s.rays_csv);
  commit(s.distribution_csv);
  for (const OutputFile& whole : OutputFiles()) {
    if (whole.writer != Writer::kWhole || (s.check && !whole.check)) continue;
    if (stop && stop()) break;
    try {
      WriteWholeText(s.out / whole.name, [&](std::FILE* f) { whole.write(f, s.traced.summaries); });
      s.files.push_back(whole.name);
    } catch (const std::exception& e) {
      failed(e);
    }
  }
  if (!stop || !stop()) {
    std::vector<std::string> picture_errors;
    for (const fs::path& p : WritePictures(s.out, s.formats, s.plan, s.traced, picture_errors, stop))
      s.files.push_back(p.filename().string());
    for (const std::string& e : picture_errors) failed(std::runtime_error(e));
  }
  if (stop && stop()) {
    s.run.interrupted = true;
    s.run.message = std::string("interrupted by ") + SignalName() +
                    " while the results were written; every angle was traced, and the files listed are whole";
  }
  TryWriteSummary(s);
}

// ---- 4. and 6. A plain run ----------------------------------------------------------

// What would take unusual memory or disk, said before the run starts; then
// the scene.
void AnnounceTrace(const Session& s) {
  std::error_code space_ec;
  const fs::space_info space = fs::space(s.out, space_ec);
  for (const std::string& w : FootprintWarnings(EstimateFootprint(s.plan, s.options.csv), s.plan,
                                                space_ec ? 0 : static_cast<std::uint64_t>(space.available),
                                                std::thread::hardware_concurrency()))
    std::fprintf(stderr, "qel-trace: warning: %s\n", w.c_str());
  PrintScene(s.library_path, s.run.library.label, s.options.mode, s.plan);
}

// The work ahead estimated, every angle traced while rays.csv and
// distribution.csv are streamed, and warnings for the rays the model does not
// explain and for what the library did that it should not.  Ends the worker.
void Trace(Session& s) {
  const Plan& plan = s.plan;
  const std::uint64_t total = plan.scene.rays * plan.angles.size();
  ScatterWorker& worker = *s.worker;
  const double rate = TrialRate(worker, plan);
  worker.ClearContractWrites();  // the trial's rays are traced again
  const double workers = std::min<double>(plan.threads, std::max<double>(1.0, std::thread::hardware_concurrency()));
  std::printf("tracing %s in all, about %s\n\n", Count(total, "ray", "rays").c_str(),
              Seconds(static_cast<double>(total) / (rate * workers)).c_str());
  FlushStdout();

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
    if (worker.failure() || Interrupted())
      s.traced.interrupted = true;  // in the trial run
    else
      s.traced = TraceAll(
          worker, plan, rays, angles, [&](std::uint64_t done) { progress.Show(done); }, Interrupted);
  }
  BlameLibrarySignal(worker);
  s.failure = worker.failure();
  const ContractWrites writes = worker.contract_writes();
  // What the library left changed in its process, as a host would meet it.
  std::vector<std::string> left_behind;
  if (!s.failure && !s.traced.interrupted && !Interrupted() &&
      worker.LeftBehind(left_behind) != ScatterWorker::Status::kOk) {
    left_behind.clear();
    s.failure = worker.failure();
    s.traced.interrupted = true;
  }
  for (const std::string& change : left_behind)
    s.run.warnings.push_back("the scatter library left its process changed, as it would leave a host's: " + change);
  s.worker.reset();  // ends the worker; one still in a call is killed

  for (std::string& w : SweepWarnings(s.traced.summaries)) s.run.warnings.push_back(std::move(w));
  for (const std::string& w : ContractWarnings(writes)) s.run.warnings.push_back(w);
}

// The table, the warnings and the files on the console, then the errors.
int EndTrace(Session& s) {
  PrintTable(s.traced.summaries);
  FlushStdout();
  // The files not written are warnings in summary.json, and errors here.
  for (const std::string& w : s.run.warnings)
    if (std::find(s.errors.begin(), s.errors.end(), w) == s.errors.end())
      std::fprintf(stderr, "qel-trace: warning: %s\n", w.c_str());
  std::printf("\n");
  std::vector<std::string> written = s.files;
  if (s.summary_written) written.push_back("summary.json");
  if (s.report_written) written.push_back("report.html");
  PrintWritten(s.out, written);
  FlushStdout();
  for (const std::string& e : s.errors) std::fprintf(stderr, "qel-trace: %s\n", e.c_str());
  if (s.run.interrupted) {
    std::fprintf(stderr, "qel-trace: %s\n", s.run.message.c_str());
    return ExitStatus(Ending::kInterrupted);
  }
  if (!s.errors.empty()) return ExitStatus(Ending::kBadInput);
  return ExitStatus(s.options.strict && !s.run.warnings.empty() ? Ending::kWarnings : Ending::kDone);
}

// A plain run that a signal stopped or the library ended: the angle in
// progress is dropped and nothing streamed is kept; summary.json and the
// table hold the finished angles.
int EndTraceEarly(Session& s) {
  if (s.rays_csv) s.rays_csv->Discard();
  if (s.distribution_csv) s.distribution_csv->Discard();
  const std::string finished =
      Count(s.traced.summaries.size(), "angle", "angles") + " of " + std::to_string(s.plan.angles.size());
  s.run.interrupted = true;
  if (s.failure) {
    s.run.ended_by_library = true;
    s.run.message = s.failure->what + "; ended after " + finished;
  } else {
    s.run.message = std::string("interrupted by ") + SignalName() + " after " + finished;
  }
  MarkWriting(s.out);
  try {
    WriteSummary(s);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qel-trace: %s\n", e.what());
  }
  if (!s.traced.summaries.empty()) PrintTable(s.traced.summaries);
  FlushStdout();
  for (const std::string& w : s.run.warnings) std::fprintf(stderr, "qel-trace: warning: %s\n", w.c_str());
  if (s.failure) {
    PrintLibraryFailure(*s.failure);
    std::fprintf(stderr,
                 "qel-trace: summary.json and report.html hold the angles finished before (%s); exit status %d\n",
                 finished.c_str(), kLibraryFailedStatus);
    return ExitStatus(Ending::kLibraryEnded);
  }
  std::fprintf(stderr, "qel-trace: %s; summary.json holds the finished angles\n", s.run.message.c_str());
  return ExitStatus(Ending::kInterrupted);
}

int TraceRun(Session& s) {
  AnnounceTrace(s);
  Trace(s);
  if (s.traced.interrupted) return EndTraceEarly(s);
  WriteResults(s);
  return EndTrace(s);
}

// ---- 4. and 6. A check -------------------------------------------------------------------

void Show(const check::Check& c) {
  std::fputs(check::ConsoleText(c).c_str(), stdout);
  FlushStdout();
}

// The report's path and the verdict, the last line of stdout.
void PrintVerdict(const Session& s, const check::Verdict& verdict) {
  for (const std::string& e : s.errors) std::fprintf(stderr, "qel-trace: %s\n", e.c_str());
  if (s.report_written) std::printf("report: %s\n", platform::PathText(fs::absolute(s.out / "report.html")).c_str());
  if (!verdict.advice.empty()) std::printf("What to do: %s\n", verdict.advice.c_str());
  std::printf("%s\n", verdict.line.c_str());
  FlushStdout();
}

// The check stopped in `row`, after `seconds` of it: by a signal (nothing
// written), or by the library, which crashed or hung.  Then the check ends as a verdict too:
// FAIL, on stdout and in summary.json and report.html, with the checks
// finished, the one in progress and the worker's message (the record in
// flight), so that a user has the files to report and not only a console's
// stderr.
int EndCheckEarly(Session& s, const check::CheckRow& row, double seconds) {
  BlameLibrarySignal(*s.worker);
  if (!s.worker->failure()) {
    FlushStdout();
    std::fprintf(stderr, "qel-trace: check interrupted by %s; nothing was written\n", SignalName());
    return ExitStatus(Ending::kInterrupted);
  }
  const LibraryFailure failure = *s.worker->failure();
  s.worker.reset();
  FlushStdout();
  PrintLibraryFailure(failure);
  const check::Check broken = check::Broken(row, failure, seconds);
  Show(broken);
  s.checks.push_back(broken);
  const check::Verdict verdict = check::EndedByLibrary(s.checks, broken);
  s.run.check = check::Json(s.checks, verdict);
  s.run.interrupted = s.run.ended_by_library = true;
  s.run.message = failure.what + "; the check ended during " + row.title;
  s.files.clear();
  MarkWriting(s.out);
  TryWriteSummary(s);
  PrintVerdict(s, verdict);
  return ExitStatus(Ending::kLibraryEnded);
}

int CheckRun(Session& s) {
  std::printf("qel-trace --check: %s\n", s.run.library.path.c_str());
  FlushStdout();
  // A fresh worker, whose library has made no call yet, in place of the one
  // of the moment.
  const unsigned lanes = s.worker->lanes();
  const auto restart = [&s, lanes] {
    s.worker.reset();
    try {
      s.worker.emplace(ScatterWorker::Settings{s.library_path, lanes, s.options.call_timeout, Interrupted});
    } catch (const std::exception& e) {
      throw check::ToolFailed(e.what());
    }
    switch (s.worker->Load()) {
      case ScatterWorker::Status::kOk:
        return;
      case ScatterWorker::Status::kToolFailed:
        throw check::ToolFailed(s.worker->tool_error());
      default:
        throw check::CallsEnded();
    }
  };
  // Every call of the checks goes through the seam, into the worker of the
  // moment (the first calls' check starts fresh ones).
  check::LibraryCalls calls;
  calls.scatter = [&](double* r, std::size_t count, std::size_t stride, unsigned threads, int* returns) {
    return check::InWorker(*s.worker).scatter(r, count, stride, threads, returns);
  };
  calls.param_names = [&](unsigned char* buffer) { return check::InWorker(*s.worker).param_names(buffer); };
  calls.fresh = restart;
  check::RecordChecks records(calls, s.plan.threads);
  check::CheckContext context{records, s.plan.scene, {}, s.run.library.sha256, {}, {}, {}, {}, 2, {}, nullptr};
  context.calls = calls;
  context.worker = [&]() -> ScatterWorker& { return *s.worker; };
  context.lanes = lanes;
  context.restart = restart;
  context.warnings = &s.run.warnings;
  // The records a host passes: --calls of them, stream --seed when given,
  // else a new one each run; a progress line, and an estimate when long.
  context.host.calls = static_cast<std::uint64_t>(s.options.calls);
  context.host.stream =
      s.app.count("--seed") != 0 ? static_cast<std::uint64_t>(s.options.seed) : std::random_device{}();
  context.host.stop = Interrupted;
  std::optional<Progress> host_progress;
  const auto host_begun = std::chrono::steady_clock::now();
  bool estimated = false;
  context.host.progress = [&](std::uint64_t done, std::uint64_t total) {
    if (!host_progress) host_progress.emplace(!s.options.quiet && platform::StderrIsTerminal(), total);
    host_progress->Show(done);
    if (done == total) host_progress.reset();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - host_begun).count();
    // Once the batches have gone round every thread count twice (they run
    // on 1, 2, ... lanes in turn), so that the rate is the whole cycle's.
    if (estimated || elapsed < 1.0 || done == total || done < 2ull * context.lanes * 8192) return;
    estimated = true;
    const double left = elapsed / static_cast<double>(done) * static_cast<double>(total - done);
    if (left > 30.0)
      std::fprintf(stderr, "qel-trace: the records a host passes will take about %.0f s more at this library's speed\n",
                   left);
  };
  // The sweep, traced as a plain run traces its scene, with its warnings.
  context.sweep = [&]() -> const Traced& {
    {
      Progress progress(!s.options.quiet && platform::StderrIsTerminal(), s.plan.scene.rays * s.plan.angles.size());
      s.traced = TraceAll(
          *s.worker, s.plan, {}, {}, [&](std::uint64_t done) { progress.Show(done); }, Interrupted);
    }
    if (s.traced.interrupted) throw check::CallsEnded();
    for (std::string& w : SweepWarnings(s.traced.summaries)) s.run.warnings.push_back(std::move(w));
    return s.traced;
  };
  std::optional<std::size_t> ended_in;
  try {
    ended_in = check::RunChecks(context, Show, Interrupted);
  } catch (const check::ToolFailed& e) {
    return Fail(ToolFailureMessage(e.what(), context.lanes));
  }
  host_progress.reset();
  s.checks = std::move(context.done);
  if (std::any_of(s.checks.begin(), s.checks.end(), [](const check::Check& c) { return c.id == "label"; }))
    s.run.library.label = records.label();
  if (ended_in) return EndCheckEarly(s, check::CheckTable()[*ended_in], context.stopped_after_seconds);
  s.worker.reset();
  const check::Verdict verdict = check::Judge(s.checks, records.records());
  s.run.check = check::Json(s.checks, verdict);

  // The files, as a plain run writes them; the warnings of the sweep are the
  // statistics check's findings, already shown, and summary.json and the
  // report list them.
  WriteResults(s);
  PrintVerdict(s, verdict);
  if (!s.errors.empty()) return ExitStatus(Ending::kBadInput);
  if (!verdict.pass) return ExitStatus(Ending::kCheckFailed);
  return ExitStatus(s.options.strict && !s.run.warnings.empty() ? Ending::kWarnings : Ending::kDone);
}

int RunPhases(const std::vector<std::string>& arguments) {
  Session s;
  if (const auto status = ReadCommandLine(s, arguments)) return *status;
  if (const auto status = StartLibrary(s)) return *status;
  if (const auto status = PrepareFolder(s)) return *status;
  return s.check ? CheckRun(s) : TraceRun(s);
}

// A console that could not take what the run printed (stdout on a full
// device, the table or the verdict lost) is a write that failed: said on
// stderr, and the exit status of a file that cannot be written, 2, for a run
// that would have ended 0 or 1.  Its files are written by then.
int WithStdoutWritten(int status) {
  FlushStdout();
  if (stdout_failure == 0) return status;
  std::fprintf(stderr, "qel-trace: cannot write to stdout: %s\n", std::strerror(stdout_failure));
  return status == ExitStatus(Ending::kDone) || status == ExitStatus(Ending::kCheckFailed)
             ? ExitStatus(Ending::kBadInput)
             : status;
}

}  // namespace

int Run(int argc, char** argv) { return Run(platform::Utf8Arguments(argc, argv)); }

int Run(const std::vector<std::string>& arguments) {
  platform::ReadyProcess();
  return WithStdoutWritten(RunPhases(arguments));
}

}  // namespace qel::trace
