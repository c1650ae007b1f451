# The floating-point rule of the model, stated once.
#
# Every product, quotient, sum and difference is one IEEE 754 binary64
# operation, rounded to nearest on its own, in the order the source writes it:
#   * no contraction of a multiply and an add into a fused multiply-add
#     (-ffp-contract=off), no value-changing optimisation (no -ffast-math, no
#     -Ofast, no -march=native);
#   * doubles in SSE2 registers on 32-bit x86, never the x87 unit, whose
#     80-bit registers round twice;
#   * no constant folding of sin, cos, asin, acos, atan or pow, and no merging
#     of sin and cos into sincos: the compiler's folding rounds differently from
#     the run-time functions, so optimised and unoptimised builds would differ;
#   * no errno: a call must not change its caller's errno, and the square root
#     of a negative number is NaN either way.
# Debug and Release, gcc and clang, every platform then write the same bits.
#
# Every target that computes model values links qel_fp_contract: the model
# headers and the math library through qel_model, the reference and the tests
# that compute expected values themselves.
add_library(qel_fp_contract INTERFACE)

set(_qel_no_folding -fno-builtin-sin -fno-builtin-cos -fno-builtin-asin -fno-builtin-acos
                    -fno-builtin-atan -fno-builtin-pow)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND MINGW)
  # mingw-w64 gcc (the Windows DLL): as gcc; its 32-bit target defaults to x87.
  target_compile_options(qel_fp_contract INTERFACE -ffp-contract=off -fno-fast-math -fno-math-errno
                         ${_qel_no_folding})
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    target_compile_options(qel_fp_contract INTERFACE -msse2 -mfpmath=sse)
  endif()
elseif(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # gcc on Linux, any architecture; gcc contracts across statements by default.
  target_compile_options(qel_fp_contract INTERFACE -ffp-contract=off -fno-fast-math -fno-math-errno
                         ${_qel_no_folding})
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86|x86_64|AMD64)$" AND CMAKE_SIZEOF_VOID_P EQUAL 4)
    target_compile_options(qel_fp_contract INTERFACE -msse2 -mfpmath=sse)
  endif()
elseif(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # clang and clang-based compilers (emscripten's em++ reports Clang); clang
  # contracts within a statement by default.  wasm32 has no x87 and no fused
  # multiply-add outside relaxed SIMD, which is never enabled.
  target_compile_options(qel_fp_contract INTERFACE -ffp-contract=off -fno-fast-math -fno-math-errno
                         ${_qel_no_folding})
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86)$" AND CMAKE_SIZEOF_VOID_P EQUAL 4)
    target_compile_options(qel_fp_contract INTERFACE -msse2 -mfpmath=sse)
  endif()
else()
  message(FATAL_ERROR "No floating-point contract for the ${CMAKE_CXX_COMPILER_ID} compiler: "
                      "add its flags to cmake/FpContract.cmake")
endif()
unset(_qel_no_folding)
