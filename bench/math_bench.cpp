// Speed of the library's sin/cos/asin/acos against the platform's <cmath>,
// over arrays of arguments in the ranges the model uses and beyond.
//   *_qel / *_std        throughput: independent calls over an array;
//   lat_*_qel / _std     latency: each argument depends on the previous
//                        result, as in the model's chains;
//   chain_*              the model's own compositions, sin(acos c) etc.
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
  state.counters["ns/call"] = benchmark::Counter(static_cast<double>(state.iterations() * kN),
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Latency: the next argument is x_i + 0.0 * y_(i-1).  The product cannot be
// folded away without -ffast-math (y may be inf or NaN), so each call waits
// for the previous result; the multiply and add themselves cost about 8 cycles
// per call in both columns.
template <double (*F)(double)>
void RunLatency(benchmark::State& state, double lo, double hi) {
  std::vector<double> xs = Inputs(lo, hi, 42);
  double y = 0.0;
  for (auto _ : state) {
    for (double x : xs) y = F(x + 0.0 * y);
    benchmark::DoNotOptimize(y);
  }
  state.SetItemsProcessed(state.iterations() * kN);
  state.counters["ns/call"] = benchmark::Counter(static_cast<double>(state.iterations() * kN),
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

double StdSin(double x) { return std::sin(x); }
double StdCos(double x) { return std::cos(x); }
double StdAsin(double x) { return std::asin(x); }
double StdAcos(double x) { return std::acos(x); }

using qel::math::CrAcos;
using qel::math::CrAsin;
using qel::math::CrCos;
using qel::math::CrSin;

#define QEL_PAIR(name, ours, theirs, lo, hi)                            \
  void BM_##name##_qel(benchmark::State& s) { Run<ours>(s, lo, hi); }   \
  void BM_##name##_std(benchmark::State& s) { Run<theirs>(s, lo, hi); } \
  BENCHMARK(BM_##name##_qel);                                           \
  BENCHMARK(BM_##name##_std);

QEL_PAIR(sin_0_pi, CrSin, StdSin, -3.15, 3.15)
QEL_PAIR(cos_0_pi, CrCos, StdCos, -3.15, 3.15)
QEL_PAIR(sin_1e5, CrSin, StdSin, -1e5, 1e5)
QEL_PAIR(cos_1e5, CrCos, StdCos, -1e5, 1e5)
QEL_PAIR(sin_1e300, CrSin, StdSin, 1e290, 1e300)
QEL_PAIR(asin, CrAsin, StdAsin, -1.0, 1.0)
QEL_PAIR(acos, CrAcos, StdAcos, -1.0, 1.0)
QEL_PAIR(asin_small, CrAsin, StdAsin, -0.5, 0.5)

#define QEL_LATENCY_PAIR(name, ours, theirs, lo, hi)                               \
  void BM_lat_##name##_qel(benchmark::State& s) { RunLatency<ours>(s, lo, hi); }   \
  void BM_lat_##name##_std(benchmark::State& s) { RunLatency<theirs>(s, lo, hi); } \
  BENCHMARK(BM_lat_##name##_qel);                                                  \
  BENCHMARK(BM_lat_##name##_std);

// The model's ranges: angles in [-4pi, 4pi] (orientations) and [0, pi] (acos
// results), cosines in [0, 1] and [-1, 1].
QEL_LATENCY_PAIR(sin_4pi, CrSin, StdSin, -12.6, 12.6)
QEL_LATENCY_PAIR(cos_4pi, CrCos, StdCos, -12.6, 12.6)
QEL_LATENCY_PAIR(sin_0_pi, CrSin, StdSin, 0.0, 3.15)
QEL_LATENCY_PAIR(cos_0_pi, CrCos, StdCos, 0.0, 3.15)
QEL_LATENCY_PAIR(asin_0_1, CrAsin, StdAsin, 0.0, 1.0)
QEL_LATENCY_PAIR(acos_0_1, CrAcos, StdAcos, 0.0, 1.0)
QEL_LATENCY_PAIR(acos, CrAcos, StdAcos, -1.0, 1.0)

// The model's compositions, as dependent chains.
double QelSinAcos(double c) { return CrSin(CrAcos(c)); }
double StdSinAcos(double c) { return std::sin(std::acos(c)); }
double QelCosAsin(double q) { return CrCos(CrAsin(q)); }
double StdCosAsin(double q) { return std::cos(std::asin(q)); }
double QelCosHalfAcos(double v) { return CrCos(0.5 * CrAcos(v)); }
double StdCosHalfAcos(double v) { return std::cos(0.5 * std::acos(v)); }
double QelCosPlusSin(double phi) { return CrCos(phi) + CrSin(phi); }
double StdCosPlusSin(double phi) { return std::cos(phi) + std::sin(phi); }
QEL_LATENCY_PAIR(chain_sin_acos, QelSinAcos, StdSinAcos, 0.0, 1.0)
QEL_LATENCY_PAIR(chain_cos_asin, QelCosAsin, StdCosAsin, 0.0, 1.0)
QEL_LATENCY_PAIR(chain_cos_half_acos, QelCosHalfAcos, StdCosHalfAcos, -1.0, 1.0)
QEL_LATENCY_PAIR(chain_cos_sin, QelCosPlusSin, StdCosPlusSin, 0.0, 6.3)

}  // namespace

BENCHMARK_MAIN();
