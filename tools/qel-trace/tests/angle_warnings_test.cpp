// Warnings that read the same at several angles are said once, with the
// angles in words.
#include "output/angle_warnings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qel::trace {
namespace {

TEST(AngleWarnings, TheSameWordsAtSeveralAnglesAreOneLine) {
  AngleWarnings w;
  // A library that mirrors every ray: one warning per angle of 0:85:5, all
  // the same but for the angle; another kind at two of them, with counts
  // that differ, which stay apart.
  for (int i = 0; i <= 17; ++i) {
    w.Add(5.0 * i, "100000 rays left in directions the documented model does not give");
    if (i == 2) w.Add(10.0, "UserScatterDefinition returned non-zero for 3 rays");
    if (i == 3) w.Add(15.0, "UserScatterDefinition returned non-zero for 4 rays");
  }
  EXPECT_EQ(w.Lines(), (std::vector<std::string>{
                           "at 0° to 85° every 5°: 100000 rays left in directions the documented model does not give",
                           "at 10°, UserScatterDefinition returned non-zero for 3 rays",
                           "at 15°, UserScatterDefinition returned non-zero for 4 rays"}));
  EXPECT_TRUE(AngleWarnings().Lines().empty());
}

TEST(AngleWarnings, AnglesInWords) {
  struct Case {
    std::vector<double> angles;
    std::string text;
  };
  const Case cases[] = {
      {{10}, "10°"},
      {{12.5, 10}, "10° and 12.5°"},
      {{0, 5, 20}, "0°, 5° and 20°"},
      {{0, 5, 10, 15, 40, 41, 42}, "0° to 15° every 5° and 40° to 42° every 1°"},
      {{0, 5, 10, 30, 85}, "0° to 10° every 5°, 30° and 85°"},
      // 0:1:0.1 as a sweep makes it, each angle first + i * step rounded on
      // its own: the step is still 0.1.
      {{0.0, 0.1, 0.2, 0.30000000000000004, 0.4}, "0° to 0.4° every 0.1°"},
  };
  for (const Case& c : cases) EXPECT_EQ(AngleListText(c.angles), c.text);
}

}  // namespace
}  // namespace qel::trace
