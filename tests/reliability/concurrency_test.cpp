// Threads: a host calls the library from many threads at once, each with its
// own records.  A call keeps no state, so every thread must get the results a
// single thread gets, bit for bit.  Under ThreadSanitizer the same test shows
// that the calls share nothing they write.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <latch>
#include <thread>
#include <vector>

#include "reliability_support.h"

namespace {

using qel::reliability::Bits;
using qel::reliability::Library;
using qel::test::RecordSlots;

constexpr int kThreads = 16;

struct Label {
  std::array<char, 19> bytes;
};

Label LabelOf(int number) {
  Label label{};
  label.bytes[0] = static_cast<char>(number);
  Library().ParamNames(label.bytes.data());
  return label;
}

TEST(Concurrency, SixteenThreadsMatchOneThread) {
  const std::vector<RecordSlots> inputs = qel::reliability::VariedRecords(10000, 10000);
  const std::size_t n = inputs.size();

  std::vector<RecordSlots> expected = inputs;
  for (RecordSlots& r : expected) Library().Scatter(r.data());
  std::vector<Label> expected_labels;
  for (int number = 0; number < 256; ++number) expected_labels.push_back(LabelOf(number));

  // Each thread scatters its own copy of every record, starting at a different
  // one so that the threads are at different records at any moment, and labels
  // every parameter number in its own buffers.
  std::vector<std::vector<RecordSlots>> results(kThreads, inputs);
  std::vector<std::vector<Label>> labels(kThreads, std::vector<Label>(256));
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      const std::size_t first = static_cast<std::size_t>(t) * n / kThreads;
      for (std::size_t k = 0; k < n; ++k) {
        Library().Scatter(results[t][(first + k) % n].data());
        if (k % 8 == 0) {  // every number, about twice
          const int number = static_cast<int>((k / 8 + static_cast<std::size_t>(t)) % 256);
          labels[t][number] = LabelOf(number);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  for (int t = 0; t < kThreads; ++t) {
    for (std::size_t i = 0; i < n; ++i) {
      for (int s = 0; s < qel::test::kRecordSlots; ++s) {
        ASSERT_EQ(Bits(results[t][i][s]), Bits(expected[i][s])) << "thread " << t << ", record " << i << ", slot " << s;
      }
    }
    for (int number = 0; number < 256; ++number) {
      ASSERT_EQ(labels[t][number].bytes, expected_labels[number].bytes) << "thread " << t << ", number " << number;
    }
  }
  std::printf("[ threads  ] %d threads x %zu scatter calls, bit-identical to one thread\n", kThreads, n);
}

}  // namespace
