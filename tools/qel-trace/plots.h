// Pictures of a trace, drawn with PLplot's cairo PNG device.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "trace.h"

namespace qel::trace {

// Throws std::runtime_error when PLplot has no "pngcairo" device.
void RequirePngDevice();

// Two direction-cosine disks, one for each side of the surface: the rays'
// outgoing directions projected on (u, v) of the normal's frame, shaded by the
// log of the ray count per bin, with the specular directions marked.
void DrawDirectionMaps(const std::filesystem::path& png, const std::string& title, const std::string& subtitle,
                       const Expected& expected,
                       const std::vector<RayResult>& rays);

// The facet-transmitted and diffuse fractions against the incidence angle,
// with the facet's Fresnel transmittance as a curve.
void DrawSweep(const std::filesystem::path& png, const std::string& title, const std::string& subtitle,
               const Scene& scene,
               const std::vector<AngleSummary>& summaries);

}  // namespace qel::trace
