/*
 * Holds the table of result files and answers two questions from it: whether a name belongs to a
 * result, and what the help text says of the files. Both walk the same rows in order, so a changed
 * row alters the name check and the help together. Picture rows are patterns and need matching;
 * other rows are literal names.
 */
#include "output/output_files.h"

#include "output/csv.h"

namespace qel::trace {

// Built on the first call and kept until the program ends, so the returned reference stays valid.
const std::vector<OutputFile>& OutputFiles() {
  static const std::vector<OutputFile> kFiles = {
      {"summary.json", " (with the run's manifest)", Writer::kManifest, true},
      {"report.html", " (its charts)", Writer::kReport, true},
      {"angles.csv", "", Writer::kWhole, true, nullptr, WriteAnglesCsv},
      {"distribution.csv", "", Writer::kStreamed, false},
      {"directions-<angle>.<format>", " (maps)", Writer::kPicture, true},
      {"profile-<angle>.<format>", "", Writer::kPicture, true},
      {"sweep.<format>", " (for a sweep)", Writer::kPicture, true},
      {"rays.csv", "", Writer::kStreamed, false, "with --csv"},
  };
  return kFiles;
}

bool NamedAsOutput(const std::string& name) {
  // The last dot splits the name, so an angle may hold a decimal point: "directions-12.5.png"
  // gives stem "directions-12.5" and format "png".
  const std::size_t dot = name.rfind('.');
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string format = dot == std::string::npos ? std::string() : name.substr(dot + 1);
  bool picture_format = false;
  for (const char* f : kPictureFormats) picture_format = picture_format || format == f;
  for (const OutputFile& file : OutputFiles()) {
    const std::string pattern = file.name;
    if (file.writer != Writer::kPicture) {
      if (name == pattern) return true;
      continue;
    }
    // "directions-<angle>.<format>": any angle; "sweep.<format>": that stem.
    if (!picture_format) continue;
    const std::string stem_pattern = pattern.substr(0, pattern.rfind(".<format>"));
    const std::size_t angle = stem_pattern.find("<angle>");
    // Without "<angle>" the stems must be equal; with it, the stem need only start with the text
    // before it, here "directions-".
    if (angle == std::string::npos ? stem == stem_pattern : stem.rfind(stem_pattern.substr(0, angle), 0) == 0)
      return true;
  }
  return false;
}

std::string OutputFilesHelp(bool pictures) {
  std::string text = "Writes into --out:", optional;
  bool first = true;
  for (const OutputFile& file : OutputFiles()) {
    if (file.writer == Writer::kPicture && !pictures) continue;
    const std::string item = std::string(file.name) + file.help;
    // Held back so that on-request files end the sentence, wherever their row stands.
    if (file.only_with != nullptr) {
      optional += std::string(" and, ") + file.only_with + ", " + item;
      continue;
    }
    text += (first ? " " : ", ") + item;
    first = false;
  }
  return text + optional + ".";
}

}  // namespace qel::trace
