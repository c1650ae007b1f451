/*
 * On 64-bit Windows the call is bracketed by SetLastError and GetLastError, and the registers the
 * thunk stored are compared word by word with the pattern it loaded; differences become one
 * sentence for the caller. The pattern array, the Registers struct, the thunk's byte offsets and
 * the name table all follow one register order, so a change to one needs the same change in the
 * others. On other targets the function is a plain call.
 */
#include "worker/callee_saved.h"

#include <cstdint>
#include <cstring>

#if defined(_WIN32) && defined(__x86_64__)
#  ifndef NOMINMAX
#    define NOMINMAX
#  endif
#  include <windows.h>
#endif

namespace qel::trace::worker {

#if defined(_WIN32) && defined(__x86_64__)

// What the registers hold after the call: rbx, rbp, rdi, rsi, r12-r15, then
// xmm6-xmm15 (two words each).
struct Registers {
  // The thunk writes here by fixed byte offsets: these eight words fill 0x00 to 0x3f, so xmm6
  // starts at 0x40 and xmm15 at 0xd0. Reordering or resizing a field would misplace the stores.
  std::uint64_t general[8];
  std::uint64_t xmm[10][2];
};

// The pattern loaded before the call: a distinct word per register.
constexpr std::uint64_t Pattern(int i) { return 0x5afe5afe00000000ull + 0x0101u * static_cast<unsigned>(i + 1); }

extern "C" {
// Declared extern first because a const array at namespace scope otherwise has internal linkage,
// and the thunk refers to it by its symbol name.
extern const std::uint64_t qel_callee_saved_pattern[28];
// Words 0 to 7 go to the general registers and each later pair to one xmm register: xmm6 gets
// words 8 and 9, xmm15 words 26 and 27. The first word is 0x5afe5afe00000101.
const std::uint64_t qel_callee_saved_pattern[28] = {
    Pattern(0),  Pattern(1),  Pattern(2),  Pattern(3),  Pattern(4),  Pattern(5),  Pattern(6),
    Pattern(7),  Pattern(8),  Pattern(9),  Pattern(10), Pattern(11), Pattern(12), Pattern(13),
    Pattern(14), Pattern(15), Pattern(16), Pattern(17), Pattern(18), Pattern(19), Pattern(20),
    Pattern(21), Pattern(22), Pattern(23), Pattern(24), Pattern(25), Pattern(26), Pattern(27)};
// The status comes back as fn left it in eax, since after the call the thunk uses only r10 as
// scratch. `after` must have room for all 28 words.
int qel_call_keeping_registers(int (*fn)(double*), double* record, Registers* after);
}

// rcx: fn, rdx: record, r8: after.  The frame: the eight general registers
// pushed, xmm6-xmm15 saved at 0x20..0xbf, `after` at 0xc0, 32 bytes of home
// space for the callee at the bottom; rsp is 16-byte aligned at the call.
// The unwind directives let a C++ exception pass through the thunk.
__asm__(
    ".text\n"
    ".globl qel_call_keeping_registers\n"
    ".def qel_call_keeping_registers; .scl 2; .type 32; .endef\n"
    ".seh_proc qel_call_keeping_registers\n"
    "qel_call_keeping_registers:\n"
    "  pushq %rbp\n  .seh_pushreg %rbp\n"
    "  pushq %rbx\n  .seh_pushreg %rbx\n"
    "  pushq %rdi\n  .seh_pushreg %rdi\n"
    "  pushq %rsi\n  .seh_pushreg %rsi\n"
    "  pushq %r12\n  .seh_pushreg %r12\n"
    "  pushq %r13\n  .seh_pushreg %r13\n"
    "  pushq %r14\n  .seh_pushreg %r14\n"
    "  pushq %r15\n  .seh_pushreg %r15\n"
    "  subq $0xd8, %rsp\n  .seh_stackalloc 0xd8\n"
    "  movdqu %xmm6, 0x20(%rsp)\n  .seh_savexmm %xmm6, 0x20\n"
    "  movdqu %xmm7, 0x30(%rsp)\n  .seh_savexmm %xmm7, 0x30\n"
    "  movdqu %xmm8, 0x40(%rsp)\n  .seh_savexmm %xmm8, 0x40\n"
    "  movdqu %xmm9, 0x50(%rsp)\n  .seh_savexmm %xmm9, 0x50\n"
    "  movdqu %xmm10, 0x60(%rsp)\n  .seh_savexmm %xmm10, 0x60\n"
    "  movdqu %xmm11, 0x70(%rsp)\n  .seh_savexmm %xmm11, 0x70\n"
    "  movdqu %xmm12, 0x80(%rsp)\n  .seh_savexmm %xmm12, 0x80\n"
    "  movdqu %xmm13, 0x90(%rsp)\n  .seh_savexmm %xmm13, 0x90\n"
    "  movdqu %xmm14, 0xa0(%rsp)\n  .seh_savexmm %xmm14, 0xa0\n"
    "  movdqu %xmm15, 0xb0(%rsp)\n  .seh_savexmm %xmm15, 0xb0\n"
    "  .seh_endprologue\n"
    "  movq %r8, 0xc0(%rsp)\n"
    "  movq %rcx, %rax\n"
    "  movq %rdx, %rcx\n"
    "  leaq qel_callee_saved_pattern(%rip), %r10\n"
    "  movq 0x00(%r10), %rbx\n"
    "  movq 0x08(%r10), %rbp\n"
    "  movq 0x10(%r10), %rdi\n"
    "  movq 0x18(%r10), %rsi\n"
    "  movq 0x20(%r10), %r12\n"
    "  movq 0x28(%r10), %r13\n"
    "  movq 0x30(%r10), %r14\n"
    "  movq 0x38(%r10), %r15\n"
    "  movdqu 0x40(%r10), %xmm6\n"
    "  movdqu 0x50(%r10), %xmm7\n"
    "  movdqu 0x60(%r10), %xmm8\n"
    "  movdqu 0x70(%r10), %xmm9\n"
    "  movdqu 0x80(%r10), %xmm10\n"
    "  movdqu 0x90(%r10), %xmm11\n"
    "  movdqu 0xa0(%r10), %xmm12\n"
    "  movdqu 0xb0(%r10), %xmm13\n"
    "  movdqu 0xc0(%r10), %xmm14\n"
    "  movdqu 0xd0(%r10), %xmm15\n"
    "  callq *%rax\n"
    "  movq 0xc0(%rsp), %r10\n"
    "  movq %rbx, 0x00(%r10)\n"
    "  movq %rbp, 0x08(%r10)\n"
    "  movq %rdi, 0x10(%r10)\n"
    "  movq %rsi, 0x18(%r10)\n"
    "  movq %r12, 0x20(%r10)\n"
    "  movq %r13, 0x28(%r10)\n"
    "  movq %r14, 0x30(%r10)\n"
    "  movq %r15, 0x38(%r10)\n"
    "  movdqu %xmm6, 0x40(%r10)\n"
    "  movdqu %xmm7, 0x50(%r10)\n"
    "  movdqu %xmm8, 0x60(%r10)\n"
    "  movdqu %xmm9, 0x70(%r10)\n"
    "  movdqu %xmm10, 0x80(%r10)\n"
    "  movdqu %xmm11, 0x90(%r10)\n"
    "  movdqu %xmm12, 0xa0(%r10)\n"
    "  movdqu %xmm13, 0xb0(%r10)\n"
    "  movdqu %xmm14, 0xc0(%r10)\n"
    "  movdqu %xmm15, 0xd0(%r10)\n"
    "  movdqu 0x20(%rsp), %xmm6\n"
    "  movdqu 0x30(%rsp), %xmm7\n"
    "  movdqu 0x40(%rsp), %xmm8\n"
    "  movdqu 0x50(%rsp), %xmm9\n"
    "  movdqu 0x60(%rsp), %xmm10\n"
    "  movdqu 0x70(%rsp), %xmm11\n"
    "  movdqu 0x80(%rsp), %xmm12\n"
    "  movdqu 0x90(%rsp), %xmm13\n"
    "  movdqu 0xa0(%rsp), %xmm14\n"
    "  movdqu 0xb0(%rsp), %xmm15\n"
    "  addq $0xd8, %rsp\n"
    "  popq %r15\n"
    "  popq %r14\n"
    "  popq %r13\n"
    "  popq %r12\n"
    "  popq %rsi\n"
    "  popq %rdi\n"
    "  popq %rbx\n"
    "  popq %rbp\n"
    "  retq\n"
    ".seh_endproc\n");

namespace {

// Indexed like the pattern's registers: 0 to 7 general, 8 to 17 for xmm6 to xmm15.
const char* const kNames[18] = {"rbx",  "rbp",  "rdi",  "rsi",   "r12",   "r13",   "r14",   "r15",   "xmm6",
                                "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15"};

}  // namespace

// Returns fn's status whatever the comparison finds. If fn throws, nothing is compared and
// `changed` stays as it was.
int CallKeepingRegisters(int (*fn)(double*), double* record, std::string& changed) {
  constexpr DWORD kLastError = 0x5EED;
  Registers after{};
  SetLastError(kLastError);
  const int status = qel_call_keeping_registers(fn, record, &after);
  // Read straight after the thunk, before the string work below can make a system call that sets
  // its own last error.
  const DWORD last_error = GetLastError();
  // The call has been made by now; only the comparison is skipped, so a string reused over many
  // calls keeps its first finding.
  if (!changed.empty()) return status;
  std::string names;
  int count = 0;
  // Counts the names as it joins them, so the first gets no comma: rbx and xmm6 give "rbx, xmm6".
  auto add = [&](const std::string& name) { names += (count++ == 0 ? "" : ", ") + name; };
  for (int i = 0; i < 8; ++i)
    if (after.general[i] != qel_callee_saved_pattern[i]) add(kNames[i]);
  // Both halves count, because the convention keeps all 128 bits of these registers. For i = 0 the
  // words are 8 and 9 and the name is entry 8, xmm6.
  for (int i = 0; i < 10; ++i)
    if (after.xmm[i][0] != qel_callee_saved_pattern[8 + 2 * i] ||
        after.xmm[i][1] != qel_callee_saved_pattern[9 + 2 * i])
      add(kNames[8 + i]);
  if (count != 0)
    changed = "a call of UserScatterDefinition changed " + names +
              ", which the Windows x64 calling convention says a callee must keep";
  // Continues the register sentence with ", and" if there is one, otherwise starts its own. Both
  // values print in decimal, so 0x5EED shows as 24301.
  if (last_error != kLastError)
    changed += std::string(changed.empty() ? "a call of UserScatterDefinition" : ", and") +
               " changed the thread's last-error value (GetLastError " + std::to_string(kLastError) + " became " +
               std::to_string(last_error) + ")";
  return status;
}

#else

// The string is left unnamed because it is never written here: an empty one stays empty.
int CallKeepingRegisters(int (*fn)(double*), double* record, std::string&) { return fn(record); }

#endif

}  // namespace qel::trace::worker
