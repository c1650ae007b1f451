// Pictures of a trace, drawn with PLplot's cairo devices (PNG, SVG, PDF).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "trace.h"

namespace qel::trace {

// Throws std::runtime_error when PLplot lacks the cairo device of a format
// ("png", "svg", "pdf").
void RequireDevices(const std::vector<std::string>& formats);

// Two direction-cosine disks, one for each side of the surface: the binned
// outgoing directions on (u, v) of the normal's frame, shaded by the log of
// the ray count per bin, with the specular directions marked.
void DrawDirectionMaps(const std::filesystem::path& file, const std::string& format, const std::string& title,
                       const std::string& subtitle, const Scene& scene, const Expected& expected,
                       const AngleSummary& summary, const Bins& bins);

// The fraction of rays per steradian in the plane of incidence, against the
// angle from the normal, on each side of the surface.
void DrawProfile(const std::filesystem::path& file, const std::string& format, const std::string& title,
                 const std::string& subtitle, const Scene& scene, const Expected& expected,
                 const AngleSummary& summary, const Bins& bins);

// The sweep's angle axis: the swept range with a margin of 3 % of it (at least
// half a degree) on each side, within [0, 90], and a tick step that gives
// about five to ten ticks.
struct SweepAxis {
  double min = 0.0, max = 90.0, tick = 10.0;
};
SweepAxis SweepAxisFor(const std::vector<double>& angles);

// The facet-transmitted, diffuse, front and back fractions against the
// incidence angle with their intervals, the facet's Fresnel transmittance as a
// curve, and the angles where the facet is met from behind.
void DrawSweep(const std::filesystem::path& file, const std::string& format, const std::string& title,
               const std::string& subtitle, const Scene& scene, const std::vector<AngleSummary>& summaries);

}  // namespace qel::trace
