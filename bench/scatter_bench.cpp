// Cost of one scatter call, measured on host-like records.
//
//   Library   the exported UserScatterDefinition, called through the shared
//             library as a host calls it;
//   Baseline  the same call built on a std::mt19937 constructed and seeded in
//             every call (the textbook engine: 623 seeding steps and a
//             regeneration of all 624 words before the first output);
//   NoDraw    the library on records whose call takes no random draw (total
//             reflection at the facet, and an exit that stands);
//   HostNoDraw  the library on those of the host-like records that take no
//             draw, timed alone;
//   PlatformMath, PlatformMathNoDraw
//             Library and NoDraw with the library built on the platform's sin,
//             cos, asin and acos instead of its own;
//   Switched, SwitchedNoDraw
//             Library and NoDraw called through the entry point's address
//             from the loader, as a host that loads the library by path calls
//             it (Library calls through the linked library's PLT);
//   Unswitched, UnswitchedNoDraw
//             the same with the library built without its floating-point
//             switch (src/boundary/fp_settings.h), as the call was before it:
//             beside Switched and SwitchedNoDraw, the switch's cost;
//   Sequential the library's call with the seeding left to the first draw,
//             i.e. without the overlap that a call sure to draw runs;
//   FirstDraw the generator alone: a RandomStream seeded from each record's
//             seed and one CanonicalDraw taken, the serial seeding work that
//             every drawing call must do and that bounds its cost from below.
//             It runs in the calls' own harness (the record copied in, the
//             seed read from the copy, the draw stored into it), since the
//             seed's load from a record just copied is where every call's
//             seeding starts too (see docs/speed.md).
//
// After the runs a summary gives, from the fastest repetition of each:
//   Floor = f FirstDraw + (1 - f) HostNoDraw, with f the fraction of the
//           host-like calls that draw: what the call would cost if a drawing
//           call cost no more than its seeding and a call without a draw what
//           it costs now;
// and the ratios Library / Baseline, Library / Floor, Unswitched / Floor and
// the switch's cost, Switched / Unswitched and SwitchedNoDraw /
// UnswitchedNoDraw, each figure with the
// coefficient of variation of its repetitions, and the machine, its load and
// the core the run was pinned to.  Without --benchmark_repetitions on the
// command line every benchmark runs 7 times, interleaved in random order, so
// that a burst of load on a shared machine hits one repetition rather than one
// benchmark.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#  include <sched.h>
#endif

#include "call/scatter_call.h"
#include "host_like.h"
#include "qel_scatter.h"
#include "random/canonical_draw.h"
#include "random/random_stream.h"
#include "random/seed.h"
#include "scatter_library.h"

namespace {

using qel::bench::HostLike;
using qel::bench::Record;
using qel::bench::WordsTaken;

// The host-like records whose call takes no draw.
const std::vector<Record>& HostLikeWithoutDraw() {
  static const std::vector<Record> records = qel::bench::HostLikeTaking(0);
  return records;
}

double DrawingFraction() {
  return 1.0 - static_cast<double>(HostLikeWithoutDraw().size()) / static_cast<double>(HostLike().size());
}

double Fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

template <class Call>
void RunCalls(benchmark::State& state, const std::vector<Record>& records, Call call) {
  std::size_t i = 0;
  Record work;
  for (auto _ : state) {
    work = records[i];
    call(work.data());
    benchmark::DoNotOptimize(work);
    i = (i + 1) % records.size();
  }
  state.SetItemsProcessed(state.iterations());
}

void Library(benchmark::State& state) { RunCalls(state, HostLike(), UserScatterDefinition); }

void HostNoDraw(benchmark::State& state) { RunCalls(state, HostLikeWithoutDraw(), UserScatterDefinition); }

// The library's stream without SeedAhead: the call then seeds at its first
// draw, after the model's arithmetic.
struct SequentialStream {
  using result_type = std::uint32_t;
  static constexpr result_type min() { return 0; }
  static constexpr result_type max() { return 0xffffffffu; }
  qel::RandomStream stream;
  explicit SequentialStream(result_type seed) : stream(seed) {}
  result_type operator()() { return stream(); }
};

template <class Stream>
int CallOn(double* record) {
  Stream words(qel::SeedFromRandomSeed(record[QelRandomSeed]));
  return qel::ScatterCall(record, words);
}

void Sequential(benchmark::State& state) { RunCalls(state, HostLike(), CallOn<SequentialStream>); }

void Baseline(benchmark::State& state) { RunCalls(state, HostLike(), CallOn<std::mt19937>); }

template <class Call>
void RunNoDrawCalls(benchmark::State& state, Call call) {
  static const auto records = qel::bench::NoDrawRecords();
  for (const Record& r : records) {
    if (WordsTaken(r) != 0) state.SkipWithError("a no-draw record took a draw");
  }
  RunCalls(state, records, call);
}

void NoDraw(benchmark::State& state) { RunNoDrawCalls(state, UserScatterDefinition); }

const qel::host::ScatterLibrary& PlatformMathLibrary() {
  static const qel::host::ScatterLibrary library(QEL_PLATFORM_MATH_LIBRARY_PATH);
  return library;
}

void PlatformMath(benchmark::State& state) { RunCalls(state, HostLike(), PlatformMathLibrary().scatter()); }

void PlatformMathNoDraw(benchmark::State& state) { RunNoDrawCalls(state, PlatformMathLibrary().scatter()); }

const qel::host::ScatterLibrary& UnswitchedLibrary() {
  static const qel::host::ScatterLibrary library(QEL_UNSWITCHED_LIBRARY_PATH);
  return library;
}

const qel::host::ScatterLibrary& SwitchedLibrary() {
  static const qel::host::ScatterLibrary library(QEL_SCATTER_LIBRARY_PATH);
  return library;
}

void Switched(benchmark::State& state) { RunCalls(state, HostLike(), SwitchedLibrary().scatter()); }

void SwitchedNoDraw(benchmark::State& state) { RunNoDrawCalls(state, SwitchedLibrary().scatter()); }

void Unswitched(benchmark::State& state) { RunCalls(state, HostLike(), UnswitchedLibrary().scatter()); }

void UnswitchedNoDraw(benchmark::State& state) { RunNoDrawCalls(state, UnswitchedLibrary().scatter()); }

void FirstDraw(benchmark::State& state) {
  RunCalls(state, HostLike(), [](double* record) {
    qel::RandomStream words(qel::SeedFromRandomSeed(record[QelRandomSeed]));
    record[QelRayDir] = qel::CanonicalDraw(words);
  });
}

#define QEL_BENCHMARK(name) BENCHMARK(name)->ComputeStatistics("min", Fastest)

QEL_BENCHMARK(Library);
QEL_BENCHMARK(Baseline);
QEL_BENCHMARK(Sequential);
QEL_BENCHMARK(NoDraw);
QEL_BENCHMARK(HostNoDraw);
QEL_BENCHMARK(PlatformMath);
QEL_BENCHMARK(PlatformMathNoDraw);
QEL_BENCHMARK(Switched);
QEL_BENCHMARK(SwitchedNoDraw);
QEL_BENCHMARK(Unswitched);
QEL_BENCHMARK(UnswitchedNoDraw);
QEL_BENCHMARK(FirstDraw);

// What the figures were measured on: the processor, its cores, the core the
// run is pinned to, and the load average (Linux's /proc; elsewhere unknown).
std::string FirstLine(const char* path, const char* key) {
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (key == nullptr) return line;
    if (line.rfind(key, 0) == 0) {
      const std::size_t colon = line.find(':');
      return colon == std::string::npos ? line : line.substr(colon + 2);
    }
  }
  return "unknown";
}

std::string LoadAverage() {
  const std::string line = FirstLine("/proc/loadavg", nullptr);
  std::istringstream in(line);
  std::string one, five, fifteen;
  if (!(in >> one >> five >> fifteen)) return "unknown";
  return one + " " + five + " " + fifteen + " (1, 5, 15 min)";
}

// "core N" when the process may run on one core only, else the count it may
// run on.
std::string Pinning() {
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count == 1) {
      for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) return "pinned to core " + std::to_string(cpu);
    }
    return "not pinned (may run on " + std::to_string(count) +
           " cores): run it under taskset -c N on a quiet core for figures worth comparing";
  }
#endif
  return "pinning unknown";
}

// The console report, keeping the fastest time and the coefficient of
// variation of each benchmark's repetitions.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  SummaryReporter() : ConsoleReporter(OO_Tabular) {}  // no colour: the report is read in logs and files

  bool ReportContext(const Context& context) override {
    load_at_start_ = LoadAverage();
    return ConsoleReporter::ReportContext(context);
  }

  void ReportRuns(const std::vector<Run>& reports) override {
    for (const Run& run : reports) {
      if (run.error_occurred) continue;
      const std::string& name = run.run_name.function_name;
      const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      if (single || (run.run_type == Run::RT_Aggregate && run.aggregate_name == "min"))
        fastest_[name] = run.GetAdjustedRealTime();
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "cv") cv_[name] = run.real_accumulated_time;
    }
    ConsoleReporter::ReportRuns(reports);
  }

  void PrintSummary() const {
    const auto get = [&](const char* name) {
      const auto it = fastest_.find(name);
      return it == fastest_.end() ? std::nan("") : it->second;
    };
    const auto cv = [&](const char* name) {
      const auto it = cv_.find(name);
      if (it == cv_.end()) return std::string("cv -");
      char text[32];
      std::snprintf(text, sizeof text, "cv %.1f%%", 100.0 * it->second);
      return std::string(text);
    };
    const double library = get("Library");
    const double baseline = get("Baseline");
    const double first_draw = get("FirstDraw");
    const double host_no_draw = get("HostNoDraw");
    const double f = DrawingFraction();
    const double floor = f * first_draw + (1.0 - f) * host_no_draw;
    std::printf("\nMachine: %s, %u logical cores; %s\n", FirstLine("/proc/cpuinfo", "model name").c_str(),
                std::thread::hardware_concurrency(), Pinning().c_str());
    std::printf("Load average: %s at the start, %s at the end\n", load_at_start_.c_str(), LoadAverage().c_str());
    std::printf("Summary, fastest repetition, ns per call (cv: the coefficient of variation of the repetitions):\n");
    const auto row = [&](const char* label, const char* name) {
      std::printf("  %-18s %8.1f   (%s)\n", label, get(name), cv(name).c_str());
    };
    row("Library", "Library");
    row("Baseline", "Baseline");
    std::printf("  %-18s %8.1f   = %.3f FirstDraw + %.3f HostNoDraw, the parts:\n", "Floor", floor, f, 1.0 - f);
    row("  FirstDraw", "FirstDraw");
    row("  HostNoDraw", "HostNoDraw");
    row("NoDraw", "NoDraw");
    row("Sequential", "Sequential");
    row("PlatformMath", "PlatformMath");
    row("Switched", "Switched");
    row("SwitchedNoDraw", "SwitchedNoDraw");
    row("Unswitched", "Unswitched");
    row("UnswitchedNoDraw", "UnswitchedNoDraw");
    const auto ratio = [](const char* label, double value) { std::printf("  %-34s %8.3f\n", label, value); };
    ratio("Library / Baseline", library / baseline);
    ratio("Library / Floor", library / floor);
    ratio("Unswitched / Floor", get("Unswitched") / floor);
    ratio("Switched / Unswitched", get("Switched") / get("Unswitched"));
    ratio("SwitchedNoDraw / UnswitchedNoDraw", get("SwitchedNoDraw") / get("UnswitchedNoDraw"));
  }

 private:
  std::map<std::string, double> fastest_;
  std::map<std::string, double> cv_;
  std::string load_at_start_ = "unknown";
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  bool repetitions_given = false;
  for (int i = 1; i < argc; ++i) repetitions_given |= std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
  static char kRepetitions[] = "--benchmark_repetitions=7";
  static char kInterleave[] = "--benchmark_enable_random_interleaving=true";
  static char kAggregates[] = "--benchmark_display_aggregates_only=true";
  if (!repetitions_given) args.insert(args.begin() + 1, {kRepetitions, kInterleave, kAggregates});
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  reporter.PrintSummary();
  return 0;
}
