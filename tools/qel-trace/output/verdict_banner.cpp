/*
 * Turns the text of summary.json into the one HTML section that opens the report page.
 * VerdictBanner parses the text and picks one of two layouts: CheckBanner when there is a "check"
 * object, otherwise WarningsBanner, which returns nothing when there is nothing to tell. Both read
 * fields through Text, and WarningsBanner also through Flag; these turn a missing or wrongly typed
 * field into an empty string or false, so an odd summary gives a thinner banner instead of an
 * exception. Both layouts put kStyle inside their section, and its rules apply only through the id
 * "verdict" and the class set there.
 */
#include "output/verdict_banner.h"

#include <nlohmann/json.hpp>

#include <vector>

#include "base/text.h"

namespace qel::trace {

namespace {

using nlohmann::json;

// A key that is absent and one that holds a number or null give the same empty string. The type
// test has to come before get, which throws when the value is not a string.
std::string Text(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The banner's own style, scoped to it: green for PASS, red for FAIL, amber
// for a plain run's warnings; dark text on light ground (contrast above 7:1).
// Compact, one line a check, so that at 1400 x 900 the sweep below it is on
// the first screen too.
constexpr const char* kStyle =
    "<style>\n"
    "#verdict { max-width: 1272px; margin: 8px auto 0; padding: 6px 12px; border: 2px solid; "
    "border-radius: 6px; font-size: 13px; line-height: 1.3; }\n"
    "@media (max-width: 1320px) { #verdict { margin: 8px 24px 0; } }\n"
    "@media (max-width: 800px) { #verdict { margin: 8px 12px 0; padding: 6px 8px; } }\n"
    "#verdict.pass { background: #eaf6ec; border-color: #1f7a34; }\n"
    "#verdict.fail { background: #fdecea; border-color: #b3261e; }\n"
    "#verdict.warn { background: #fff4e0; border-color: #a35a00; }\n"
    "#verdict .verdict-line { margin: 0 0 3px; font-size: 15px; }\n"
    "#verdict .badge { display: inline-block; min-width: 4.2em; text-align: center; padding: 0 8px; "
    "margin-right: 10px; border-radius: 4px; color: #ffffff; font-weight: 700; letter-spacing: 0.04em; }\n"
    "#verdict.pass .badge { background: #1f7a34; } #verdict.fail .badge { background: #b3261e; }\n"
    "#verdict.warn .badge { background: #8a4b00; }\n"
    "#verdict ul { margin: 0; padding: 0; list-style: none; }\n"
    "#verdict .mark { display: inline-block; width: 3.4em; font-weight: 700; }\n"
    "#verdict li.pass .mark { color: #1f6b30; } #verdict li.fail .mark { color: #a3221b; }\n"
    "#verdict li.info .mark { color: #4a5360; font-weight: 600; }\n"
    "#verdict li.info + li.info .mark { width: auto; margin: 0 0.4em 0 1.2em; }\n"
    "#verdict li.info + li.info { display: inline; } #verdict li.info:has(+ li.info) { display: inline; }\n"
    "#verdict details { display: inline; } #verdict summary { display: inline; cursor: pointer; color: #1d4f91; "
    "text-decoration: underline; }\n"
    "#verdict details[open] { display: block; } #verdict details ul { margin: 2px 0 3px 3.4em; color: #3a3f46; "
    "overflow-wrap: anywhere; list-style: disc; padding-left: 1.2em; }\n"
    "#verdict .advice { margin: 3px 0 0; } #verdict .advice b { color: #8c1d17; }\n"
    "@media print { #verdict { break-inside: avoid; } }\n"
    "</style>\n";

std::string CheckBanner(const json& check) {
  const std::string verdict = Text(check, "verdict");
  // Only the exact text PASS gets the green style; an absent or unknown verdict falls to the red
  // one with FAIL.
  const bool pass = verdict == "PASS";
  std::string line = Text(check, "line");
  // The badge already shows the verdict, so the line loses that prefix. With the verdict FAIL and
  // the line "FAIL: two checks differ", 4 + 2 = 6 characters go and "two checks differ" stays; a
  // line that does not start this way is kept whole.
  if (line.rfind(verdict + ": ", 0) == 0) line.erase(0, verdict.size() + 2);
  std::string html = "<section id=\"verdict\" class=\"" + std::string(pass ? "pass" : "fail") +
                     "\" aria-label=\"Verdict of qel-trace --check\" data-verdict=\"" + HtmlEscaped(verdict) + "\">\n";
  html += kStyle;
  html += "<p class=\"verdict-line\"><span class=\"badge\">" + HtmlEscaped(verdict) + "</span>" + HtmlEscaped(line) +
          "</p>\n";
  html += "<ul class=\"checks\">\n";
  const auto checks = check.find("checks");
  if (checks != check.end() && checks->is_array())
    for (const json& c : *checks) {
      if (!c.is_object()) continue;
      const std::string outcome = Text(c, "outcome");
      // An outcome other than "pass" or "fail" is marked info, while the class of the list item
      // keeps the outcome as it was given.
      const char* mark = outcome == "pass" ? "pass" : outcome == "fail" ? "FAIL" : "info";
      html += "<li class=\"" + HtmlEscaped(outcome) + "\" data-check=\"" + HtmlEscaped(Text(c, "id")) +
              "\"><span class=\"mark\">" + mark + "</span><b>" + HtmlEscaped(Text(c, "title")) +
              "</b>: " + HtmlEscaped(Text(c, "result"));
      // What differs, one click away, so that the banner keeps one line a check.
      const auto details = c.find("details");
      // Collected before any markup is written, so that a check whose details are absent, empty or
      // hold no strings gets no expandable part.
      std::vector<std::string> lines;
      if (details != c.end() && details->is_array())
        for (const json& d : *details)
          if (d.is_string()) lines.push_back(d.get<std::string>());
      if (!lines.empty()) {
        html += " <details><summary>what differs</summary><ul>";
        for (const std::string& l : lines) html += "<li>" + HtmlEscaped(l) + "</li>";
        html += "</ul></details>";
      }
      html += "</li>\n";
    }
  html += "</ul>\n";
  const std::string advice = Text(check, "advice");
  if (!advice.empty()) html += "<p class=\"advice\"><b>What to do:</b> " + HtmlEscaped(advice) + "</p>\n";
  html += "</section>\n";
  return html;
}

// Only a JSON true counts: the number 1 or the string "true" gives false.
bool Flag(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// A plain run's banner: first that it did not finish, when the library ended
// it or a signal stopped it (what the reader must know before any chart: the
// angles shown are those finished), else how many warnings it has; then the
// first warnings.
std::string WarningsBanner(const json& summary) {
  // A named object that outlives the statement lets both branches below yield a reference, so the
  // warnings array is read in place and not copied.
  static const json kNone = json::array();
  const auto found = summary.find("warnings");
  const json& warnings = found != summary.end() && found->is_array() ? *found : kNone;
  std::size_t count = 0;
  // Adds 1 for each string. The list below skips the same non-string entries, so this total and
  // the "more" line agree.
  for (const json& w : warnings) count += w.is_string();
  // "ended_by_library" matters only together with "interrupted"; alone it changes nothing.
  const bool unfinished = Flag(summary, "interrupted"), by_library = unfinished && Flag(summary, "ended_by_library");
  if (count == 0 && !unfinished) return {};
  const std::string message = Text(summary, "message");
  std::string html;
  if (unfinished) {
    // The run's message is set into a sentence: ended by the library it opens the sentence,
    // otherwise it follows "this run was", so it must read on from there. Without a message the
    // second form gives "this run was interrupted."
    html = std::string("<section id=\"verdict\" class=\"") + (by_library ? "fail" : "warn") +
           "\" aria-label=\"This run did not finish\" data-verdict=\"" + (by_library ? "ENDED" : "INTERRUPTED") +
           "\">\n" + kStyle + "<p class=\"verdict-line\"><span class=\"badge\">" + (by_library ? "ENDED" : "STOPPED") +
           "</span>" +
           HtmlEscaped(by_library ? (message.empty() ? std::string("the scatter library ended this run") : message) +
                                        ". The charts and tables hold the angles finished before; for a verdict on the "
                                        "library, run qel-trace --check."
                                  : "this run was " + (message.empty() ? "interrupted" : message) +
                                        ". The charts and tables hold the angles finished before.") +
           "</p>\n<ul>\n";
  } else {
    html = "<section id=\"verdict\" class=\"warn\" aria-label=\"Warnings of this run\" data-verdict=\"WARNINGS\">\n";
    html += kStyle;
    html += "<p class=\"verdict-line\"><span class=\"badge\">" + std::to_string(count) +
            (count == 1 ? " warning" : " warnings") +
            "</span>this run saw what the documented model does not do, "
            "or could not do all it was asked. For a verdict on the library, run qel-trace --check.</p>\n<ul>\n";
  }
  // The first few in full; all of them are listed with the run below.
  // Each with its code, as summary.json's warning_codes gives it.
  constexpr std::size_t kShown = 5;
  // Codes and warnings are paired by position in their arrays, so the loop index must count
  // skipped entries too.
  const auto codes = summary.find("warning_codes");
  std::size_t shown = 0;
  for (std::size_t i = 0; i < warnings.size(); ++i) {
    const json& w = warnings[i];
    if (!w.is_string()) continue;
    // With 7 warnings, five are written, the sixth finds shown at 5 and ends the loop, and the
    // line after it says "and 2 more".
    if (shown++ == kShown) break;
    // A codes array that is missing, too short or holds a non-string here costs only the code; the
    // warning is still listed.
    const bool coded = codes != summary.end() && codes->is_array() && i < codes->size() && (*codes)[i].is_string();
    html += "<li>" +
            (coded ? "<code class=\"warning-code\">" + HtmlEscaped((*codes)[i].get<std::string>()) + "</code> " : "") +
            HtmlEscaped(w.get<std::string>()) + "</li>\n";
  }
  if (count > kShown) html += "<li>and " + std::to_string(count - kShown) + " more, listed under Run below</li>\n";
  html += "</ul>\n</section>\n";
  return html;
}

}  // namespace

std::string VerdictBanner(std::string_view summary_json) {
  // The last argument turns exceptions off: malformed text comes back as a discarded value, tested
  // next.
  const json summary = json::parse(summary_json.begin(), summary_json.end(), nullptr, false);
  if (summary.is_discarded() || !summary.is_object()) return {};
  const auto check = summary.find("check");
  // A null "check", which RunInfo holds for a run without --check, is no object and so leads to
  // the warnings. When the object is there, the summary's own warnings and "interrupted" flag are
  // not read.
  if (check != summary.end() && check->is_object()) return CheckBanner(*check);
  return WarningsBanner(summary);
}

}  // namespace qel::trace
