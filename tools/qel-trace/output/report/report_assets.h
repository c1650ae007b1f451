// The files report.html is made of, compiled into the tool by
// report/embed.mjs at build time, so that the tool needs no file beside it.
#pragma once

#include <cstddef>
#include <string_view>

namespace qel::trace::report_assets {

// A text in `count` consecutive parts of `size` bytes in all.
struct Asset {
  const std::string_view* parts;
  std::size_t count;
  std::size_t size;
};

extern const Asset EchartsGzipBase64;  // ECharts, the parts the charts use, gzipped, in base64; Apache-2.0
extern const Asset Licences;           // the licences of ECharts and what its bundle holds
extern const Asset QelChartsJs;        // web/charts/qel-charts.js
extern const Asset ReportJs;           // report/report.js, the page script
extern const Asset ReportCss;          // report/report.css

}  // namespace qel::trace::report_assets
