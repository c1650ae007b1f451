// WebAssembly's only fused multiply-add, the relaxed SIMD madd, on purpose:
// the disassembly check of the module is shown to find it here.  Built with
// -msimd128 -mrelaxed-simd, which the module never is.
typedef double F64x2 __attribute__((vector_size(16)));

extern "C" F64x2 QelRelaxedFmaProbe(F64x2 a, F64x2 b, F64x2 c) {
#if __has_builtin(__builtin_wasm_relaxed_madd_f64x2)
  return __builtin_wasm_relaxed_madd_f64x2(a, b, c);
#else
  return __builtin_wasm_fma_f64x2(a, b, c);  // the name before LLVM 15
#endif
}
