/*
 * Folds warnings about single incidence angles into one line per distinct text. SweepWarnings
 * turns each non-zero count of a summary into a sentence and adds it to an AngleWarnings; Lines
 * then puts the angles in front, using AngleListText when a group holds more than one. The count
 * is part of the text, so angles share a line only when their counts agree too.
 */
#include "output/angle_warnings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/numbers.h"

namespace qel::trace {

void AngleWarnings::Add(double polar_deg, std::string what) {
  // A linear search rather than a map, so that the groups keep the order in which their texts
  // first came.
  for (Group& g : groups_)
    if (g.what == what) {
      g.angles.push_back(polar_deg);
      return;
    }
  groups_.push_back({std::move(what), {polar_deg}});
}

std::vector<std::string> AngleWarnings::Lines() const {
  std::vector<std::string> lines;
  for (const Group& g : groups_)
    lines.push_back(g.angles.size() == 1 ? "at " + Shortest(g.angles.front()) + "°, " + g.what
                                         : "at " + AngleListText(g.angles) + ": " + g.what);
  return lines;
}

std::string AngleListText(const std::vector<double>& angles_deg) {
  std::vector<double> a = angles_deg;
  std::sort(a.begin(), a.end());
  // Steps agree when they differ by far less than any step a sweep takes:
  // 0:85:0.25 gives angles first + i * step, each rounded on its own.
  auto same_step = [](double s, double t) { return std::fabs(s - t) <= 1e-9 * std::max(std::fabs(s), 1.0); };
  std::vector<std::string> parts;
  for (std::size_t i = 0; i < a.size();) {
    std::size_t j = i + 1;
    if (j < a.size()) {
      const double step = a[j] - a[i];
      while (j + 1 < a.size() && same_step(a[j + 1] - a[j], step)) ++j;
      // Two angles are no run, and a step of 0 means repeated angles, which are listed one by one.
      if (j - i + 1 >= 3 && step > 0) {
        // The step as a sweep's --theta gives it: 0.25, not its rounding error.
        char every[32];
        std::snprintf(every, sizeof every, "%.12g", (a[j] - a[i]) / static_cast<double>(j - i));
        parts.push_back(Shortest(a[i]) + "° to " + Shortest(a[j]) + "° every " + every + "°");
        i = j + 1;
        continue;
      }
    }
    // Only the first angle is given up here, since the next may start a run: 0, 10, 15, 20 becomes
    // "0° and 10° to 20° every 5°".
    parts.push_back(Shortest(a[i]) + "°");
    ++i;
  }
  std::string text;
  for (std::size_t k = 0; k < parts.size(); ++k)
    text += (k == 0 ? "" : k + 1 == parts.size() ? " and " : ", ") + parts[k];
  return text;
}

std::vector<std::string> SweepWarnings(const std::vector<AngleSummary>& summaries) {
  AngleWarnings per_angle;
  for (const AngleSummary& a : summaries) {
    if (a.unexplained != 0)
      per_angle.Add(a.polar_deg,
                    Count(a.unexplained, "ray", "rays") + " left in directions the documented model does not give");
    if (a.nonzero_returns != 0)
      per_angle.Add(a.polar_deg,
                    "UserScatterDefinition returned non-zero for " + Count(a.nonzero_returns, "ray", "rays"));
    if (a.nonfinite_directions != 0)
      per_angle.Add(a.polar_deg, Count(a.nonfinite_directions, "ray", "rays") +
                                     " left with a non-finite direction (infinite or NaN components; not binned)");
    if (a.nonunit_directions != 0)
      per_angle.Add(a.polar_deg,
                    Count(a.nonunit_directions, "ray", "rays") +
                        " left with a direction that is not a unit vector (length off 1 by more than 1e-9)");
  }
  return per_angle.Lines();
}

}  // namespace qel::trace
