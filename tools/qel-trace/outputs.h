// What a trace writes: summary.json, the CSV of the rays, the pictures, the
// table on stdout.  Files are written whole or not at all.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "options.h"
#include "trace.h"

namespace qel::trace {

// Writes `target` through `write`, which fills a temporary file in the same
// folder; the temporary is renamed over `target` only when `write` returns,
// so a reader never sees a partial file.  Throws std::runtime_error naming the
// file when it cannot be written; the temporary is removed then.
void WriteWhole(const std::filesystem::path& target, const std::function<void(const std::filesystem::path&)>& write);

// The same for text written through a stdio stream.
void WriteWholeText(const std::filesystem::path& target, const std::function<void(std::FILE*)>& write);

// The scene in one line, for picture subtitles.
std::string SceneLine(const Scene& s);

// The header line of rays.csv, and its rows for the rays of one angle.
void WriteRaysHeader(std::FILE* csv);
void WriteRays(std::FILE* csv, double polar_deg, std::uint64_t base_seed, const std::vector<RayResult>& rays);

// Writes summary.json and the pictures into `out`; returns the files written
// (rays.csv, when asked for, was written while tracing).
std::vector<std::filesystem::path> WriteOutputs(const std::filesystem::path& out, const Options& o,
                                                const std::string& label, const Plan& plan, const Traced& traced);

// The summary table on stdout.
void PrintTable(const Options& o, const std::string& label, const Plan& plan,
                const std::vector<AngleSummary>& summaries);

}  // namespace qel::trace
