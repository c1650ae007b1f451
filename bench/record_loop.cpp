// The scatter call's own time on a file of records, for the Python
// benchmark (bench/python_scatter.py): the least a host can do per ray, a
// copy of the record into a writable one and the call, on T threads that
// each take a contiguous range, as qel_scatter.scatter cuts the rays.
//   qel_record_loop LIBRARY RECORDS THREADS RUNS
// RECORDS holds float64 records of QelRecordSlots slots each, in the
// machine's byte order.  Prints the best of RUNS runs in nanoseconds per
// ray (wall time over all threads).
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "qel_scatter.h"
#include "scatter_library.h"

namespace {

using Record = std::array<double, QelRecordSlots>;

double RunOnce(qel::host::ScatterFn scatter, const std::vector<Record>& records, unsigned threads) {
  auto range = [&](std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i) {
      Record r = records[i];
      scatter(r.data());
    }
  };
  const std::size_t n = records.size();
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(range, n * t / threads, n * (t + 1) / threads);
  range(0, n / threads);
  for (std::thread& thread : pool) thread.join();
  const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
  return elapsed.count() / static_cast<double>(n);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s LIBRARY RECORDS THREADS RUNS\n", argv[0]);
    return 2;
  }
  const qel::host::ScatterLibrary library(argv[1]);
  std::ifstream in(argv[2], std::ios::binary);
  std::vector<Record> records;
  for (Record r; in.read(reinterpret_cast<char*>(r.data()), sizeof r);) records.push_back(r);
  const unsigned threads = static_cast<unsigned>(std::max(1, std::stoi(argv[3])));
  const int runs = std::max(1, std::stoi(argv[4]));
  if (records.empty()) {
    std::fprintf(stderr, "%s: no records in %s\n", argv[0], argv[2]);
    return 2;
  }
  double best = RunOnce(library.scatter(), records, threads);
  for (int run = 1; run < runs; ++run) best = std::min(best, RunOnce(library.scatter(), records, threads));
  std::printf("%.2f\n", best);
  return 0;
}
