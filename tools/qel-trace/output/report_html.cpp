#include "output/report_html.h"

#include <cstdint>

#include "output/report/report_assets.h"
#include "output/verdict_banner.h"

namespace qel::trace {

namespace {

// The length of the well-formed UTF-8 sequence at the start of `s` (RFC 3629:
// shortest form, no surrogates, at most U+10FFFF), or 0 when there is none.
std::size_t Utf8SequenceLength(std::string_view s) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const auto continuation = [&](std::size_t i) { return i < s.size() && (byte(i) & 0xC0) == 0x80; };
  const std::uint8_t b0 = byte(0);
  if (b0 < 0x80) return 1;
  if (b0 >= 0xC2 && b0 <= 0xDF) return continuation(1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!continuation(1) || !continuation(2)) return 0;
    const std::uint8_t b1 = byte(1);
    if (b0 == 0xE0 && b1 < 0xA0) return 0;   // overlong
    if (b0 == 0xED && b1 >= 0xA0) return 0;  // a surrogate
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!continuation(1) || !continuation(2) || !continuation(3)) return 0;
    const std::uint8_t b1 = byte(1);
    if (b0 == 0xF0 && b1 < 0x90) return 0;   // overlong
    if (b0 == 0xF4 && b1 >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

// Unpacks the chart library and runs it, the chart module and the page
// script, in this order.  A browser without DecompressionStream (older than
// Chrome 80, Firefox 113, Safari 16.4) gets a sentence instead of charts.
constexpr std::string_view kLoaderJs =
    "(function () {\n"
    "  'use strict';\n"
    "  function run(code) {\n"
    "    var script = document.createElement('script');\n"
    "    script.textContent = code;\n"
    "    document.body.appendChild(script);\n"
    "  }\n"
    "  function text(id) { return document.getElementById(id).textContent; }\n"
    "  function fail(why) {\n"
    "    var p = document.createElement('p');\n"
    "    p.className = 'alert';\n"
    "    p.textContent = 'This browser cannot draw the report (' + why + '). The same figures are in summary.json '\n"
    "      + 'beside it; a current Chrome, Edge, Firefox or Safari shows them here.';\n"
    "    document.getElementById('report').appendChild(p);\n"
    "  }\n"
    "  if (typeof DecompressionStream !== 'function') { fail('it has no DecompressionStream'); return; }\n"
    "  var packed = atob(text('qel-echarts-gzip-base64'));\n"
    "  var bytes = new Uint8Array(packed.length);\n"
    "  for (var i = 0; i < packed.length; ++i) bytes[i] = packed.charCodeAt(i);\n"
    "  new Response(new Blob([bytes]).stream().pipeThrough(new DecompressionStream('gzip'))).text()\n"
    "    .then(function (code) {\n"
    "      run(code);\n"
    "      run(text('qel-charts-js'));\n"
    "      run(text('qel-report-js'));\n"
    "    }, function (e) { fail(String(e && e.message || e)); });\n"
    "})();\n";

void Append(std::string& out, const report_assets::Asset& asset) {
  for (std::size_t i = 0; i < asset.count; ++i) out += asset.parts[i];
}

}  // namespace

std::string ScriptSafeJson(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  bool in_string = false, escaped = false;
  while (!json.empty()) {
    const std::size_t n = Utf8SequenceLength(json);
    if (n == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD for one stray byte
      json.remove_prefix(1);
      escaped = false;
      continue;
    }
    const std::string_view c = json.substr(0, n);
    json.remove_prefix(n);
    // Where a string starts and ends: a quote not escaped by a backslash.
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == "\\")
        escaped = true;
      else if (c == "\"")
        in_string = false;
    } else if (c == "\"") {
      in_string = true;
    } else if (c == " " || c == "\n" || c == "\r" || c == "\t") {
      continue;  // layout between tokens
    }
    if (c == "<")
      out += "\\u003c";
    else if (c == ">")
      out += "\\u003e";
    else if (c == "&")
      out += "\\u0026";
    else if (c == "\xE2\x80\xA8")
      out += "\\u2028";
    else if (c == "\xE2\x80\xA9")
      out += "\\u2029";
    else
      out += c;
  }
  return out;
}

std::string RenderReport(std::string_view summary_json) {
  using namespace report_assets;
  std::string page;
  page.reserve(EchartsGzipBase64.size + Licences.size + QelChartsJs.size + ReportJs.size + ReportCss.size +
               summary_json.size() + 4096);
  // The policy forbids every fetch, so that nothing in the page (nor anything
  // a summary could smuggle into it) reaches the network; the inline scripts
  // and styles are the page itself.
  page +=
      "<!DOCTYPE html>\n"
      "<html lang=\"en\">\n"
      "<head>\n"
      "<meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src 'unsafe-inline'; "
      "style-src 'unsafe-inline'; img-src data: blob:\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<meta name=\"generator\" content=\"qel-trace\">\n"
      "<title>qel-trace report</title>\n"
      "<!-- The charts are drawn by Apache ECharts, inside this page.\n";
  Append(page, Licences);
  page +=
      "\n-->\n"
      "<style>\n";
  Append(page, ReportCss);
  page +=
      "</style>\n"
      "</head>\n"
      "<body>\n"
      "<noscript><p>This report draws its tables and charts with JavaScript, which this browser has turned off. "
      "The same figures are in summary.json beside it.</p></noscript>\n";
  // The verdict (or a plain run's warnings) first, a block of its own.
  page += VerdictBanner(summary_json);
  page +=
      "<main id=\"report\"></main>\n"
      "<script type=\"application/json\" id=\"qel-summary\">";
  page += ScriptSafeJson(summary_json);
  page += "</script>\n";
  // The chart library is carried gzipped (a third of its size) and the page's
  // own scripts as text: the loader unpacks the library and then runs the
  // three in order, each as an inline script element of its own (which the
  // policy's 'unsafe-inline' allows; the page needs no eval).
  page += "<script type=\"application/gzip\" id=\"qel-echarts-gzip-base64\">";
  Append(page, EchartsGzipBase64);
  page += "</script>\n<script type=\"text/plain\" id=\"qel-charts-js\">\n";
  Append(page, QelChartsJs);
  page += "\n</script>\n<script type=\"text/plain\" id=\"qel-report-js\">\n";
  Append(page, ReportJs);
  page += "\n</script>\n<script>\n";
  page += kLoaderJs;
  page += "</script>\n</body>\n</html>\n";
  return page;
}

}  // namespace qel::trace
