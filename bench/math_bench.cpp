// Speed of the library's sin/cos/asin/acos against the platform's <cmath>,
// over arrays of arguments in the ranges the model uses and beyond.
//   qel_math_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "math/correctly_rounded.h"

namespace {

constexpr int kN = 4096;

std::vector<double> Inputs(double lo, double hi, unsigned seed) {
  std::mt19937_64 g(seed);
  std::uniform_real_distribution<double> d(lo, hi);
  std::vector<double> v(kN);
  for (double& x : v) x = d(g);
  return v;
}

template <double (*F)(double)>
void Run(benchmark::State& state, double lo, double hi) {
  std::vector<double> xs = Inputs(lo, hi, 42);
  for (auto _ : state) {
    double acc = 0;
    for (double x : xs) acc += F(x);
    benchmark::DoNotOptimize(acc);
  }
  state.SetItemsProcessed(state.iterations() * kN);
  state.counters["ns/call"] = benchmark::Counter(
      static_cast<double>(state.iterations() * kN), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

double StdSin(double x) { return std::sin(x); }
double StdCos(double x) { return std::cos(x); }
double StdAsin(double x) { return std::asin(x); }
double StdAcos(double x) { return std::acos(x); }

using qel::math::CrAcos;
using qel::math::CrAsin;
using qel::math::CrCos;
using qel::math::CrSin;

#define QEL_PAIR(name, ours, theirs, lo, hi)                                         \
  void BM_##name##_qel(benchmark::State& s) { Run<ours>(s, lo, hi); }                \
  void BM_##name##_std(benchmark::State& s) { Run<theirs>(s, lo, hi); }              \
  BENCHMARK(BM_##name##_qel);                                                        \
  BENCHMARK(BM_##name##_std);

QEL_PAIR(sin_0_pi, CrSin, StdSin, -3.15, 3.15)
QEL_PAIR(cos_0_pi, CrCos, StdCos, -3.15, 3.15)
QEL_PAIR(sin_1e5, CrSin, StdSin, -1e5, 1e5)
QEL_PAIR(cos_1e5, CrCos, StdCos, -1e5, 1e5)
QEL_PAIR(sin_1e300, CrSin, StdSin, 1e290, 1e300)
QEL_PAIR(asin, CrAsin, StdAsin, -1.0, 1.0)
QEL_PAIR(acos, CrAcos, StdAcos, -1.0, 1.0)
QEL_PAIR(asin_small, CrAsin, StdAsin, -0.5, 0.5)

}  // namespace

BENCHMARK_MAIN();
