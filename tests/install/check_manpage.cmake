# qel-trace's manual page against the tool's own --help: every option that
# --help lists is an option of the page, in bold; the defaults that --help
# gives for the machine it runs on (the build tree's library, the number of
# cores) are not in the page, which is read on other machines; and man
# renders the page without a warning from groff.
#   cmake -DTOOL=<qel-trace> -DPAGE=<qel-trace.1> -DBUILD=<build tree> -DMAN=<man> -P check_manpage.cmake
execute_process(COMMAND ${TOOL} --help OUTPUT_VARIABLE help RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${TOOL} --help failed (${rc})")
endif()
file(READ ${PAGE} page)

# Option lines of --help: "  -t,--theta THETA=...", "  --csv   ...".
string(REGEX MATCHALL "\n  (-[A-Za-z0-9],)?--[A-Za-z0-9][A-Za-z0-9-]*" lines "${help}")
list(LENGTH lines count)
if(count LESS 10)
  message(FATAL_ERROR "found only ${count} options in ${TOOL} --help:\n${help}")
endif()
set(missing "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^\n  " "" option "${line}")
  # In roff, as help2man and gen-manpage.sh set it: "\fB\-t\fR, \fB\-\-theta\fR".
  string(REPLACE "-" "\\-" roff "${option}")
  string(REGEX REPLACE "^(\\\\-[A-Za-z0-9]),(.*)$" "\\1\\\\fR, \\\\fB\\2" roff "${roff}")
  string(FIND "${page}" "\n\\fB${roff}\\fR" at)
  if(at EQUAL -1)
    list(APPEND missing "${option}")
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "${PAGE} lacks options of ${TOOL} --help: ${missing}")
endif()

# The build tree, as roff writes a path, and the thread count.
string(REPLACE "-" "\\-" build_roff "${BUILD}")
foreach(local IN ITEMS "${BUILD}" "${build_roff}")
  string(FIND "${page}" "${local}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "${PAGE} names the build tree ${BUILD}")
  endif()
endforeach()
if(page MATCHES "threads\\\\fR N=[0-9]")
  message(FATAL_ERROR "${PAGE} gives this machine's number of cores as the default of --threads")
endif()

# man as lintian runs it: groff's warnings go to the standard error.
set(ENV{LC_ALL} C.UTF-8)
set(ENV{MANWIDTH} 80)
execute_process(COMMAND ${MAN} --warnings -E UTF-8 -l -Tutf8 -Z ${PAGE}
                OUTPUT_QUIET ERROR_VARIABLE warnings RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "man warns of ${PAGE} (${rc}):\n${warnings}")
endif()
message(STATUS "${PAGE}: the ${count} options of --help, rendered without warnings")
