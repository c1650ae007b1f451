// qel-trace --compare: two libraries on one scene, or one library on two
// scenes, in one report.
//
//   qel-trace --compare LIBRARY_A LIBRARY_B [scene options] [--out DIR]
//   qel-trace --compare-scene OPTION=VALUE [--library L] [scene options] [--out DIR]
//
// Each side is a plain run of its own (run.h) into DIR/a and DIR/b, with
// rays.csv; then DIR/summary.json (side A's, with a "compare" object) and
// DIR/report.html show both: for two libraries the rays whose outgoing
// direction or facet decision differ in any bit, counted per angle; for both
// kinds the facet's transmitted counts of the two sides at each angle,
// judged as the check judges a library against the model: an exact two-sided
// test at each angle (Fisher's, of the two counts), Holm's step-down at the
// check's family error rate.  Exit status: 0 once both sides are traced and
// compared, whatever the result (which summary.json's "compare", the report's
// first lines and the console's last say); else that of the side's run that
// failed, or 2 for a command line it cannot take.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qel::trace {

// Whether the command line asks for a comparison.
bool WantsCompare(int argc, char** argv);

// The comparison, from main(); returns its exit status.
int Compare(int argc, char** argv);

// Fisher's exact two-sided p-value of k_a transmitted of n_a against k_b of
// n_b: the probability, with the margins fixed, of a table no more likely
// than the one observed.
double FisherTwoSidedP(std::uint64_t k_a, std::uint64_t n_a, std::uint64_t k_b, std::uint64_t n_b);

}  // namespace qel::trace
