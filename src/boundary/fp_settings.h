// The floating-point settings a call computes in, whatever its caller's.
//
// The model is defined in IEEE 754's default settings: rounding to nearest,
// ties to even; subnormal operands and results kept (no flush-to-zero, no
// denormals-are-zero); every exception masked, so that an invalid operation,
// a division by zero or an overflow gives its NaN or infinity and runs on.
// These settings are a register of the calling thread, which the host owns
// and may have changed: renderers turn on flush-to-zero for speed, and a
// plug-in built with fast-math turns on flush-to-zero and
// denormals-are-zero for the whole thread when it is loaded.  In any other
// setting nearly every result of the model changes in its last bits, and
// with them the random draw's decisions.  So a call saves the thread's
// settings, sets the model's, computes, and loads the saved ones back, status
// flags included: the host finds its settings, and its sticky exception flags,
// exactly as it left them.
//
//   x86-64      the MXCSR, which holds the SSE rounding mode, FTZ, DAZ, the
//               exception masks and the status flags: saved with stmxcsr, the
//               model's 0x1f80 (round to nearest, all masked, flags clear)
//               loaded with ldmxcsr, the saved word loaded back.  The x87
//               control word is left alone: the library has no x87
//               instruction (doubles live in SSE registers on x86-64, and
//               the library's own elementary functions use no long double),
//               so the x87 precision and rounding control cannot reach a
//               result.
//   aarch64     the FPCR (rounding mode, FZ, FZ16, DN, AH, FIZ, NEP and the
//               trap enables), set to 0 for the call, and the FPSR, whose
//               cumulative flags the call's arithmetic raises, both written
//               back.
//   WebAssembly has no such state: its floating-point operations always
//               round to nearest, keep subnormals and never trap.  Nothing to
//               do.
//
// The switch is a compiler barrier.  Compilers assume the default settings
// and do not order floating-point arithmetic against a change of them (GCC
// ignores FENV_ACCESS): a load of the record or an operation on it could be
// scheduled before the set, a store after the restore.  So each switch is
// one volatile asm that clobbers memory and takes the record's address as an
// operand, the set as an output: every load of the record, and hence all of
// the model's arithmetic, depends on the set, and every store to the record
// comes before the restore.  tests/check_fp_switch.cmake proves it in the
// disassembly of the built library.  The functions are always inlined, so
// that the switch sits in the entry point itself in every build type.
#pragma once

#include <cstdint>

namespace qel {

#if defined(__x86_64__) || defined(_M_X64)

struct CallerFpSettings {
  std::uint32_t mxcsr;
};

// Round to nearest (RC 00), FTZ and DAZ off, the six exceptions masked
// (bits 7-12), no status flag.
inline constexpr std::uint32_t kModelMxcsr = 0x1f80;

// Saves the caller's settings and sets the model's; `record` is the address
// every later load of the record goes through.
[[gnu::always_inline]] inline CallerFpSettings EnterModelFpSettings(double*& record) {
  CallerFpSettings caller;
  asm volatile("stmxcsr %0\n\tldmxcsr %2" : "=m"(caller.mxcsr), "+r"(record) : "m"(kModelMxcsr) : "memory");
  return caller;
}

// Loads the caller's settings and status flags back, after every store to
// `record`.
[[gnu::always_inline]] inline void LeaveModelFpSettings(const CallerFpSettings& caller, double* record) {
  asm volatile("ldmxcsr %0" : : "m"(caller.mxcsr), "r"(record) : "memory");
}

#elif defined(__aarch64__)

struct CallerFpSettings {
  std::uint64_t fpcr;
  std::uint64_t fpsr;
};

[[gnu::always_inline]] inline CallerFpSettings EnterModelFpSettings(double*& record) {
  CallerFpSettings caller;
  asm volatile("mrs %0, fpcr\n\tmrs %1, fpsr\n\tmsr fpcr, xzr"
               : "=&r"(caller.fpcr), "=&r"(caller.fpsr), "+r"(record)
               :
               : "memory");
  return caller;
}

[[gnu::always_inline]] inline void LeaveModelFpSettings(const CallerFpSettings& caller, double* record) {
  asm volatile("msr fpsr, %0\n\tmsr fpcr, %1" : : "r"(caller.fpsr), "r"(caller.fpcr), "r"(record) : "memory");
}

#elif defined(__wasm__)

struct CallerFpSettings {};

inline CallerFpSettings EnterModelFpSettings(double*& /*record*/) { return {}; }
inline void LeaveModelFpSettings(const CallerFpSettings& /*caller*/, double* /*record*/) {}

#else
#  error "no floating-point switch for this processor: teach src/boundary/fp_settings.h its control register"
#endif

}  // namespace qel
