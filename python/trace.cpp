#include "trace.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>

#include "base/command_line.h"
#include "base/sha256.h"
#include "core/summary.h"
#include "core/trace.h"
#include "options.h"
#include "output/angle_warnings.h"
#include "platform/platform.h"

namespace qel::python {

namespace fs = std::filesystem;
using namespace qel::trace;

std::string TraceScene(ScatterFn scatter, const TraceRequest& request, const std::function<bool()>& interrupted) {
  const auto started = std::chrono::steady_clock::now();
  // The options as qel-trace declares and checks them: the command line of
  // the same scene, parsed by CLI11 as the tool parses its own (last first),
  // and turned into a plan by the tool's MakePlan.
  std::vector<std::string> command_line{"qel-trace"};
  command_line.insert(command_line.end(), request.arguments.begin(), request.arguments.end());
  Options o;
  CLI::App app{"qel-trace", "qel-trace"};
  DeclareOptions(app, o);
  std::vector<std::string> reversed(command_line.rbegin(), command_line.rend() - 1);
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    throw std::invalid_argument(OptionErrorMessage(app, e, command_line));
  }
  auto plan_or_error = MakePlan(o);
  if (const auto* error = std::get_if<std::string>(&plan_or_error)) throw std::invalid_argument(*error);
  const Plan plan = std::get<Plan>(std::move(plan_or_error));

  RunInfo run;
  command_line.insert(command_line.end(), {"--library", request.library_path});
  run.command_line = command_line;
  run.command_line_text = CommandLineText(command_line);
  run.mode = o.mode;
  run.platform = platform::PlatformName();
  run.started_utc = request.started_utc;
  run.library.path = request.library_path;
  // The label as the tool reads it: a zeroed 19-byte buffer, the number in
  // byte 0.
  char label[QelParamNameBytes] = {1};
  run.library.label = ParameterLabel(label, request.param_names(label), run.warnings);
  run.library.size = fs::file_size(fs::u8path(request.library_path));
  run.library.sha256 = Sha256File(fs::u8path(request.library_path));

  std::atomic<bool> stop{false};
  InProcessScatterer scatterer(scatter);
  Traced traced = TraceAll(
      scatterer, plan, RaySink{}, AngleSink{},
      [&](std::uint64_t) {
        if (!stop && interrupted()) stop = true;
      },
      [&] { return stop.load(); });
  run.interrupted = traced.interrupted;
  for (std::string& w : SweepWarnings(traced.summaries)) run.warnings.push_back(std::move(w));
  run.elapsed_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return SummaryJson(run, plan, traced);
}

}  // namespace qel::python
