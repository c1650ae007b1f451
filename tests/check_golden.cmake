# Fails unless the fixed record set, scattered by LIBRARY through DUMP, hashes
# to the SHA-256 in EXPECTED.  With the library's own correctly rounded
# elementary functions every result is fixed to the bit by the model alone, so
# the digest is the same on every platform and build, and changes only when the
# model's results change.  EMULATOR (optional) runs a cross-built DUMP; without
# LIBRARY, DUMP has the library compiled in and takes the output path alone.
# CALLER (optional) names the floating-point setting DUMP calls the library in
# (tests/fp_settings/caller_settings.h): the digest must be the same.
if(CALLER)
  set(CALLER_NOTE " (called in the floating-point setting ${CALLER})")
endif()
execute_process(COMMAND ${EMULATOR} ${DUMP} ${LIBRARY} ${OUTPUT} ${CALLER} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${DUMP} failed${CALLER_NOTE}")
endif()
file(SHA256 ${OUTPUT} digest)
file(STRINGS ${EXPECTED} expected REGEX "^[0-9a-f]+")
string(REGEX MATCH "^[0-9a-f]+" expected "${expected}")
if(NOT digest STREQUAL expected)
  message(FATAL_ERROR "record set digest ${digest}\nexpected        ${expected}\n(see ${OUTPUT})")
endif()
message(STATUS "record set digest ${digest}${CALLER_NOTE}")
# A dump in a caller's setting matched the default one: it is not kept.
if(CALLER)
  file(REMOVE ${OUTPUT})
endif()
