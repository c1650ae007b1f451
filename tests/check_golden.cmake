# Fails unless the fixed record set, scattered by LIBRARY through DUMP, hashes
# to the SHA-256 in EXPECTED.  With the library's own correctly rounded
# elementary functions every result is fixed to the bit by the model alone, so
# the digest is the same on every platform and build, and changes only when the
# model's results change.  EMULATOR (optional) runs a cross-built DUMP; without
# LIBRARY, DUMP has the library compiled in and takes the output path alone.
execute_process(COMMAND ${EMULATOR} ${DUMP} ${LIBRARY} ${OUTPUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${DUMP} failed")
endif()
file(SHA256 ${OUTPUT} digest)
file(STRINGS ${EXPECTED} expected REGEX "^[0-9a-f]+")
string(REGEX MATCH "^[0-9a-f]+" expected "${expected}")
if(NOT digest STREQUAL expected)
  message(FATAL_ERROR "record set digest ${digest}\nexpected        ${expected}\n(see ${OUTPUT})")
endif()
message(STATUS "record set digest ${digest}")
