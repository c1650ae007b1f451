// The pictures' arithmetic (plots.h), in a build that draws them.
#include <gtest/gtest.h>

#include <vector>

#include "output/plots.h"

namespace {

#ifdef QEL_TRACE_HAVE_PLPLOT
TEST(SweepAxis, FitsTheSweptRange) {
  const struct {
    std::vector<double> angles;
    double min, max, tick;
  } cases[] = {
      {{20, 25, 30, 35, 40}, 19.4, 40.6, 5.0},  // 20-40: not the whole quadrant
      {{0, 45, 85}, 0.0, 87.55, 10.0},          // clipped at 0
      {{30, 60, 90}, 28.2, 90.0, 10.0},         // clipped at 90
      {{10, 11}, 9.5, 11.5, 0.5},               // at least half a degree of margin
      {{33}, 32.5, 33.5, 0.5},                  // one angle
  };
  for (const auto& c : cases) {
    const qel::trace::SweepAxis axis = qel::trace::SweepAxisFor(c.angles);
    EXPECT_NEAR(axis.min, c.min, 1e-12) << c.angles.front();
    EXPECT_NEAR(axis.max, c.max, 1e-12) << c.angles.front();
    EXPECT_EQ(axis.tick, c.tick) << c.angles.front();
  }
}
#endif
}  // namespace
