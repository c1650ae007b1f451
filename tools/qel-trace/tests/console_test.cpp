// The console's notes below the table, as Wrapped breaks them into lines.
#include <gtest/gtest.h>

#include <string>

#include "output/console.h"

namespace {

using qel::trace::Wrapped;

TEST(Wrapped, BreaksAtSpacesButNeverBetweenANumberAndItsUnitNorInANoBreakRun) {
  const struct {
    const char* text;
    std::size_t columns, indent;
    const char* lines;
  } cases[] = {
      // Words fill each line; the lines after the first are indented, and a
      // character of several bytes ("±", "°") takes one column.
      {"one two three four", 9, 2, "one two\n  three\n  four\n"},
      {"±0.5 at 20° and more", 11, 0, "±0.5 at 20°\nand more\n"},
      // A number stays with the word after it, where the line would have
      // broken between them ("traced 50000" fits 16 columns).
      {"traced 50000 rays per angle", 16, 2, "traced\n  50000 rays per\n  angle\n"},
      {"came back at 3 angles: 20°: 1,000 rays", 20, 0, "came back at\n3 angles: 20°:\n1,000 rays\n"},
      {"the 95 % interval", 6, 0, "the\n95 %\ninterval\n"},
      // A number at the end has nothing to join.
      {"rays: 50000", 8, 0, "rays:\n50000\n"},
      // No-break spaces join a run, printed with plain spaces; a run wider
      // than a line has a line of its own.
      {"from behind (a.s\xc2\xa0<\xc2\xa0"
       "0), so",
       14, 0, "from behind\n(a.s < 0), so\n"},
      {"x a\xc2\xa0"
       "bbbbbbbbbb y",
       6, 0, "x\na bbbbbbbbbb\ny\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(Wrapped(c.text, c.columns, c.indent), c.lines) << c.text;
}

}  // namespace
