// report.html as the tool writes it: the summary it embeds cannot end its
// script element or start markup, parses back to the same document, and the
// page holds exactly its own four scripts.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "output/report_html.h"
#include "output/verdict_banner.h"

namespace {

using qel::trace::RenderReport;
using qel::trace::ScriptSafeJson;

std::size_t Count(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

struct EscapeCase {
  const char* what;
  std::string in;
  std::string out;
};

TEST(ScriptSafeJson, EscapesMarkupAndLineSeparatorsRepairsUtf8AndDropsLayout) {
  const EscapeCase cases[] = {
      {"a closing tag", R"j({"label":"</script><script>alert(1)"})j",
       R"j({"label":"\u003c/script\u003e\u003cscript\u003ealert(1)"})j"},
      {"a comment opener", R"j(["<!--"])j", R"j(["\u003c!--"])j"},
      {"an entity", R"j(["&lt;"])j", R"j(["\u0026lt;"])j"},
      {"U+2028 and U+2029",
       "[\"a\xE2\x80\xA8"
       "b\xE2\x80\xA9"
       "c\"]",
       R"j(["a\u2028b\u2029c"])j"},
      {"other UTF-8 as it is", "[\"\xCE\xB8 \xC3\xA9 \xE2\x80\xA7 \xF0\x9F\x94\xAD\"]",
       "[\"\xCE\xB8 \xC3\xA9 \xE2\x80\xA7 \xF0\x9F\x94\xAD\"]"},
      {"a stray byte",
       "[\"a\xFF"
       "b\"]",
       "[\"a\xEF\xBF\xBD"
       "b\"]"},
      {"an overlong slash", "[\"\xC0\xAF\"]", "[\"\xEF\xBF\xBD\xEF\xBF\xBD\"]"},
      {"an overlong three-byte form", "[\"\xE0\x80\xBC\"]", "[\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"]"},
      {"a surrogate", "[\"\xED\xA0\x80\"]", "[\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"]"},
      {"above U+10FFFF", "[\"\xF4\x90\x80\x80\"]", "[\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"]"},
      {"a sequence cut short at the end", "[\"\xE2\x80", "[\"\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"layout dropped, spaces in strings kept", "{\n  \"a b\": [\n    1,\t2\r\n  ],\n  \"c\": \" \\\" \\\\\"\n}\n",
       "{\"a b\":[1,2],\"c\":\" \\\" \\\\\"}"},
      {"plain JSON unchanged", R"j({"a":[1,2.5,-3e-7,true,null],"b":"x y"})j",
       R"j({"a":[1,2.5,-3e-7,true,null],"b":"x y"})j"},
  };
  for (const EscapeCase& c : cases) EXPECT_EQ(ScriptSafeJson(c.in), c.out) << c.what;
}

TEST(ScriptSafeJson, ParsesBackToTheSameDocument) {
  nlohmann::ordered_json doc;
  doc["library"] = {{"path", "/tmp/a <b> & \"c\"/lib.so"}, {"label", "<script>alert(1)"}};
  doc["command_line"] = {"qel-trace", "--out", "x</script>y", "\xE2\x80\xA8\xE2\x80\xA9", "\xCE\xB8"};
  doc["angles"] = {{{"polar_deg", 12.5}, {"transmitted_fraction", 0.123456789012345678}}};
  const std::string text = doc.dump(2);
  const std::string safe = ScriptSafeJson(text);
  EXPECT_EQ(safe.find_first_of("<>&"), std::string::npos);
  EXPECT_EQ(safe.find("\xE2\x80\xA8"), std::string::npos);
  EXPECT_EQ(safe.find("\xE2\x80\xA9"), std::string::npos);
  EXPECT_EQ(nlohmann::ordered_json::parse(safe), doc);
}

TEST(RenderReport, HoldsTheSummaryAndItsOwnScriptsOnly) {
  const std::string summary = R"j({"library":{"label":"</script><script>alert(1)</script>"},"angles":[]})j";
  const std::string page = RenderReport(summary);
  EXPECT_EQ(page.rfind("<!DOCTYPE html>\n", 0), 0u);
  // The data block, the packed ECharts, the chart module and the page script
  // as text, and the loader, each opened and closed once: the label's tags
  // are not among them.
  EXPECT_EQ(Count(page, "<script"), 5u);
  EXPECT_EQ(Count(page, "</script>"), 5u);
  const std::string open = "<script type=\"application/json\" id=\"qel-summary\">";
  const std::size_t begin = page.find(open);
  ASSERT_NE(begin, std::string::npos);
  const std::size_t data = begin + open.size();
  EXPECT_EQ(page.substr(data, page.find("</script>", data) - data), ScriptSafeJson(summary));
  // The pinned chart library, gzipped in base64 (a gzip stream starts with
  // the bytes 1f 8b 08, "H4sI" in base64), with its version, its licence and
  // its notice.
  const std::string packed = "<script type=\"application/gzip\" id=\"qel-echarts-gzip-base64\">H4sI";
  EXPECT_NE(page.find(packed), std::string::npos);
  EXPECT_GT(page.find("</script>", page.find(packed)) - page.find(packed), 100000u);
  EXPECT_NE(page.find("echarts 6.1.0, licence Apache-2.0"), std::string::npos);
  EXPECT_NE(page.find("--- echarts/LICENSE ---"), std::string::npos);
  EXPECT_NE(page.find("This product includes software developed at\nThe Apache Software Foundation"),
            std::string::npos);
  // The licences of what the bundle holds besides ECharts itself.
  EXPECT_NE(page.find("--- zrender/LICENSE ---"), std::string::npos);
  EXPECT_NE(page.find("--- tslib/LICENSE.txt ---"), std::string::npos);
  EXPECT_NE(page.find("window.QelCharts"), std::string::npos);
  // Nothing is fetched: the policy allows no source but the page itself.
  EXPECT_NE(page.find("default-src 'none'"), std::string::npos);
  EXPECT_EQ(page.find("src=\"http"), std::string::npos);
}

struct BannerCase {
  const char* what;
  std::string summary;
  std::string verdict;                // data-verdict, empty for no banner
  std::vector<std::string> contains;  // in the banner, in this order
  std::size_t items;                  // warnings listed
};

// A plain run's banner says first what the reader must know before any chart:
// that the library ended the run or a signal stopped it (the angles shown are
// those finished), whether it warned or not; else its warnings; else nothing.
TEST(VerdictBanner, PlainRunSaysFirstThatItDidNotFinish) {
  const BannerCase cases[] = {
      {"finished, no warnings", R"({"warnings":[],"interrupted":false})", "", {}, 0},
      {"finished, warnings",
       R"({"warnings":["a","b"],"interrupted":false})",
       "WARNINGS",
       {"2 warnings", "<li>a</li>"},
       2},
      {"ended by the library, no warnings",
       R"({"interrupted":true,"ended_by_library":true,"warnings":[],)"
       R"("message":"the scatter library crashed in UserScatterDefinition (<SIGSEGV>); ended after 0 angles of 18"})",
       "ENDED",
       {"class=\"fail\"", ">ENDED<",
        "the scatter library crashed in UserScatterDefinition (&lt;SIGSEGV&gt;); ended after 0 angles of 18."},
       0},
      {"ended by the library, warnings",
       R"({"interrupted":true,"ended_by_library":true,"warnings":["w"],"message":"it hung; ended after 3 angles of 18"})",
       "ENDED",
       {">ENDED<", "it hung; ended after 3 angles of 18.", "<li>w</li>"},
       1},
      {"interrupted",
       R"({"interrupted":true,"ended_by_library":false,"message":"interrupted by SIGINT after 2 angles of 18"})",
       "INTERRUPTED",
       {"class=\"warn\"", ">STOPPED<", "this run was interrupted by SIGINT after 2 angles of 18."},
       0},
  };
  for (const BannerCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string banner = qel::trace::VerdictBanner(c.summary);
    if (c.verdict.empty()) {
      EXPECT_EQ(banner, "");
      continue;
    }
    EXPECT_NE(banner.find("data-verdict=\"" + c.verdict + "\""), std::string::npos) << banner;
    std::size_t at = 0;
    for (const std::string& text : c.contains) {
      const std::size_t found = banner.find(text, at);
      EXPECT_NE(found, std::string::npos) << "'" << text << "' not in order in " << banner;
      if (found != std::string::npos) at = found + text.size();
    }
    EXPECT_EQ(Count(banner, "<li>"), c.items) << banner;
  }
}

}  // namespace
