# Fails if the disassembly of BINARY holds a fused multiply-add: one rounding
# for a product and a sum where the model rounds each on its own.
#   DISASSEMBLER  objdump for the target (binaryen's wasm-dis for wasm32,
#                 which names the relaxed SIMD instructions that wabt's
#                 wasm-objdump 1.0.32 cannot decode)
#   PROCESSOR     aarch64, x86_64 or wasm32
#   EXPECT        "none" (default) or "fused": the check of the check, on a
#                 probe built with contraction, passes only if it finds one
# aarch64: the scalar fmadd/fmsub/fnmadd/fnmsub and the vector fmla/fmls (and
# the SVE forms); x86-64: the FMA3/FMA4 vfmadd... family; wasm32: the relaxed
# SIMD f32x4/f64x2 madd/nmadd (relaxed_fma/fms in older toolchains).  A
# disassembler that fails fails the check too.
cmake_minimum_required(VERSION 3.25)
if(PROCESSOR STREQUAL "aarch64")
  set(pattern "[ \t](fmadd|fmsub|fnmadd|fnmsub|fmla|fmls|fnmla|fnmls|fmad|fmsb|fnmad|fnmsb)[ \t]")
  set(arguments -d --no-show-raw-insn)
elseif(PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i.86)$")
  set(pattern "[ \t]v?f(n)?m(add|sub|addsub|subadd)[0-9a-z]*(ps|pd|ss|sd)[ \t]")
  set(arguments -d --no-show-raw-insn)
elseif(PROCESSOR STREQUAL "wasm32")
  set(pattern "relaxed_n?madd|relaxed_n?fma|relaxed_fms|qfm[as]")
  set(arguments "")
else()
  message(FATAL_ERROR "check_no_fma: no fused multiply-add patterns for processor '${PROCESSOR}'")
endif()

execute_process(COMMAND ${DISASSEMBLER} ${arguments} ${BINARY}
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${DISASSEMBLER} failed on ${BINARY}: ${errors}")
endif()
string(LENGTH "${listing}" length)
if(length LESS 200)
  message(FATAL_ERROR "${DISASSEMBLER} listed no code for ${BINARY}:\n${listing}")
endif()

string(REPLACE "\n" ";" lines "${listing}")
set(found "")
foreach(line IN LISTS lines)
  if(line MATCHES "${pattern}")
    list(APPEND found "${line}")
  endif()
endforeach()
if(EXPECT STREQUAL "fused")
  if(NOT found)
    message(FATAL_ERROR "${BINARY}: the probe's fused multiply-add was not found; the patterns for ${PROCESSOR} "
                        "do not match this disassembler's listing:\n${listing}")
  endif()
  list(GET found 0 first)
  message(STATUS "${BINARY}: the probe's fused multiply-add is found: ${first}")
  return()
endif()
if(found)
  list(LENGTH found count)
  list(SUBLIST found 0 20 shown)
  list(JOIN shown "\n" shown)
  message(FATAL_ERROR "${BINARY}: ${count} fused multiply-add instructions, e.g.\n${shown}")
endif()
message(STATUS "${BINARY}: no fused multiply-add (${PROCESSOR})")
