// The pictures of a trace: the direction maps and the in-plane profile of the
// mapped angle, and the sweep of the fractions against the incidence angle,
// in each format asked for.  Drawn with PLplot's cairo devices (PNG, SVG,
// PDF); a build without PLplot (the Windows build) draws none and says so.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/trace.h"

namespace qel::trace {

// The picture formats of --format ("png", "svg", "pdf", "none") that this
// build draws, each once, in the order given.  Throws std::runtime_error when
// PLplot lacks the cairo device of a format; in a build without PLplot
// returns none and appends a warning when a format was asked for.
std::vector<std::string> PictureFormats(const std::vector<std::string>& asked, std::vector<std::string>& warnings);

// The pictures of the run in each format, written whole into `out`:
// directions-<angle> and profile-<angle> for the mapped angle, sweep for more
// than one angle.  Returns the files written and appends a message to
// `errors` for each that could not be.
// `stop`, asked before each picture, ends the drawing early when it returns
// true (a signal came).
std::vector<std::filesystem::path> WritePictures(const std::filesystem::path& out,
                                                 const std::vector<std::string>& formats, const Plan& plan,
                                                 const Traced& traced, std::vector<std::string>& errors,
                                                 const std::function<bool()>& stop = {});

// The sweep's angle axis: the swept range with a margin of 3 % of it (at least
// half a degree) on each side, within [0, 90], and a tick step that gives
// about five to ten ticks.
struct SweepAxis {
  double min = 0.0, max = 90.0, tick = 10.0;
};
SweepAxis SweepAxisFor(const std::vector<double>& angles);

}  // namespace qel::trace
