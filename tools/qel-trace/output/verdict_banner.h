// The banner at the top of report.html: the verdict of qel-trace --check with
// each check and what to do on FAIL, or a plain run's warnings.  One
// self-contained block of the page, its style included, written as HTML so
// that it reads the same with scripts off.
#pragma once

#include <string>
#include <string_view>

namespace qel::trace {

// The banner for the run whose summary.json text is `summary_json`: from its
// "check" object when it has one; else, for a run that did not finish
// ("interrupted", and "ended_by_library" when the library ended it), that
// first with its "message", then its "warnings"; else from its "warnings";
// empty when there is none of these (or the text is no JSON object).  Every
// string from the summary is escaped.
std::string VerdictBanner(std::string_view summary_json);

}  // namespace qel::trace
