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
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "check_run.h"
#include "numbers.h"
#include "options.h"
#include "outputs.h"
#include "platform.h"
#ifdef QEL_TRACE_HAVE_PLPLOT
#include "plots.h"
#endif
#include "progress.h"
#include "report_html.h"
#include "scatter_library.h"
#include "sha256.h"
#include "trace.h"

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
  if (s < 90.0) std::snprintf(buffer, sizeof buffer, "%.2g s", s);
  else if (s < 5400.0) std::snprintf(buffer, sizeof buffer, "%.0f min", s / 60.0);
  else std::snprintf(buffer, sizeof buffer, "%.1f h", s / 3600.0);
  return buffer;
}

// The library's parameter label, read through the 19-byte buffer a host
// passes; a label without a terminating zero byte, or a non-zero return, is
// a warning.
std::string ReadLabel(const qel::host::ScatterLibrary& library, std::vector<std::string>& warnings) {
  char buffer[QelParamNameBytes];
  std::memset(buffer, 0, sizeof buffer);
  buffer[0] = 1;
  const int status = library.ParamNames(buffer);
  if (status != 0)
    warnings.push_back("UserParamNames returned " + std::to_string(status) + " for parameter 1 (expected 0)");
  const void* zero = std::memchr(buffer, 0, sizeof buffer);
  if (zero == nullptr) {
    warnings.push_back("the label of parameter 1 has no zero byte within its " + std::to_string(sizeof buffer) +
                       " bytes; shown cut to " + std::to_string(sizeof buffer) + " bytes");
    return std::string(buffer, sizeof buffer);
  }
  return buffer;
}

// Rays per second on one thread, from a short trial run that is not counted.
double TrialRate(ScatterFn scatter, const Plan& plan) {
  Scene trial = plan.scene;
  trial.rays = std::min<std::uint64_t>(trial.rays, 2 * kChunkRays);
  const auto start = std::chrono::steady_clock::now();
  TraceAngle(scatter, trial, plan.angles.front(), 1);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return static_cast<double>(trial.rays) / std::max(s, 1e-6);
}

int Run(int argc, char** argv) {
  const auto started = std::chrono::steady_clock::now();
  RunInfo run;
  run.started_utc = UtcNow();
  run.command_line = platform::Utf8Arguments(argc, argv);

  Options o;
  o.threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  o.library = (platform::ExecutableDirectory() / platform::DefaultLibraryName()).string();
  CLI::App app{"qel-trace: traces rays through a scatter library as a host does and shows where they go.",
               "qel-trace"};
  DeclareOptions(app, o);
  if (const auto status = ParseCommandLine(app, run.command_line)) return *status;
  if (o.check) return RunCheck(app, o, run, started);

  auto plan_or_error = MakePlan(o);
  if (const auto* error = std::get_if<std::string>(&plan_or_error)) return Fail(*error);
  const Plan& plan = std::get<Plan>(plan_or_error);
  run.mode = o.mode;

  std::vector<std::string> formats;
  for (const std::string& f : o.formats)
    if (f != "none" && std::find(formats.begin(), formats.end(), f) == formats.end()) formats.push_back(f);
#ifdef QEL_TRACE_HAVE_PLPLOT
  try {
    RequireDevices(formats);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
#else
  // The default asks for nothing; a format asked for (not none) is answered once.
  if (!formats.empty()) run.warnings.push_back("this build draws no pictures (--format ignored)");
  formats.clear();
#endif

  const std::string library_path = LibraryPath(o.library);
  std::optional<qel::host::ScatterLibrary> library;
  try {
    library.emplace(library_path);
  } catch (const std::exception& e) {
    return Fail(std::string("--library: ") + e.what());
  }
  // The manifest names the file itself, whatever the folder the run started in.
  run.library.path = platform::PathText(fs::absolute(fs::u8path(library_path)).lexically_normal());
  run.library.label = ReadLabel(*library, run.warnings);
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
  if (const auto problem = PrepareOutputFolder(out, o.overwrite)) return Fail(*problem);

  // The scene first, with the work ahead, before any ray is traced.
  const std::uint64_t total = plan.scene.rays * plan.angles.size();
  std::printf("library: %s\nparameter 1: %s = %s\n", library_path.c_str(), run.library.label.c_str(),
              Shortest(plan.scene.orientation_deg).c_str());
  std::printf("%s, %s per angle, %s, seeds %s (%s %llu), %s\n", o.mode.c_str(),
              Count(plan.scene.rays, "ray", "rays").c_str(), Count(plan.angles.size(), "angle", "angles").c_str(),
              SeedRuleName(plan.scene.seeds), plan.scene.seeds == SeedRule::kRandom ? "master seed" : "seed",
              static_cast<unsigned long long>(plan.scene.base_seed), Count(plan.threads, "thread", "threads").c_str());
  platform::InstallFaultHandler();
  platform::SetCrashContext(library_path);
  platform::InstallInterruptHandlers();
  const double rate = TrialRate(library->scatter(), plan);
  const double workers = std::min<double>(plan.threads, std::max<double>(1.0, std::thread::hardware_concurrency()));
  std::printf("tracing %s in all, about %s\n\n", Count(total, "ray", "rays").c_str(),
              Seconds(static_cast<double>(total) / (rate * workers)).c_str());
  std::fflush(stdout);

  const auto stop = [] { return platform::InterruptSignal() != 0; };
  std::vector<std::string> errors;
  std::vector<std::string> files;
  std::optional<StreamedFile> rays_csv, distribution_csv;
  try {
    if (o.csv) {
      rays_csv.emplace(out / "rays.csv");
      WriteRaysHeader(rays_csv->file());
    }
    distribution_csv.emplace(out / "distribution.csv");
    WriteDistributionHeader(distribution_csv->file());
  } catch (const std::exception& e) {
    errors.push_back(e.what());
  }

  Traced traced;
  {
    Progress progress(!o.quiet && platform::StderrIsTerminal(), total);
    RaySink rays;
    if (rays_csv)
      rays = [&](double polar_deg, std::uint64_t first, const std::vector<RayResult>& r) {
        WriteRays(rays_csv->file(), plan.scene, polar_deg, first, r);
      };
    AngleSink angles;
    if (distribution_csv)
      angles = [&](std::size_t, const AngleResult& result) {
        WriteDistribution(distribution_csv->file(), result.summary.polar_deg, result.summary, result.bins);
      };
    traced = TraceAll(library->scatter(), plan, rays, angles, [&](std::uint64_t done) { progress.Show(done); }, stop);
  }

  for (const AngleSummary& s : traced.summaries) {
    if (s.unexplained != 0)
      run.warnings.push_back("at " + Shortest(s.polar_deg) + "°, " + Count(s.unexplained, "ray", "rays") +
                             " left in directions the documented model does not give");
    if (s.nonzero_returns != 0)
      run.warnings.push_back("at " + Shortest(s.polar_deg) + "°, UserScatterDefinition returned non-zero for " +
                             Count(s.nonzero_returns, "ray", "rays"));
  }

  const fs::path summary = out / "summary.json";
  const fs::path report = out / "report.html";
  bool summary_written = false, report_written = false;
  auto write_summary = [&] {
    run.files = files;
    run.files.push_back("summary.json");
    run.files.push_back("report.html");
    run.elapsed_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::string json = SummaryJson(run, plan, traced);
    // The same document as a page for any browser, its charts included.  It
    // goes first, so that summary.json lists it only when it was written.
    std::optional<std::runtime_error> report_failed;
    try {
      const std::string page = RenderReport(json);
      WriteWholeText(report, [&](std::FILE* f) { std::fwrite(page.data(), 1, page.size(), f); });
      report_written = true;
    } catch (const std::runtime_error& e) {
      report_failed = e;
      run.files.pop_back();
      json = SummaryJson(run, plan, traced);
    }
    WriteWholeText(summary, [&](std::FILE* f) { std::fwrite(json.data(), 1, json.size(), f); });
    summary_written = true;
    if (report_failed) throw *report_failed;
  };

  if (traced.interrupted) {
    // The angle in progress is dropped; nothing streamed is kept.
    if (rays_csv) rays_csv->Discard();
    if (distribution_csv) distribution_csv->Discard();
    const int signal = platform::InterruptSignal();
    run.interrupted = true;
    run.message = std::string("interrupted by ") + (signal == 15 ? "SIGTERM" : "SIGINT") + " after " +
                  Count(traced.summaries.size(), "angle", "angles") + " of " + std::to_string(plan.angles.size());
    try {
      write_summary();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "qel-trace: %s\n", e.what());
    }
    if (!traced.summaries.empty()) PrintTable(run, plan, traced.summaries);
    std::fprintf(stderr, "qel-trace: %s; summary.json holds the finished angles\n", run.message.c_str());
    return 128 + (signal == 15 ? 15 : 2);
  }

  // Every file is tried; a file that fails loses nothing else.
  auto commit = [&](std::optional<StreamedFile>& f) {
    if (!f) return;
    try {
      f->Commit();
      files.push_back(f->target().filename().string());
    } catch (const std::exception& e) {
      errors.push_back(e.what());
    }
  };
  commit(rays_csv);
  commit(distribution_csv);
  for (const WholeFile& whole : WholeFiles()) {
    try {
      WriteWholeText(out / whole.name, [&](std::FILE* f) { whole.write(f, run, plan, traced); });
      files.push_back(whole.name);
    } catch (const std::exception& e) {
      errors.push_back(e.what());
    }
  }
  for (const fs::path& p : WritePictures(out, formats, plan, traced, errors)) files.push_back(p.filename().string());
  try {
    write_summary();
  } catch (const std::exception& e) {
    errors.push_back(e.what());
  }

  PrintTable(run, plan, traced.summaries);
  std::fflush(stdout);
  for (const std::string& w : run.warnings) std::fprintf(stderr, "qel-trace: warning: %s\n", w.c_str());
  std::printf("\n");
  for (const std::string& f : files)
    std::printf("wrote %s\n", platform::PathText(fs::absolute(out / fs::u8path(f))).c_str());
  if (summary_written) std::printf("wrote %s\n", platform::PathText(fs::absolute(summary)).c_str());
  if (report_written) std::printf("wrote %s\n", platform::PathText(fs::absolute(report)).c_str());
  std::fflush(stdout);
  for (const std::string& e : errors) std::fprintf(stderr, "qel-trace: %s\n", e.c_str());
  return errors.empty() ? 0 : kUsageError;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qel-trace: %s\n", e.what());
    return 1;
  }
}
