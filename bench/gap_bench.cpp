// Where a drawing call's time goes: the host-like records of the main
// benchmark split by the words their call takes, and the call with each of its
// steps removed in turn.  A measuring tool for the account of the gap between
// a drawing call and its generator (docs/speed.md); the variants write other
// results than the library's call and exist only here.
//
//   Class/N        the exported call on the host-like records that take N
//                  words: 0 no draw, 2 the facet's draw, 4 a total
//                  reflection that falls back to the diffuse draw, 6 the
//                  facet's draw and the diffuse one;
//   FirstDraw/N    a stream seeded from those records' seeds and one draw;
//   Without*/2     the call on the 2-word records, inlined, with one part
//                  left out: the normalisation of ray and normal (Frame),
//                  the film axis (Axis), the forecast (Forecast), all three
//                  (Prelude: the seeding starts at once), everything after
//                  the facet's draw (After), or Prelude and After;
//   Inline/2       the same inlined call with every part, the reference of
//                  the Without* rows.
// A part left out is computed once per record before the timing, so the call
// gets the same values.
//
// To compare builds on a shared machine, name their libraries in
// QEL_GAP_LIBRARIES (paths separated by ':'): each gets rows All@PATH (every
// host-like record), NoDraw@PATH (the main benchmark's NoDraw records) and
// Class/N@PATH, interleaved with the rest when run with
// --benchmark_enable_random_interleaving=true, so that the load of the moment
// falls on all of them alike.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "call/scatter_call.h"
#include "host_like.h"
#include "qel_scatter.h"
#include "random/canonical_draw.h"
#include "random/random_stream.h"
#include "random/seed.h"
#include "scatter_library.h"

namespace {

using qel::bench::Record;

struct Parts {
  bool frame = true;
  bool axis = true;
  bool forecast = true;
  bool after = true;
  int early = 0;       // seeding steps run at the very start of every call, drawing or not
  int axis_slice = 0;  // seeding steps after each of the film axis's cosine and sine, in every call
};

// SeedingOverlap with a slice of `kSteps`.
template <int kSteps>
struct SliceOverlap {
  qel::RandomStream& stream;
  double Sin(double x) const { return Seeded(qel::math::Sin(x)); }
  double Cos(double x) const { return Seeded(qel::math::Cos(x)); }
  double Sqrt(double x) const { return qel::math::Sqrt(x); }
  double Seeded(double result) const {
    stream.SeedAhead(kSteps);
    return result;
  }
};

struct Prepared {
  Record record;
  qel::SurfaceFrame frame;
  qel::Vec3 axis;
};

const std::vector<Prepared>& Taking(int words) {
  static std::vector<Prepared> sets[7];
  if (sets[words].empty()) {
    for (const Record& r : qel::bench::HostLikeTaking(words)) {
      sets[words].push_back(
          {r, qel::FrameOf(qel::ReadVector(r.data(), QelRayDir), qel::ReadVector(r.data(), QelSurfNormal)),
           qel::FilmAxis(r[QelOrientationDeg])});
    }
  }
  return sets[words];
}

// The facet step up to its draw, and the decision written: the call without
// its exit step.
template <class Stream, class Functions>
int StepsToTheDraw(double* record, Stream& words, const qel::SurfaceFrame& frame, bool refract, const qel::Vec3& axis,
                   Functions fn) {
  const double ni = record[QelIndexIncident];
  const double nt = record[QelIndexTransmitted];
  const qel::SurfaceResult surface = qel::SurfaceStep(frame, refract, ni, nt, fn);
  qel::WriteResult(record, QelFilmAxis + 2, axis.z);
  qel::WriteResult(record, QelFilmAxis + 0, axis.x);
  qel::WriteResult(record, QelFilmAxis + 1, axis.y);
  const qel::FacetCrossing facet = qel::CrossFacet(surface.specular_dir, axis, nt, ni);
  bool transmits = false;
  const double exit_sine = qel::FacetExitSine(facet, fn);
  if (!qel::TotallyReflects(exit_sine)) {
    const qel::FacetFresnel fresnel = qel::Fresnel(facet, exit_sine, nt, ni, fn);
    transmits = qel::FacetTransmits(fresnel.transmittance, qel::CanonicalDraw(words));
  }
  if (!transmits) record[QelReflectedMark] = 0.0;
  record[QelTransmitFlag] = transmits ? 1.0 : 0.0;
  return 0;
}

template <Parts P>
int Variant(const Prepared& p, double* record) {
  qel::RandomStream words(qel::SeedFromRandomSeed(record[QelRandomSeed]));
  if (P.early > 0) words.SeedAhead(P.early);
  record[QelCallDone] = 1.0;
  const qel::SurfaceFrame frame =
      P.frame ? qel::FrameOf(qel::ReadVector(record, QelRayDir), qel::ReadVector(record, QelSurfNormal)) : p.frame;
  const bool refract = record[QelTransmitFlag] == 1.0;
  qel::Vec3 axis = p.axis;
  if constexpr (P.axis && P.axis_slice > 0)
    axis = qel::FilmAxis(record[QelOrientationDeg], SliceOverlap<P.axis_slice>{words});
  if constexpr (P.axis && P.axis_slice == 0) axis = qel::FilmAxis(record[QelOrientationDeg]);
  if (P.forecast) {
    const qel::FacetForecast forecast =
        qel::ForecastFacet(frame, refract, record[QelIndexIncident], record[QelIndexTransmitted], axis);
    if (forecast != qel::FacetForecast::kDraws) {
      return qel::RunScatterSteps(record, words, frame, refract, axis, forecast == qel::FacetForecast::kReflectsTotally,
                                  qel::math::Elementary{});
    }
  }
  const qel::SeedingOverlap<qel::RandomStream> overlap{words};
  words.SeedAhead(overlap.kSlice);
  if (P.after) return qel::RunScatterSteps(record, words, frame, refract, axis, false, overlap);
  return StepsToTheDraw(record, words, frame, refract, axis, overlap);
}

template <class Call>
void Run(benchmark::State& state, const std::vector<Prepared>& set, Call call) {
  if (set.empty()) {
    state.SkipWithError("no records of this class");
    return;
  }
  std::size_t i = 0;
  Record work;
  for (auto _ : state) {
    work = set[i].record;
    call(set[i], work.data());
    benchmark::DoNotOptimize(work);
    i = (i + 1) % set.size();
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["records"] = static_cast<double>(set.size());
}

void Class(benchmark::State& state) {
  Run(state, Taking(static_cast<int>(state.range(0))), [](const Prepared&, double* r) { UserScatterDefinition(r); });
}

void FirstDraw(benchmark::State& state) {
  const auto& set = Taking(static_cast<int>(state.range(0)));
  std::size_t i = 0;
  for (auto _ : state) {
    qel::RandomStream words(qel::SeedFromRandomSeed(set[i].record[QelRandomSeed]));
    benchmark::DoNotOptimize(qel::CanonicalDraw(words));
    i = (i + 1) % set.size();
  }
  state.SetItemsProcessed(state.iterations());
}

// FirstDraw with the seeding run ahead in the call's slices of 30 steps, each
// slice behind a compiler barrier (as the call's slices sit between calls of
// the elementary functions): the cost of cutting the chain, without the model.
void SlicedFirstDraw(benchmark::State& state) {
  const auto& set = Taking(2);
  std::size_t i = 0;
  for (auto _ : state) {
    qel::RandomStream words(qel::SeedFromRandomSeed(set[i].record[QelRandomSeed]));
    for (int slice = 0; slice < 9; ++slice) {
      words.SeedAhead(qel::SeedingOverlap<qel::RandomStream>::kSlice);
      benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(qel::CanonicalDraw(words));
    i = (i + 1) % set.size();
  }
  state.SetItemsProcessed(state.iterations());
}

// FirstDraw in the harness of the calls: the record copied in and kept, the
// seed read from the copy and the draw stored into it.
void FirstDrawInHarness(benchmark::State& state) {
  Run(state, Taking(2), [](const Prepared&, double* r) {
    qel::RandomStream words(qel::SeedFromRandomSeed(r[QelRandomSeed]));
    r[QelRayDir] = qel::CanonicalDraw(words);
  });
}

template <Parts P>
void Without(benchmark::State& state) {
  Run(state, Taking(2), Variant<P>);
}

// The inlined call with P's parts on the records of class state.range(0),
// or on all host-like records for -1.
template <Parts P>
void Inline(benchmark::State& state) {
  static const std::vector<Prepared> all = [] {
    std::vector<Prepared> v;
    for (const Record& r : qel::bench::HostLike())
      v.push_back({r, qel::FrameOf(qel::ReadVector(r.data(), QelRayDir), qel::ReadVector(r.data(), QelSurfNormal)),
                   qel::FilmAxis(r[QelOrientationDeg])});
    return v;
  }();
  Run(state, state.range(0) < 0 ? all : Taking(static_cast<int>(state.range(0))), Variant<P>);
}

double Fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

constexpr Parts kAll{};
constexpr Parts kNoFrame{.frame = false};
constexpr Parts kNoAxis{.axis = false};
constexpr Parts kNoForecast{.forecast = false};
constexpr Parts kNoPrelude{.frame = false, .axis = false, .forecast = false};
constexpr Parts kNoAfter{.after = false};
constexpr Parts kNoPreludeNoAfter{.frame = false, .axis = false, .forecast = false, .after = false};

BENCHMARK(Class)->Arg(0)->Arg(2)->Arg(4)->Arg(6)->ComputeStatistics("min", Fastest);
BENCHMARK(FirstDraw)->Arg(2)->ComputeStatistics("min", Fastest);
BENCHMARK(SlicedFirstDraw)->ComputeStatistics("min", Fastest);
BENCHMARK(FirstDrawInHarness)->ComputeStatistics("min", Fastest);
BENCHMARK(Without<kAll>)->Name("Inline/2")->ComputeStatistics("min", Fastest);
constexpr Parts kEarly15{.early = 15};
constexpr Parts kEarly30{.early = 30};
constexpr Parts kEarly10{.early = 10};
constexpr Parts kEarly15Axis8{.early = 15, .axis_slice = 8};
constexpr Parts kEarly15Axis15{.early = 15, .axis_slice = 15};
constexpr Parts kEarly8Axis8{.early = 8, .axis_slice = 8};
constexpr Parts kEarly20{.early = 20};
BENCHMARK(Inline<kAll>)->Name("Early0")->Arg(-1)->Arg(0)->Arg(2)->ComputeStatistics("min", Fastest);
BENCHMARK(Inline<kEarly15>)->Name("Early15")->Arg(-1)->Arg(0)->Arg(2)->ComputeStatistics("min", Fastest);
BENCHMARK(Inline<kEarly10>)->Name("Early10")->Arg(-1)->Arg(0)->Arg(2)->ComputeStatistics("min", Fastest);
BENCHMARK(Inline<kEarly20>)->Name("Early20")->Arg(-1)->Arg(0)->Arg(2)->ComputeStatistics("min", Fastest);
BENCHMARK(Inline<kEarly15Axis8>)->Name("Early15Axis8")->Arg(-1)->Arg(0)->Arg(2)->ComputeStatistics("min", Fastest);
BENCHMARK(Inline<kEarly15Axis15>)->Name("Early15Axis15")->Arg(-1)->Arg(0)->Arg(2)->ComputeStatistics("min", Fastest);
BENCHMARK(Inline<kEarly8Axis8>)->Name("Early8Axis8")->Arg(-1)->Arg(0)->Arg(2)->ComputeStatistics("min", Fastest);
BENCHMARK(Inline<kEarly30>)->Name("Early30")->Arg(-1)->Arg(0)->Arg(2)->ComputeStatistics("min", Fastest);
BENCHMARK(Without<kNoFrame>)->Name("WithoutFrame/2")->ComputeStatistics("min", Fastest);
BENCHMARK(Without<kNoAxis>)->Name("WithoutAxis/2")->ComputeStatistics("min", Fastest);
BENCHMARK(Without<kNoForecast>)->Name("WithoutForecast/2")->ComputeStatistics("min", Fastest);
BENCHMARK(Without<kNoPrelude>)->Name("WithoutPrelude/2")->ComputeStatistics("min", Fastest);
BENCHMARK(Without<kNoAfter>)->Name("WithoutAfter/2")->ComputeStatistics("min", Fastest);
BENCHMARK(Without<kNoPreludeNoAfter>)->Name("WithoutPreludeAndAfter/2")->ComputeStatistics("min", Fastest);

// The rows of QEL_GAP_LIBRARIES.
void RegisterLibraries() {
  const char* list = std::getenv("QEL_GAP_LIBRARIES");
  if (list == nullptr) return;
  static std::vector<std::unique_ptr<qel::host::ScatterLibrary>> libraries;
  static const std::vector<Prepared> all = [] {
    std::vector<Prepared> v;
    for (const Record& r : qel::bench::HostLike()) v.push_back({r, {}, {}});
    return v;
  }();
  std::string rest = list;
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string path = rest.substr(0, colon);
    rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
    if (path.empty()) continue;
    libraries.push_back(std::make_unique<qel::host::ScatterLibrary>(path));
    const qel::host::ScatterFn scatter = libraries.back()->scatter();
    const auto call = [scatter](const Prepared&, double* r) { scatter(r); };
    benchmark::RegisterBenchmark(("All@" + path).c_str(), [call](benchmark::State& state) {
      Run(state, all, call);
    })->ComputeStatistics("min", Fastest);
    static const std::vector<Prepared> no_draw = [] {
      std::vector<Prepared> v;
      for (const Record& r : qel::bench::NoDrawRecords()) v.push_back({r, {}, {}});
      return v;
    }();
    benchmark::RegisterBenchmark(("NoDraw@" + path).c_str(), [call](benchmark::State& state) {
      Run(state, no_draw, call);
    })->ComputeStatistics("min", Fastest);
    for (const int words : {0, 2, 4}) {
      benchmark::RegisterBenchmark(("Class/" + std::to_string(words) + "@" + path).c_str(),
                                   [call, words](benchmark::State& state) { Run(state, Taking(words), call); })
          ->ComputeStatistics("min", Fastest);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RegisterLibraries();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
