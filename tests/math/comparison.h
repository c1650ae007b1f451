// Multithreaded comparison of the library's functions with MPFR over sampled
// inputs.  Each thread has its own seed, so the inputs do not depend on the
// scheduling; the statistics are merged at the end.
#pragma once

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

#include "mpfr_reference.h"

namespace qel::math::testing {

struct Stats {
  std::uint64_t count = 0;
  std::uint64_t mismatches = 0;  // not the correctly rounded result
  double max_ulp = 0;            // largest error seen among mismatches
  double worst_x = 0;            // an input with that error
  std::vector<double> examples;  // a few mismatching inputs
};

inline Stats CompareRange(Fn f, std::uint64_t count, std::uint64_t seed) {
  Reference ref;
  Sampler sampler(f, seed);
  Stats st;
  for (std::uint64_t i = 0; i < count; ++i) {
    double x = sampler.Next(ref);
    double ours = Ours(f, x);
    double want = ref.Rounded(f, x);
    ++st.count;
    if (SameResult(ours, want)) continue;
    ++st.mismatches;
    double err = ref.UlpError(f, x, ours);
    if (err > st.max_ulp || st.mismatches == 1) {
      st.max_ulp = std::max(st.max_ulp, err);
      st.worst_x = x;
    }
    if (st.examples.size() < 8) st.examples.push_back(x);
  }
  return st;
}

// count inputs in total, split over `threads` threads; thread t uses seed
// base_seed + t.
inline Stats Compare(Fn f, std::uint64_t count, std::uint64_t base_seed, unsigned threads) {
  threads = std::max(1u, threads);
  std::vector<Stats> parts(threads);
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    std::uint64_t n = count / threads + (t < count % threads ? 1 : 0);
    pool.emplace_back([&parts, f, n, base_seed, t] { parts[t] = CompareRange(f, n, base_seed + t); });
  }
  for (auto& th : pool) th.join();
  Stats all;
  for (const Stats& p : parts) {
    all.count += p.count;
    all.mismatches += p.mismatches;
    if (p.mismatches != 0 && p.max_ulp >= all.max_ulp) {
      all.max_ulp = p.max_ulp;
      all.worst_x = p.worst_x;
    }
    for (double x : p.examples)
      if (all.examples.size() < 8) all.examples.push_back(x);
  }
  return all;
}

inline unsigned DefaultThreads(unsigned cap) {
  unsigned h = std::thread::hardware_concurrency();
  return std::clamp(h == 0 ? 2u : h, 1u, cap);
}

}  // namespace qel::math::testing
