// What a trace writes: summary.json with the run's manifest, angles.csv,
// distribution.csv, rays.csv, the pictures and the table on stdout.  Every file
// is written to a temporary name in its folder, checked and renamed, so it
// appears whole or not at all.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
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

// A file written bit by bit while the rays come: a temporary until Commit()
// renames it; removed when it is discarded or destroyed uncommitted.
class StreamedFile {
 public:
  explicit StreamedFile(std::filesystem::path target);  // throws when it cannot be created
  ~StreamedFile();
  StreamedFile(const StreamedFile&) = delete;
  StreamedFile& operator=(const StreamedFile&) = delete;
  std::FILE* file() const { return file_; }
  void Commit();  // throws std::runtime_error naming the file
  void Discard();
  const std::filesystem::path& target() const { return target_; }

 private:
  std::filesystem::path target_, temporary_;
  std::FILE* file_ = nullptr;
  int slot_ = -1;  // registered for the fault handler
};

// The 95 % Wilson score interval for k successes in n trials (Wilson 1927):
// centre (k + z^2/2) / (n + z^2), half-width z sqrt(k (n - k) / n + z^2/4) /
// (n + z^2), z = 1.959963984540054; [0, 1] for n = 0.
std::pair<double, double> Wilson95(std::uint64_t k, std::uint64_t n);

// Whether the ray meets the facet from behind (a.s < 0): the model then
// reflects every ray, whatever the Fresnel transmittance says.
bool FacetFromBehind(const Expected& e);
extern const char* const kFacetFromBehindNote;

// The specular directions of an angle, in this order: "incident",
// "surface_mirror", "surface_refracted" (refract mode, unless the surface
// reflects totally), "facet_transmitted" (unless the facet reflects totally)
// and "facet_reflected".  summary.json lists them and the direction maps mark
// them (all but the incident ray), from this one list.
struct Specular {
  std::string name;
  Vec3 direction;
};
std::vector<Specular> SpecularDirections(const Scene& scene, const Expected& e);

// Whether `name` is one that qel-trace gives its results: summary.json,
// angles.csv, distribution.csv, rays.csv, report.html, sweep.<format>,
// directions-<angle>.<format>, profile-<angle>.<format>.
bool NamedAsOutput(const std::string& name);

// The folder's files that a new run would leave beside its own, or that it
// must remove first.  Without `overwrite`, any file in `out` is a problem:
// returns the message naming them.  With it, removes the files the previous
// run's summary.json lists (and only those) and returns nothing; returns the
// message, having removed nothing, when the folder holds files named as
// results that the manifest does not list, or when a file cannot be removed.
std::optional<std::string> PrepareOutputFolder(const std::filesystem::path& out, bool overwrite);

// The library as the manifest records it.
struct LibraryInfo {
  std::string path;
  std::uintmax_t size = 0;
  std::string sha256;
  std::string label;
};

// Everything summary.json says about the run besides the results.
struct RunInfo {
  std::vector<std::string> command_line;
  LibraryInfo library;
  std::string mode;
  std::string started_utc;
  double elapsed_s = 0.0;
  std::vector<std::string> files;  // names in the output folder, summary.json included
  std::vector<std::string> warnings;
  bool interrupted = false;
  std::string message;  // why the run stopped, when it did
  nlohmann::ordered_json check;  // --check: the verdict and each check (null otherwise)
};

// The whole summary.json document.
std::string SummaryJson(const RunInfo& run, const Plan& plan, const Traced& traced);

// The scene in one line, for picture subtitles.
std::string SceneLine(const Scene& s);

// rays.csv: its header, and rows for a chunk of one angle's rays.
void WriteRaysHeader(std::FILE* csv);
void WriteRays(std::FILE* csv, const Scene& scene, double polar_deg, std::uint64_t first,
               const std::vector<RayResult>& rays);

// distribution.csv: its header, and the rows of one angle.
void WriteDistributionHeader(std::FILE* csv);
void WriteDistribution(std::FILE* csv, double polar_deg, const AngleSummary& s, const Bins& bins);

// angles.csv: one row per angle, every fraction with its interval.
void WriteAnglesCsv(std::FILE* csv, const Scene& scene, const std::vector<AngleSummary>& summaries);

// The files written whole from the run's data once tracing is done, in this
// order, before summary.json: one entry per file.
struct WholeFile {
  std::string name;  // in the output folder
  std::function<void(std::FILE*, const RunInfo&, const Plan&, const Traced&)> write;
};
std::vector<WholeFile> WholeFiles();

// The pictures of the run in each format; returns the files written and
// appends a message to `errors` for each that could not be.
std::vector<std::filesystem::path> WritePictures(const std::filesystem::path& out,
                                                 const std::vector<std::string>& formats, const Plan& plan,
                                                 const Traced& traced, std::vector<std::string>& errors);

// The summary table on stdout.
void PrintTable(const RunInfo& run, const Plan& plan, const std::vector<AngleSummary>& summaries);

}  // namespace qel::trace
