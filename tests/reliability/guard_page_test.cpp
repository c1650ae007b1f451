// Bounds: a record of exactly 52 slots and a label buffer of exactly 19 bytes,
// placed flush against a page whose access is revoked, so that any read or
// write past their end, or before their start, faults at once.  The calls go
// through the shared library, loaded by path as a host loads it.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "reliability_support.h"

namespace {

using qel::reliability::Bits;
using qel::reliability::Library;

constexpr std::size_t kRecordBytes = qel::test::kRecordSlots * sizeof(double);  // 416
constexpr std::size_t kLabelBytes = 19;
constexpr char kLabel[] = "Orientation of QEL";

enum class Guard { kAfter, kBefore };

void PrintTo(Guard g, std::ostream* os) { *os << (g == Guard::kAfter ? "after" : "before"); }

// Two pages of anonymous memory, one of them PROT_NONE: the second when the
// guard comes after the object, the first when it comes before.
class GuardedPages {
 public:
  explicit GuardedPages(Guard guard) : guard_(guard), page_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))) {
    void* base = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) throw std::runtime_error("mmap failed");
    base_ = static_cast<unsigned char*>(base);
    if (mprotect(guard == Guard::kAfter ? base_ + page_ : base_, page_, PROT_NONE) != 0)
      throw std::runtime_error("mprotect failed");
  }
  ~GuardedPages() { munmap(base_, 2 * page_); }
  GuardedPages(const GuardedPages&) = delete;
  GuardedPages& operator=(const GuardedPages&) = delete;

  // `bytes` of accessible memory that end exactly where the guard page starts,
  // or start exactly where it ends.
  void* Place(std::size_t bytes) const { return guard_ == Guard::kAfter ? base_ + page_ - bytes : base_ + page_; }

 private:
  Guard guard_;
  std::size_t page_;
  unsigned char* base_ = nullptr;
};

class GuardPage : public ::testing::TestWithParam<Guard> {
 protected:
  static void SetUpTestSuite() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The guard is armed: one slot past the end (or before the start) faults.
// Without this the other tests would pass on unguarded memory too.
TEST_P(GuardPage, TouchingBeyondTheObjectFaults) {
  const GuardedPages pages(GetParam());
  auto* record = static_cast<volatile double*>(pages.Place(kRecordBytes));
  auto* label = static_cast<volatile char*>(pages.Place(kLabelBytes));
  record[0] = 1.0;  // the object itself is accessible
  record[qel::test::kRecordSlots - 1] = 1.0;
  label[0] = 'x';
  label[kLabelBytes - 1] = 'x';
  const std::ptrdiff_t past = GetParam() == Guard::kAfter ? qel::test::kRecordSlots : -1;
  const std::ptrdiff_t past_label = GetParam() == Guard::kAfter ? static_cast<std::ptrdiff_t>(kLabelBytes) : -1;
  EXPECT_DEATH(record[past] = 0.0, "");
  EXPECT_DEATH(label[past_label] = 0, "");
}

TEST_P(GuardPage, ScatterStaysInsideTheRecord) {
  const GuardedPages pages(GetParam());
  auto* record = static_cast<double*>(pages.Place(kRecordBytes));
  int calls = 0;
  for (qel::test::RecordSlots r : qel::reliability::VariedRecords(10000, 10000)) {
    std::memcpy(record, r.data(), kRecordBytes);
    ASSERT_EQ(Library().Scatter(record), 0);
    ASSERT_EQ(Library().Scatter(r.data()), 0);  // the same record in ordinary memory
    ++calls;
    for (int i = 0; i < qel::test::kRecordSlots; ++i) ASSERT_EQ(Bits(record[i]), Bits(r[i])) << "slot " << i;
  }
  std::printf("[ guarded  ] %d scatter calls with the guard page %s the record\n", calls,
              GetParam() == Guard::kAfter ? "after" : "before");
}

TEST_P(GuardPage, LabelStaysInsideTheBuffer) {
  const GuardedPages pages(GetParam());
  auto* buffer = static_cast<char*>(pages.Place(kLabelBytes));
  int calls = 0;
  for (int round = 0; round < 4; ++round) {  // fresh buffers, then ones the last label filled
    for (int number = -128; number < 128; ++number) {
      if (round % 2 == 0) std::memset(buffer, 0x5a, kLabelBytes);
      buffer[0] = static_cast<char>(number);
      ASSERT_EQ(Library().ParamNames(buffer), 0);
      ++calls;
      if (number == 1) {
        ASSERT_EQ(std::memcmp(buffer, kLabel, kLabelBytes), 0);
      } else {
        ASSERT_EQ(buffer[0], '\0') << number;
      }
    }
  }
  std::printf("[ guarded  ] %d label calls with the guard page %s the buffer\n", calls,
              GetParam() == Guard::kAfter ? "after" : "before");
}

struct PlacementName {
  std::string operator()(const ::testing::TestParamInfo<Guard>& placement) const {
    return placement.param == Guard::kAfter ? "GuardAfter" : "GuardBefore";
  }
};

INSTANTIATE_TEST_SUITE_P(Placement, GuardPage, ::testing::Values(Guard::kAfter, Guard::kBefore), PlacementName{});

}  // namespace
