// What qel-trace prints on stdout: the scene and the work ahead before the
// trace, the table of results after it, and the files written.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "trace.h"

namespace qel::trace {

// The library, its parameter label and the scene, before any ray is traced.
void PrintScene(const std::string& library_path, const std::string& label, const std::string& mode, const Plan& plan);

// The table of results: one row per angle, every fraction with the larger side
// of its interval, the mean directions; a note for the angles where the facet
// is met from behind.
void PrintTable(const std::vector<AngleSummary>& summaries);

// "wrote <absolute path>" for each file, in the order given.
void PrintWritten(const std::filesystem::path& out, const std::vector<std::string>& files);

}  // namespace qel::trace
