// Warnings about the rays of one incidence angle, said once for all the
// angles where they read the same: a library that misbehaves the same way at
// every angle of an 18-angle sweep gives one line, "at 0° to 85° every 5°:
// 100000 rays left in directions the documented model does not give", not 18.
// The per-angle counts stay in summary.json's angles.
#pragma once

#include <string>
#include <vector>

#include "core/trace.h"

namespace qel::trace {

class AngleWarnings {
 public:
  // A warning about the rays at `polar_deg`, e.g. "100000 rays left in ...".
  void Add(double polar_deg, std::string what);
  // One line per distinct text, in the order each was first added: "at 10°,
  // ..." for one angle, "at 0°, 5° and 20°: ..." or "at 0° to 85° every 5°:
  // ..." for several.
  std::vector<std::string> Lines() const;

 private:
  struct Group {
    std::string what;
    std::vector<double> angles;
  };
  std::vector<Group> groups_;
};

// Angles in ascending order as words: "10°", "10° and 15°", "0°, 5° and 20°";
// a run of three or more evenly spaced angles as "0° to 85° every 5°".
std::string AngleListText(const std::vector<double>& angles_deg);

// The warnings of a traced sweep, as a plain run and a check's sweep both
// give them: rays the documented model does not explain, non-zero returns,
// non-finite and non-unit directions, each said once for the angles where it
// reads the same.
std::vector<std::string> SweepWarnings(const std::vector<AngleSummary>& summaries);

}  // namespace qel::trace
