// Cost of one scatter call, measured on host-like records.
//
//   Library   the exported UserScatterDefinition, called through the shared
//             library as a host calls it;
//   Baseline  the same call built on a std::mt19937 constructed and seeded in
//             every call (the textbook engine: 623 seeding steps and a
//             regeneration of all 624 words before the first output);
//   NoDraw    the library on records whose call takes no random draw (total
//             reflection at the facet, and an exit that stands);
//   PlatformMath, PlatformMathNoDraw
//             the same two, with the library built on the platform's sin,
//             cos, asin and acos instead of its own;
//   Sequential the library's call with the seeding left to the first draw,
//             i.e. without the overlap that a call sure to draw runs;
//   FirstDraw the generator alone: a RandomStream seeded from each record's
//             seed and one CanonicalDraw taken, the serial seeding work that
//             every drawing call must do and that bounds its cost from below.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "boundary/scatter_call.h"
#include "random/canonical_draw.h"
#include "random/random_stream.h"
#include "random/seed.h"
#include "qel_scatter.h"
#include "scatter_library.h"

namespace {

using Record = std::array<double, 52>;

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
    r[4] = s * std::cos(phi);
    r[5] = s * std::sin(phi);
    r[6] = -z;
    r[9] = 1.0;
    r[13] = 1.5;
    r[14] = 1.0;
    r[15] = unit(random) < 0.9 ? 1.0 : 0.0;
    r[16] = static_cast<double>(i + 1000);
    r[51] = 30.0;
  }
  return records;
}

// Records that take no draw: grazing rays mirrored at the surface, totally
// reflected by the facet, leaving below the surface as the mirror should.
std::vector<Record> NoDrawRecords() {
  std::vector<Record> records = HostLikeRecords();
  for (std::size_t i = 0; i < records.size(); ++i) {
    Record& r = records[i];
    const double phi = 0.4 * static_cast<double>(i % 16) / 16.0 - 0.2;
    r[4] = std::cos(phi);
    r[5] = std::sin(phi);
    r[6] = 0.0;
    r[15] = 0.0;
    r[51] = 0.0;
  }
  return records;
}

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

void Library(benchmark::State& state) {
  static const auto records = HostLikeRecords();
  RunCalls(state, records, UserScatterDefinition);
}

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

void Sequential(benchmark::State& state) {
  static const auto records = HostLikeRecords();
  RunCalls(state, records, qel::ScatterCall<SequentialStream>);
}

void Baseline(benchmark::State& state) {
  static const auto records = HostLikeRecords();
  RunCalls(state, records, qel::ScatterCall<std::mt19937>);
}

template <class Call>
void RunNoDrawCalls(benchmark::State& state, Call call) {
  static const auto records = NoDrawRecords();
  for (const Record& r : records) {
    Record probe = r;
    call(probe.data());
    if (probe[15] != 0.0 || probe[6] > 0.0) state.SkipWithError("a no-draw record took a draw");
  }
  RunCalls(state, records, call);
}

void NoDraw(benchmark::State& state) { RunNoDrawCalls(state, UserScatterDefinition); }

const qel::host::ScatterLibrary& PlatformMathLibrary() {
  static const qel::host::ScatterLibrary library(QEL_PLATFORM_MATH_LIBRARY_PATH);
  return library;
}

void PlatformMath(benchmark::State& state) {
  static const auto records = HostLikeRecords();
  RunCalls(state, records, PlatformMathLibrary().scatter());
}

void PlatformMathNoDraw(benchmark::State& state) { RunNoDrawCalls(state, PlatformMathLibrary().scatter()); }

void FirstDraw(benchmark::State& state) {
  static const auto records = HostLikeRecords();
  std::size_t i = 0;
  for (auto _ : state) {
    qel::RandomStream words(qel::SeedFromRandomSeed(records[i][16]));
    benchmark::DoNotOptimize(qel::CanonicalDraw(words));
    i = (i + 1) % records.size();
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(Library);
BENCHMARK(Baseline);
BENCHMARK(Sequential);
BENCHMARK(NoDraw);
BENCHMARK(PlatformMath);
BENCHMARK(PlatformMathNoDraw);
BENCHMARK(FirstDraw);

}  // namespace

BENCHMARK_MAIN();
