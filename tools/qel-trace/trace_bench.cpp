// Rays per second through the tracing core, on 1, 2, 4, 8 threads and on every
// core, against the library's own call on the same records.  Each TraceAngle
// iteration traces one angle of the default scene through the built library,
// records and sums included, as qel-trace does; Call makes the same calls on
// the same records on one thread and keeps nothing.  At 20 degrees every ray
// takes the facet's random draw (below about 34 degrees the facet does not
// reflect totally), so each call seeds its generator.
//
// Run it pinned to quiet cores (taskset) and compare items_per_second: the
// tool's cost per ray is 1 / items_per_second of TraceAngle/1, the call's that
// of Call, and the scaling at n threads is rate(n) / (n rate(1)).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <thread>

#include "scatter_library.h"
#include "core/trace.h"

namespace {

constexpr double kPolarDeg = 20.0;

const qel::host::ScatterLibrary& Library() {
  static const qel::host::ScatterLibrary library(QEL_SCATTER_LIBRARY_PATH);
  return library;
}

qel::trace::Scene BenchScene() {
  qel::trace::Scene scene;
  scene.rays = 1u << 18;
  return scene;
}

void TraceAngle(benchmark::State& state) {
  const qel::trace::Scene scene = BenchScene();
  const auto threads = static_cast<unsigned>(state.range(0));
  for (auto _ : state) {
    const auto summary = qel::trace::TraceAngle(Library().scatter(), scene, kPolarDeg, threads);
    benchmark::DoNotOptimize(summary.transmitted);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(scene.rays));
  state.counters["threads"] = threads;
}

// The library's call alone on the records TraceAngle passes it.
void Call(benchmark::State& state) {
  const qel::trace::Scene scene = BenchScene();
  const qel::trace::Expected e = qel::trace::ExpectedAt(scene, kPolarDeg);
  std::array<double, QelRecordSlots> model{};
  model[QelRayDir + 0] = e.incident.x;
  model[QelRayDir + 1] = e.incident.y;
  model[QelRayDir + 2] = e.incident.z;
  model[QelSurfNormal + 0] = scene.normal.x;
  model[QelSurfNormal + 1] = scene.normal.y;
  model[QelSurfNormal + 2] = scene.normal.z;
  model[QelIndexTransmitted] = scene.index_entered;
  model[QelIndexIncident] = scene.index_arrived;
  model[QelOrientationDeg] = scene.orientation_deg;
  model[QelTransmitFlag] = scene.refract ? 1.0 : 0.0;
  const auto scatter = Library().scatter();
  std::uint64_t ray = 0;
  for (auto _ : state) {
    auto r = model;
    r[QelRandomSeed] = qel::trace::SeedOf(scene, ray);
    benchmark::DoNotOptimize(scatter(r.data()));
    benchmark::DoNotOptimize(r);
    ray = (ray + 1) % scene.rays;
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(Call);
BENCHMARK(TraceAngle)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Arg(static_cast<std::int64_t>(std::max(1u, std::thread::hardware_concurrency())))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
