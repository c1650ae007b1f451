// The CSV files of a trace: rays.csv and distribution.csv, streamed angle by
// angle as the rays come, and angles.csv, written whole at the end.  One row
// per record, numbers in their shortest exact form, fractions with the
// intervals of summary.h.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/trace.h"

namespace qel::trace {

// rays.csv: its header, and rows for a chunk of one angle's rays.
void WriteRaysHeader(std::FILE* csv);
void WriteRays(std::FILE* csv, const Scene& scene, double polar_deg, std::uint64_t first,
               const std::vector<RayResult>& rays);

// distribution.csv: its header, and the rows of one angle.
void WriteDistributionHeader(std::FILE* csv);
void WriteDistribution(std::FILE* csv, double polar_deg, const AngleSummary& s, const Bins& bins);

// angles.csv: one row per angle, every fraction with its interval; its text
// (the explorer's download of it is this text too).
void WriteAnglesCsv(std::FILE* csv, const std::vector<AngleSummary>& summaries);
std::string AnglesCsvText(const std::vector<AngleSummary>& summaries);

}  // namespace qel::trace
