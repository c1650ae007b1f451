// No allocation: this executable replaces malloc and its relatives, and the
// global operator new and delete, with versions that count while counting is
// switched on and otherwise forward to glibc's allocator.  The library,
// loaded by dlopen, binds its allocation calls (if it had any) to these, as
// it would bind to the host's.  Built only without sanitizers, which replace
// the allocator themselves.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "reliability_support.h"

// glibc's allocator under its own names.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* pointer);
}

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
std::atomic<long> releases{0};

void* Allocated(void* pointer) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  return pointer;
}

void Release(void* pointer) {
  if (counting.load(std::memory_order_relaxed) && pointer != nullptr) releases.fetch_add(1, std::memory_order_relaxed);
  __libc_free(pointer);
}

void* NewOrThrow(std::size_t size, std::size_t alignment = 0) {
  void* p = Allocated(alignment == 0 ? __libc_malloc(size == 0 ? 1 : size) : __libc_memalign(alignment, size));
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

extern "C" {
void* malloc(std::size_t size) { return Allocated(__libc_malloc(size)); }
void* calloc(std::size_t count, std::size_t size) { return Allocated(__libc_calloc(count, size)); }
void* realloc(void* pointer, std::size_t size) { return Allocated(__libc_realloc(pointer, size)); }
void* memalign(std::size_t alignment, std::size_t size) { return Allocated(__libc_memalign(alignment, size)); }
void* aligned_alloc(std::size_t alignment, std::size_t size) { return Allocated(__libc_memalign(alignment, size)); }
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  void* p = Allocated(__libc_memalign(alignment, size));
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}
void free(void* pointer) { Release(pointer); }
}

void* operator new(std::size_t size) { return NewOrThrow(size); }
void* operator new[](std::size_t size) { return NewOrThrow(size); }
void* operator new(std::size_t size, std::align_val_t a) { return NewOrThrow(size, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return NewOrThrow(size, static_cast<std::size_t>(a)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return Allocated(__libc_malloc(size ? size : 1));
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return Allocated(__libc_malloc(size ? size : 1));
}
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }
void operator delete(void* p, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { Release(p); }

namespace {

// Counts the allocations and releases made while `work` runs.
template <class Work>
std::pair<long, long> Counted(Work work) {
  allocations = 0;
  releases = 0;
  counting = true;
  work();
  counting = false;
  return {allocations.load(), releases.load()};
}

// The counter sees allocations made by C++ code and by another shared
// object; without this the zero below would prove nothing.
TEST(Allocation, CounterSeesAllocations) {
  const auto by_new = Counted([] { auto p = std::make_unique<std::vector<int>>(10); });
  EXPECT_EQ(by_new, std::make_pair(2L, 2L));
  char* copy = nullptr;
  const auto by_libc = Counted([&] { copy = strdup("a call from inside libc"); });
  EXPECT_EQ(by_libc.first, 1);
  std::free(copy);
}

TEST(Allocation, CallsAllocateNothing) {
  const auto& library = qel::reliability::Library();
  std::vector<qel::test::RecordSlots> records = qel::reliability::VariedRecords(20000, 20000);
  char label[19];
  const auto counted = Counted([&] {
    for (auto& r : records) library.Scatter(r.data());
    for (int number = -128; number < 128; ++number) {
      label[0] = static_cast<char>(number);
      library.ParamNames(label);
    }
  });
  EXPECT_EQ(counted.first, 0) << "allocations";
  EXPECT_EQ(counted.second, 0) << "releases";
  std::printf("[ alloc    ] %ld allocations, %ld releases in %zu scatter and 256 label calls\n", counted.first,
              counted.second, records.size());
}

}  // namespace
