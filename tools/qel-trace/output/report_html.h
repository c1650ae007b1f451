// report.html: one self-contained page that shows a run's summary.json, with
// the charts drawn in the reader's browser.  It works offline from a file and
// asks for nothing over the network: the chart library, the page script and
// the data are all inside it.
#pragma once

#include <string>
#include <string_view>

namespace qel::trace {

// The JSON text `json` made safe as the content of a
// <script type="application/json"> element, without the layout between its
// tokens (a pretty-printed map is mostly indentation): '<', '>' and '&' are written as
// \u003c, \u003e and \u0026, U+2028 and U+2029 as \u2028 and \u2029, and bytes
// that are not UTF-8 become U+FFFD.  Those characters occur in JSON text only
// inside strings, where the escapes mean the same, so the result parses to
// the same document; and no string in it can close the element or start
// markup, whatever a library's label or a path holds.
std::string ScriptSafeJson(std::string_view json);

// The whole page for the run whose summary.json text is `summary_json`.
std::string RenderReport(std::string_view summary_json);

}  // namespace qel::trace
