// The files qel-trace writes into its output folder, one row each.  This one
// table feeds the writers (which rows a plain run and a check write, and the
// whole files' writers), the --overwrite safety check (NamedAsOutput: a file
// named as a result) and --help's list of the files.  A new output file is a
// row here and, for a whole file, its writer.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "core/trace.h"

namespace qel::trace {

enum class Writer {
  kStreamed,  // written while the rays come, kept when every angle was traced
  kWhole,     // written whole from the angles' results once tracing is done
  kPicture,   // drawn by plots.h, one file a picture format
  kReport,    // report.html: summary.json as a page, written just before it
  kManifest,  // summary.json: the run and the files written, last
};

struct OutputFile {
  const char* name;  // the name, or its pattern: "directions-<angle>.<format>"
  const char* help;  // what --help says of it after the name (" (maps)"), or ""
  Writer writer;
  bool check;  // --check writes it too
  // --help's "with --csv": the file is written only on request; or nullptr.
  const char* only_with = nullptr;
  // The writer of a whole file, from the angles' results.
  void (*write)(std::FILE*, const std::vector<AngleSummary>&) = nullptr;
};

// The rows in --help's order.
const std::vector<OutputFile>& OutputFiles();

// The picture formats that --format may name and a picture's name ends in.
inline constexpr const char* kPictureFormats[] = {"png", "svg", "pdf"};

// Whether `name` is one that qel-trace gives its results: a row's name, or a
// name of a picture's pattern ("directions-10.png").
bool NamedAsOutput(const std::string& name);

// --help's sentence on the files: "Writes into --out: summary.json (with the
// run's manifest), ... and, with --csv, rays.csv."; the pictures only when
// this build draws them.
std::string OutputFilesHelp(bool pictures);

}  // namespace qel::trace
