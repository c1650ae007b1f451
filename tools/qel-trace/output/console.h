// What qel-trace prints on stdout: the scene and the work ahead before the
// trace, the table of results after it, and the files written.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/trace.h"

namespace qel::trace {

// The library, its parameter label and the scene, before any ray is traced.
void PrintScene(const std::string& library_path, const std::string& label, const std::string& mode, const Plan& plan);

// The table of results: one row per angle, every fraction with the larger side
// of its interval, the mean directions; a note for the angles where the facet
// is met from behind.
void PrintTable(const std::vector<AngleSummary>& summaries);

// `text` broken at spaces into lines of at most `columns` terminal columns
// (a UTF-8 character takes one), each after the first indented by `indent`
// spaces, each ending in a newline.  Never broken: a number and the word
// after it (its unit, "50000 rays"), and a run joined by no-break spaces
// (U+00A0), which are printed as spaces.  A piece wider than a line has a
// line of its own.
std::string Wrapped(const std::string& text, std::size_t columns, std::size_t indent);

// "wrote <absolute path>" for each file, in the order given.
void PrintWritten(const std::filesystem::path& out, const std::vector<std::string>& files);

}  // namespace qel::trace
