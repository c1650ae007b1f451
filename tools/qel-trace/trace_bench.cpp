// Rays per second through the tracing core, on one thread, a few, and all
// cores.  Each iteration traces one angle of the default scene through the
// built library, records and sums included, as qel-trace does.  At 20 degrees
// every ray takes the facet's random draw (below about 34 degrees the facet
// does not reflect totally), so each call seeds its generator.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>

#include <thread>

#include "scatter_library.h"
#include "trace.h"

namespace {

const qel::host::ScatterLibrary& Library() {
  static const qel::host::ScatterLibrary library(QEL_SCATTER_LIBRARY_PATH);
  return library;
}

void BM_TraceAngle(benchmark::State& state) {
  qel::trace::Scene scene;
  scene.rays = 1u << 18;
  const auto threads = static_cast<unsigned>(state.range(0));
  for (auto _ : state) {
    const auto summary = qel::trace::TraceAngle(Library().scatter(), scene, 20.0, threads);
    benchmark::DoNotOptimize(summary.transmitted);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(scene.rays));
  state.counters["threads"] = threads;
}

BENCHMARK(BM_TraceAngle)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(static_cast<std::int64_t>(std::max(1u, std::thread::hardware_concurrency())))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
