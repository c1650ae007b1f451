// The built library against the MPFR reference of the whole call, bit for bit
// on every slot of every record, NaNs included: both write every NaN result as
// the one NaN 0x7ff8000000000000, and the slots a call leaves alone keep the
// NaNs they held.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bits.h"
#include "built_library.h"
#include "reference_records.h"

namespace {

using qel::reference::Record;
using qel::test::Hex;

// The first slot in which the library's record differs from the reference's,
// or -1.
int FirstDifference(const Record& library, const Record& reference) {
  for (int slot = 0; slot < qel::reference::kSlots; ++slot) {
    if (!qel::test::SameBits(library[slot], reference[slot])) return slot;
  }
  return -1;
}

std::string Inputs(const Record& input) {
  std::ostringstream os;
  os << "\n  inputs:";
  for (const int s : qel::reference::kInputSlots) os << "\n    slot " << s << " = " << Hex(input[s]);
  return os.str();
}

std::string Describe(const std::string& set, std::size_t index, const Record& input, int slot, const Record& library,
                     const Record& reference) {
  std::ostringstream os;
  os << set << " record " << index << ", slot " << slot << ": library " << Hex(library[slot]) << ", reference "
     << Hex(reference[slot]) << Inputs(input);
  return os.str();
}

// Scatters every record with the library and with the reference on several
// threads and reports the first record (lowest index) that differs.
::testing::AssertionResult MatchesReference(const std::string& set, const std::vector<Record>& records) {
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  std::atomic<std::size_t> first{records.size()};
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      const qel::reference::Binary64Scope binary64;
      for (std::size_t i = t; i < records.size() && i < first.load(); i += threads) {
        Record library = records[i];
        Record reference = records[i];
        qel::test::BuiltLibrary().Scatter(library.data());
        qel::reference::Scatter(reference);
        if (FirstDifference(library, reference) >= 0) {
          std::size_t seen = first.load();
          while (i < seen && !first.compare_exchange_weak(seen, i)) {
          }
          return;
        }
      }
    });
  }
  for (auto& th : pool) th.join();
  if (first.load() == records.size()) return ::testing::AssertionSuccess();

  const std::size_t i = first.load();
  Record library = records[i];
  Record reference = records[i];
  qel::test::BuiltLibrary().Scatter(library.data());
  {
    const qel::reference::Binary64Scope binary64;
    qel::reference::Scatter(reference);
  }
  return ::testing::AssertionFailure() << Describe(set, i, records[i], FirstDifference(library, reference), library,
                                                   reference);
}

TEST(Reference, HostLikeRecords) {
  EXPECT_TRUE(MatchesReference("host-like", qel::reference::MakeHostRecords(100000, 0)));
}

// The adversarial half of the record set whose digest is pinned.
TEST(Reference, AdversarialRecords) {
  const auto all = qel::reference::MakeHostRecords(100000, 100000);
  EXPECT_TRUE(MatchesReference("adversarial", {all.begin() + 100000, all.end()}));
}

TEST(Reference, RandomBitPatterns) {
  EXPECT_TRUE(MatchesReference("bit-pattern", qel::reference::MakeBitPatternRecords(100000, 2027)));
}

// The committed dump: the library and the reference both write what it says.
class Dump : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { entries_ = qel::reference::ReadDump(QEL_REFERENCE_DUMP); }
  static inline std::vector<qel::reference::DumpEntry> entries_;

  static void ExpectResults(const char* who, std::size_t index, const Record& input, const Record& out,
                            const qel::reference::DumpEntry& e) {
    for (std::size_t k = 0; k < std::size(qel::reference::kResultSlots); ++k) {
      const int slot = qel::reference::kResultSlots[k];
      ASSERT_TRUE(qel::test::SameBits(out[slot], e.result[k]))
          << who << ", dump record " << index << ", slot " << slot << ": " << Hex(out[slot]) << ", dump "
          << Hex(e.result[k]) << Inputs(input);
    }
  }
};

TEST_F(Dump, HoldsTheRecordsItIsWrittenFrom) {
  const auto records = qel::reference::DumpRecords();
  ASSERT_EQ(entries_.size(), records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    for (const int slot : qel::reference::kInputSlots) {
      const double a = entries_[i].input[slot];
      const double b = records[i][slot];
      ASSERT_TRUE(qel::test::SameResult(a, b)) << "record " << i << ", slot " << slot;
    }
  }
}

TEST_F(Dump, LibraryWritesIt) {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    Record r = entries_[i].input;
    qel::test::BuiltLibrary().Scatter(r.data());
    ExpectResults("library", i, entries_[i].input, r, entries_[i]);
  }
}

TEST_F(Dump, ReferenceWritesIt) {
  const qel::reference::Binary64Scope binary64;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    Record r = entries_[i].input;
    qel::reference::Scatter(r);
    ExpectResults("reference", i, entries_[i].input, r, entries_[i]);
  }
}

// The reference's own parts, against published values and against this
// machine's IEEE arithmetic.

TEST(ReferenceParts, Mt19937CheckValue) {
  qel::reference::Mt19937 g(5489);
  for (int i = 1; i < 10000; ++i) g.Next();
  EXPECT_EQ(g.Next(), 4123659995u);
}

TEST(ReferenceParts, CanonicalDrawOfWordPairs) {
  const qel::reference::Binary64Scope binary64;
  struct Pair {
    std::uint32_t w1, w2;
    double expected;
  };
  const Pair pairs[] = {
      {0u, 0u, 0.0},
      {1u, 0u, 0x1p-64},
      {0u, 1u, 0x1p-32},
      {1u << 10, 1u << 31, 0.5},                  // a tie, to even
      {(1u << 10) + 1, 1u << 31, 0.5 + 0x1p-53},  // just above the tie
      {0xffffffffu - (1u << 10), 0xffffffffu, 1.0 - 0x1p-53},
      {0xffffffffu - (1u << 10) + 1, 0xffffffffu, 1.0},  // rounds up to 2^64
  };
  for (const Pair& p : pairs) {
    std::uint32_t words[] = {p.w1, p.w2};
    std::size_t next = 0;
    struct Source {
      std::uint32_t* w;
      std::size_t* n;
      std::uint32_t Next() { return w[(*n)++]; }
    } source{words, &next};
    EXPECT_TRUE(qel::test::SameBits(qel::reference::CanonicalDraw(source).ToDouble(), p.expected))
        << p.w1 << ", " << p.w2;
  }
}

// MPFR at 53 bits with the double's range must round each basic operation as
// the processor's binary64 does, subnormals, overflow and signed zeros
// included; on random bit patterns and on operands near the ends of the range.
TEST(ReferenceParts, BasicOperationsAreBinary64) {
  const qel::reference::Binary64Scope binary64;
  qel::test::SplitMix64 random(99);
  auto operand = [&random]() {
    std::uint64_t bits = random();
    switch (random() % 4) {
      case 0:
        break;  // anything
      case 1:
        bits = (bits & 0x800fffffffffffffull) | ((random() % 60) << 52);
        break;  // tiny, subnormal
      case 2:
        bits = (bits & 0x800fffffffffffffull) | ((2046 - random() % 60) << 52);
        break;  // huge
      default:
        bits = (bits & 0x800fffffffffffffull) | ((1023 - 30 + random() % 61) << 52);
        break;
    }
    return qel::test::FromBits(bits);
  };
  using qel::reference::Real;
  for (int i = 0; i < 200000; ++i) {
    const double a = operand();
    const double b = operand();
    const double expected[] = {a + b, a - b, a * b, a / b, std::sqrt(a)};
    const double got[] = {(Real(a) + Real(b)).ToDouble(), (Real(a) - Real(b)).ToDouble(),
                          (Real(a) * Real(b)).ToDouble(), (Real(a) / Real(b)).ToDouble(), Sqrt(Real(a)).ToDouble()};
    for (int k = 0; k < 5; ++k) {
      ASSERT_TRUE(qel::test::SameResult(got[k], expected[k])) << "operation " << k << " on " << Hex(a) << ", " << Hex(b)
                                                              << ": " << Hex(got[k]) << " vs " << Hex(expected[k]);
    }
  }
}

}  // namespace
