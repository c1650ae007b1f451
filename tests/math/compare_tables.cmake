# Runs the table generator and fails if its output differs from the committed
# file (src/math/cr_tables.inc or tests/math/golden_bits.inc).
execute_process(COMMAND ${GENERATOR} OUTPUT_FILE ${OUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "table generator failed: ${rc}")
endif()
file(READ ${OUT} fresh)
file(READ ${COMMITTED} committed)
if(NOT fresh STREQUAL committed)
  message(FATAL_ERROR "${COMMITTED} differs from the generator's output ${OUT}")
endif()
message(STATUS "${COMMITTED} matches the generator")
