// Stack: a host may call from threads with small stacks.  The calls run on a
// stack of their own, memory painted with a byte pattern, entered with
// swapcontext; afterwards the lowest byte that no longer holds the pattern is
// the deepest the calls reached.  Two passes with complementary patterns rule
// out a write that happens to store the pattern byte itself.  (A thread
// created on that memory would do as well natively, but qemu-user runs a
// guest thread on a stack of its own choosing, not the one it is given.)
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <ucontext.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "reliability_support.h"

namespace {

using qel::reliability::Library;
using qel::test::RecordSlots;

constexpr std::size_t kCallStack = 64 * 1024;
// The most a call may use.  The generator state alone is 624 words (2.5 KiB).
constexpr std::size_t kStackLimit = 16 * 1024;

struct Work {
  std::vector<RecordSlots>* records;
  std::uintptr_t caller_sp = 0;  // the stack pointer where the calls start
};

// The work of the context on the painted stack (makecontext passes only ints).
Work* current_work = nullptr;

// The calls, with nothing of their own on the stack but a loop index: the
// records live in the caller's heap memory.
void ScatterAll() {
  Work* work = current_work;
  work->caller_sp = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  for (RecordSlots& r : *work->records) Library().Scatter(r.data());
  char label[19];
  for (int number = -128; number < 128; ++number) {
    label[0] = static_cast<char>(number);
    Library().ParamNames(label);
  }
}

// Bytes of stack below ScatterAll's frame that the calls touched.
std::size_t DeepestUse(std::vector<RecordSlots> records, unsigned char pattern) {
  void* memory = mmap(nullptr, kCallStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) throw std::runtime_error("mmap failed");
  auto* stack = static_cast<unsigned char*>(memory);
  std::memset(stack, pattern, kCallStack);

  Work work{&records};
  current_work = &work;
  ucontext_t caller;
  ucontext_t calls;
  if (getcontext(&calls) != 0) throw std::runtime_error("getcontext failed");
  calls.uc_stack.ss_sp = stack;
  calls.uc_stack.ss_size = kCallStack;
  calls.uc_link = &caller;  // back here when ScatterAll returns
  makecontext(&calls, ScatterAll, 0);
  if (swapcontext(&caller, &calls) != 0) throw std::runtime_error("swapcontext failed");
  current_work = nullptr;

  std::size_t lowest = 0;
  while (lowest < kCallStack && stack[lowest] == pattern) ++lowest;
  const std::uintptr_t deepest = reinterpret_cast<std::uintptr_t>(stack + lowest);
  munmap(memory, kCallStack);
  return work.caller_sp > deepest ? work.caller_sp - deepest : 0;
}

TEST(Stack, ACallUsesLittleStack) {
#if QEL_SANITIZED
  GTEST_SKIP() << "sanitizers pad every stack frame; the figure holds for uninstrumented builds";
#endif
  std::vector<RecordSlots> records = qel::reliability::VariedRecords(2000, 2000);
  Library().Scatter(records.back().data());  // binds the entry points before the painted thread runs
  const std::size_t used = std::max(DeepestUse(records, 0xa5), DeepestUse(records, 0x5a));
  std::printf("[ stack    ] %zu bytes of stack below the caller's frame over %zu scatter and 256 label calls\n", used,
              records.size());
  // The call holds the generator state on its stack, so the measurement must
  // see at least the part of it a call writes (403 of its 624 words).
  EXPECT_GT(used, 403 * sizeof(std::uint32_t));
  EXPECT_LT(used, kStackLimit);
}

}  // namespace
