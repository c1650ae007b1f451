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
//   Sequential the library's call with the seeding left to the first draw,
//             i.e. without the overlap that a call sure to draw runs;
//   FirstDraw the generator alone: a RandomStream seeded from each record's
//             seed and one CanonicalDraw taken, the serial seeding work that
//             every drawing call must do and that bounds its cost from below.
//
// After the runs a summary gives, from the fastest repetition of each:
//   Floor = f FirstDraw + (1 - f) HostNoDraw, with f the fraction of the
//           host-like calls that draw: what the call would cost if a drawing
//           call cost no more than its seeding and a call without a draw what
//           it costs now;
// and the ratios Library / Baseline and Library / Floor.  Without
// --benchmark_repetitions on the command line every benchmark runs 7 times,
// interleaved in random order, so that a burst of load on a shared machine
// hits one repetition rather than one benchmark.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "call/scatter_call.h"
#include "counting_stream.h"
#include "qel_scatter.h"
#include "random/canonical_draw.h"
#include "random/random_stream.h"
#include "random/seed.h"
#include "scatter_library.h"

namespace {

using Record = std::array<double, QelRecordSlots>;

// Unit directions over the hemisphere arriving at a surface of normal +z, from
// index 1.0 into 1.5, refracting for about 90% of records and mirrored for the
// rest, a different seed per record, orientation 30 degrees.
std::vector<Record> HostLikeRecords() {
  std::mt19937_64 random(1);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<Record> records(4096);
  for (std::size_t i = 0; i < records.size(); ++i) {
    Record& r = records[i];
    r.fill(0.0);
    const double z = unit(random);  // uniform in z: uniform over the hemisphere's area
    const double phi = 2.0 * M_PI * unit(random);
    const double s = std::sqrt(1.0 - z * z);
    r[QelRayDir + 0] = s * std::cos(phi);
    r[QelRayDir + 1] = s * std::sin(phi);
    r[QelRayDir + 2] = -z;
    r[QelSurfNormal + 2] = 1.0;
    r[QelIndexTransmitted] = 1.5;
    r[QelIndexIncident] = 1.0;
    r[QelTransmitFlag] = unit(random) < 0.9 ? 1.0 : 0.0;
    r[QelRandomSeed] = static_cast<double>(i + 1000);
    r[QelOrientationDeg] = 30.0;
  }
  return records;
}

// The words the library's call on `r` takes.
int WordsTaken(Record r) {
  qel::test::CountingStream words(qel::SeedFromRandomSeed(r[QelRandomSeed]));
  qel::ScatterCall(r.data(), words);
  return words.taken;
}

const std::vector<Record>& HostLike() {
  static const std::vector<Record> records = HostLikeRecords();
  return records;
}

// The host-like records whose call takes no draw.
const std::vector<Record>& HostLikeWithoutDraw() {
  static const std::vector<Record> records = [] {
    std::vector<Record> none;
    for (const Record& r : HostLike())
      if (WordsTaken(r) == 0) none.push_back(r);
    return none;
  }();
  return records;
}

double DrawingFraction() {
  return 1.0 - static_cast<double>(HostLikeWithoutDraw().size()) / static_cast<double>(HostLike().size());
}

// Records that take no draw: grazing rays mirrored at the surface, totally
// reflected by the facet, leaving below the surface as the mirror should.
std::vector<Record> NoDrawRecords() {
  std::vector<Record> records = HostLikeRecords();
  for (std::size_t i = 0; i < records.size(); ++i) {
    Record& r = records[i];
    const double phi = 0.4 * static_cast<double>(i % 16) / 16.0 - 0.2;
    r[QelRayDir + 0] = std::cos(phi);
    r[QelRayDir + 1] = std::sin(phi);
    r[QelRayDir + 2] = 0.0;
    r[QelTransmitFlag] = 0.0;
    r[QelOrientationDeg] = 0.0;
  }
  return records;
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
  static const auto records = NoDrawRecords();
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

void FirstDraw(benchmark::State& state) {
  const auto& records = HostLike();
  std::size_t i = 0;
  for (auto _ : state) {
    qel::RandomStream words(qel::SeedFromRandomSeed(records[i][QelRandomSeed]));
    benchmark::DoNotOptimize(qel::CanonicalDraw(words));
    i = (i + 1) % records.size();
  }
  state.SetItemsProcessed(state.iterations());
}

#define QEL_BENCHMARK(name) BENCHMARK(name)->ComputeStatistics("min", Fastest)

QEL_BENCHMARK(Library);
QEL_BENCHMARK(Baseline);
QEL_BENCHMARK(Sequential);
QEL_BENCHMARK(NoDraw);
QEL_BENCHMARK(HostNoDraw);
QEL_BENCHMARK(PlatformMath);
QEL_BENCHMARK(PlatformMathNoDraw);
QEL_BENCHMARK(FirstDraw);

// The console report, keeping the fastest time of each benchmark.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& reports) override {
    for (const Run& run : reports) {
      if (run.error_occurred) continue;
      const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      if (single || (run.run_type == Run::RT_Aggregate && run.aggregate_name == "min"))
        fastest_[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(reports);
  }

  void PrintSummary() const {
    const auto get = [&](const char* name) {
      const auto it = fastest_.find(name);
      return it == fastest_.end() ? std::nan("") : it->second;
    };
    const double library = get("Library");
    const double baseline = get("Baseline");
    const double first_draw = get("FirstDraw");
    const double host_no_draw = get("HostNoDraw");
    const double f = DrawingFraction();
    const double floor = f * first_draw + (1.0 - f) * host_no_draw;
    std::printf("\nSummary, fastest repetition, ns per call:\n");
    std::printf("  Library             %8.1f\n", library);
    std::printf("  Baseline            %8.1f\n", baseline);
    std::printf("  Floor               %8.1f   (%.1f%% of the calls draw: FirstDraw %.1f; the rest: HostNoDraw %.1f)\n",
                floor, 100.0 * f, first_draw, host_no_draw);
    std::printf("  NoDraw              %8.1f\n", get("NoDraw"));
    std::printf("  Library / Baseline  %8.3f\n", library / baseline);
    std::printf("  Library / Floor     %8.3f\n", library / floor);
  }

 private:
  std::map<std::string, double> fastest_;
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
