// Floating-point settings a host may call the library in, set by the test
// hosts before each call (qel_record_dump, the Windows dll_host, the fuzzer),
// and the thread's whole floating-point state read back after it, so that a
// test can see that the results do not depend on the caller's settings and
// that the call gives them back, status flags included, bit for bit.
//
//   x86-64   the MXCSR (rounding, FTZ, DAZ, exception masks, status flags)
//            and the x87 control word, which the library must leave alone;
//   aarch64  the FPCR (rounding, FZ, DN, trap enables) and the FPSR (the
//            cumulative flags).  Few processors implement the trap enables
//            (qemu does not): there they read back as 0, and a setting holds
//            what the processor kept.
//
// Only basic integer operations and the registers' own instructions are used,
// so that setting and reading the state changes nothing else.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace qel::test {

// The thread's floating-point state: x86-64 {MXCSR, x87 control word},
// aarch64 {FPCR, FPSR}.
struct FpState {
  std::uint64_t control = 0;
  std::uint64_t other = 0;
  bool operator==(const FpState&) const = default;
};

#if defined(__x86_64__) || defined(_M_X64)

inline FpState ReadFpState() {
  std::uint32_t mxcsr;
  std::uint16_t x87;
  asm volatile("stmxcsr %0\n\tfnstcw %1" : "=m"(mxcsr), "=m"(x87) : : "memory");
  return {mxcsr, x87};
}

inline void WriteFpState(const FpState& state) {
  const auto mxcsr = static_cast<std::uint32_t>(state.control);
  const auto x87 = static_cast<std::uint16_t>(state.other);
  asm volatile("ldmxcsr %0\n\tfldcw %1" : : "m"(mxcsr), "m"(x87) : "memory");
}

// MXCSR bits.
inline constexpr std::uint64_t kFlags = 0x3f;        // IE DE ZE OE UE PE, the status flags
inline constexpr std::uint64_t kDaz = 0x40;          // denormals are zero
inline constexpr std::uint64_t kTrapMasks = 0x680;   // IM ZM OM: invalid, divide by zero, overflow
inline constexpr std::uint64_t kRoundUp = 0x4000;    // RC 10
inline constexpr std::uint64_t kRoundDown = 0x2000;  // RC 01
inline constexpr std::uint64_t kRoundZero = 0x6000;  // RC 11
inline constexpr std::uint64_t kFtz = 0x8000;        // flush to zero
inline constexpr std::uint64_t kFlushAll = kFtz | kDaz;
inline constexpr std::uint64_t kDefaultNaN = 0;  // x86 has no default-NaN mode

#elif defined(__aarch64__)

inline FpState ReadFpState() {
  std::uint64_t fpcr, fpsr;
  asm volatile("mrs %0, fpcr\n\tmrs %1, fpsr" : "=r"(fpcr), "=r"(fpsr) : : "memory");
  return {fpcr, fpsr};
}

inline void WriteFpState(const FpState& state) {
  asm volatile("msr fpcr, %0\n\tmsr fpsr, %1" : : "r"(state.control), "r"(state.other) : "memory");
}

// FPCR bits, and the FPSR flags in kFlags.
inline constexpr std::uint64_t kFlags = 0x9f;             // IOC DZC OFC UFC IXC IDC (FPSR)
inline constexpr std::uint64_t kTrapMasks = 0x700;        // IOE DZE OFE: set, the traps are enabled
inline constexpr std::uint64_t kRoundUp = 1ull << 22;     // RMode RP
inline constexpr std::uint64_t kRoundDown = 2ull << 22;   // RMode RM
inline constexpr std::uint64_t kRoundZero = 3ull << 22;   // RMode RZ
inline constexpr std::uint64_t kFlushAll = 1ull << 24;    // FZ: flushes operands and results
inline constexpr std::uint64_t kDefaultNaN = 1ull << 25;  // DN

#else
#  error "caller_settings.h: no floating-point state for this processor"
#endif

// A caller's setting: which rounding, flushing, traps and flags it runs in.
struct CallerSetting {
  const char* name;
  std::uint64_t rounding;  // 0 (to nearest), kRoundUp, kRoundDown or kRoundZero
  bool flush;              // FTZ + DAZ (x86-64), FZ (aarch64)
  bool traps;              // invalid, divide by zero and overflow unmasked (trap enabled)
  bool flags;              // every status flag already raised
  bool other;              // x86-64: the x87 control word at 24-bit precision, rounding up;
                           // aarch64: default-NaN mode
};

inline constexpr CallerSetting kCallerSettings[] = {
    {"default", 0, false, false, false, false},
    {"ftz_daz", 0, true, false, false, false},
    {"up", kRoundUp, false, false, false, false},
    {"down", kRoundDown, false, false, false, false},
    {"zero", kRoundZero, false, false, false, false},
    {"ftz_daz_up", kRoundUp, true, false, false, false},
    {"ftz_daz_down", kRoundDown, true, false, false, false},
    {"ftz_daz_zero", kRoundZero, true, false, false, false},
    {"traps", 0, false, true, false, false},
    {"flags", 0, false, false, true, false},
    {"all", kRoundZero, true, true, true, true},
};

inline std::optional<CallerSetting> FindCallerSetting(const std::string& name) {
  for (const CallerSetting& s : kCallerSettings)
    if (name == s.name) return s;
  return std::nullopt;
}

// The state `setting` asks for, on top of `base` (the thread's state with the
// default settings).
inline FpState StateFor(const CallerSetting& setting, const FpState& base) {
  FpState s = base;
#if defined(__x86_64__) || defined(_M_X64)
  s.control = (s.control & ~(kRoundZero | kFlushAll | kFlags)) | setting.rounding;
  if (setting.flush) s.control |= kFlushAll;
  if (setting.traps) s.control &= ~kTrapMasks;
  if (setting.flags) s.control |= kFlags;
  if (setting.other) s.other = (s.other & ~0x0f00u) | 0x0800u;  // PC 00 (24 bits), RC 10 (up)
#else
  s.control = (s.control & ~(kRoundZero | kFlushAll | kDefaultNaN | kTrapMasks)) | setting.rounding;
  if (setting.flush) s.control |= kFlushAll;
  if (setting.traps) s.control |= kTrapMasks;
  if (setting.other) s.control |= kDefaultNaN;
  s.other = setting.flags ? kFlags : 0;
#endif
  return s;
}

// Sets `setting` and returns the state the processor holds then (on aarch64
// without trap support, the trap enables read back as 0).
inline FpState ApplyCallerSetting(const CallerSetting& setting, const FpState& base) {
  WriteFpState(StateFor(setting, base));
  return ReadFpState();
}

}  // namespace qel::test
