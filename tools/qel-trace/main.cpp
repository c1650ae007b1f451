// qel-trace: traces many rays through a scatter library, as a host does, and
// shows where they go.  See --help and the README's "qel-trace" section.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "options.h"
#include "outputs.h"
#include "platform.h"
#ifdef QEL_TRACE_HAVE_PLPLOT
#include "plots.h"
#endif
#include "progress.h"
#include "scatter_library.h"
#include "trace.h"

namespace {

namespace fs = std::filesystem;
using namespace qel::trace;

int Fail(const std::string& message) {
  std::fprintf(stderr, "qel-trace: %s\n", message.c_str());
  return kUsageError;
}

int Run(int argc, char** argv) {
  Options o;
  o.threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  o.library = platform::Utf8(platform::ExecutableDirectory() / platform::DefaultLibraryName());
  CLI::App app{"qel-trace: traces rays through a scatter library as a host does and shows where they go.",
               "qel-trace"};
  DeclareOptions(app, o);
  try {
    // CLI11 takes the arguments after the program's name, last first.
    const std::vector<std::string> arguments = platform::Utf8Arguments(argc, argv);
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend() - 1);
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : kUsageError;  // --help exits 0
  }

  auto plan_or_error = MakePlan(o);
  if (const auto* error = std::get_if<std::string>(&plan_or_error)) return Fail(*error);
  const Plan& plan = std::get<Plan>(plan_or_error);

  std::optional<qel::host::ScatterLibrary> library;
  try {
    library.emplace(o.library);
  } catch (const std::exception& e) {
    return Fail(std::string("--library: ") + e.what());
  }
#ifdef QEL_TRACE_HAVE_PLPLOT
  try {
    RequirePngDevice();
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
#endif

  const fs::path out = platform::PathFromUtf8(o.out);
  std::error_code ec;
  fs::create_directories(out, ec);
  if (ec || !fs::is_directory(out))
    return Fail("--out: cannot create folder '" + o.out + "'" + (ec ? ": " + ec.message() : ""));
  if (!platform::FolderWritable(out)) return Fail("--out: folder '" + o.out + "' is not writable");

  const std::string label = library->ParamLabel(1);
  std::vector<fs::path> written;
  Traced traced;
  try {
    Progress progress(!o.quiet && platform::StderrIsTerminal(), plan.scene.rays * plan.angles.size());
    const auto show = [&](std::uint64_t done) { progress.Show(done); };
    if (!o.csv) {
      traced = TraceAll(library->scatter(), plan, nullptr, show);
    } else {
      WriteWholeText(out / "rays.csv", [&](std::FILE* file) {
        WriteRaysHeader(file);
        traced = TraceAll(
            library->scatter(), plan,
            [&](double polar_deg, const std::vector<RayResult>& rays) {
              WriteRays(file, polar_deg, plan.scene.base_seed, rays);
            },
            show);
      });
    }
  } catch (const std::exception& e) {
    return Fail("--out: " + std::string(e.what()));
  }
  try {
    written = WriteOutputs(out, o, label, plan, traced);
  } catch (const std::exception& e) {
    return Fail("--out: " + std::string(e.what()));
  }

  PrintTable(o, label, plan, traced.summaries);
  std::printf("\n");
  for (const fs::path& p : written) std::printf("wrote %s\n", platform::Utf8(fs::absolute(p)).c_str());
  return 0;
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
