# qel-trace --compare as a user runs it (cmake -P): the release against
# itself (the same bits, exit 0), against a library one ulp off in every 13th
# call (about 1 in 13 rays differ in bits, the statistics the same), and the
# release on two scenes (--compare-scene --orientation 90: no bits compared,
# the transmitted fraction different at some angles); each writes one
# summary.json and report.html holding both sides.
#   -DTRACE=qel-trace -DRELEASE=lib -DULP=lib -DWORK=dir [-DEMULATOR=...]
function(compare name)
  file(REMOVE_RECURSE ${WORK}/${name})
  execute_process(COMMAND ${EMULATOR} ${TRACE} ${ARGN} --theta 0:80:20 --rays 13000 --map-angle 20 --out ${WORK}/${name}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${name}: exit status ${status}\n${out}\n${err}")
  endif()
  foreach(file summary.json report.html a/summary.json b/summary.json)
    if(NOT EXISTS ${WORK}/${name}/${file})
      message(FATAL_ERROR "${name}: no ${file}")
    endif()
  endforeach()
  file(READ ${WORK}/${name}/summary.json json)
  set(json "${json}" PARENT_SCOPE)
  set(out "${out}" PARENT_SCOPE)
endfunction()

function(expect name what value expected)
  if(NOT "${value}" STREQUAL "${expected}")
    message(FATAL_ERROR "${name}: ${what} is '${value}', expected '${expected}'")
  endif()
endfunction()

compare(itself --compare ${RELEASE} ${RELEASE})
string(JSON differing GET "${json}" compare bits rays_differing)
string(JSON compared GET "${json}" compare bits rays_compared)
string(JSON angles GET "${json}" compare statistics angles_differing)
expect(itself "rays differing" ${differing} 0)
expect(itself "rays compared" ${compared} 65000)
expect(itself "angles differing" ${angles} 0)
if(NOT out MATCHES "compare: the same bits")
  message(FATAL_ERROR "itself: the console says\n${out}")
endif()

compare(ulp --compare ${RELEASE} ${ULP})
string(JSON differing GET "${json}" compare bits rays_differing)
string(JSON angles GET "${json}" compare statistics angles_differing)
string(JSON b_label GET "${json}" compare b library label)
expect(ulp "angles differing" ${angles} 0)
expect(ulp "B's label" "${b_label}" "Orientation of QEL")
# Seeds 0 ... 12999 at each of 5 angles: 1000 multiples of 13 each.
expect(ulp "rays differing" ${differing} 5000)

compare(scenes --compare-scene orientation=90)
string(JSON bits TYPE "${json}" compare bits)
string(JSON angles GET "${json}" compare statistics angles_differing)
string(JSON option GET "${json}" compare change option)
string(JSON b_orientation GET "${json}" compare b scene orientation_deg)
expect(scenes "bits" ${bits} NULL)
expect(scenes "the change" "${option}" "--orientation")
expect(scenes "B's orientation" "${b_orientation}" 90.0)
if(angles EQUAL 0)
  message(FATAL_ERROR "scenes: orientation 0 and 90 judged the same at every angle")
endif()

# A misuse is refused with the usage, exit status 2.
execute_process(COMMAND ${EMULATOR} ${TRACE} --compare ${RELEASE} RESULT_VARIABLE status ERROR_VARIABLE err)
expect(usage "exit status" ${status} 2)
file(REMOVE_RECURSE ${WORK})
