/*
 * Turns traced results into a results folder and a console table. PrepareOutputFolder has to run
 * before anything is written, since it deletes the files that the previous summary.json lists; the
 * "files" array written by SummaryJson is what the next run's call reads back. Files go out
 * through WriteWhole, WriteWholeText or StreamedFile, which fill a temporary and rename it at the
 * end. The JSON, the CSV and the table all recompute the expected directions with ExpectedAt and
 * take their intervals from Wilson95, so their numbers agree for the same counts.
 */
#include "outputs.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <set>
#include <cstring>
#include <stdexcept>
#include <system_error>

#ifdef QEL_TRACE_HAVE_PLPLOT
#include "plots.h"
#endif
#include "numbers.h"
#include "platform.h"

namespace qel::trace {

namespace fs = std::filesystem;

void WriteWhole(const fs::path& target, const std::function<void(const fs::path&)>& write) {
  // A dot name with the process id: hidden, unique among concurrent runs, and
  // in the target's folder so that the rename stays on one file system.
  std::string name = ".";
  name += target.filename().string();
  name += ".tmp-";
  name += std::to_string(platform::ProcessId());
  const fs::path temporary = target.parent_path() / name;
  // Registered before the writer can create the file, so the temporary never exists without being
  // registered.
  const int slot = platform::RegisterTemporary(temporary);
  // The guard gives the slot back on return and on throw alike. Its destructor runs after the
  // rename, or after the catch block has removed the temporary, so the registration outlasts the
  // file's temporary name.
  struct Unregister {
    int slot;
    ~Unregister() { platform::UnregisterTemporary(slot); }
  } unregister{slot};
  try {
    write(temporary);
    std::error_code ec;
    // A writer that leaves no file or an empty one is treated as failed, and the old target stays
    // untouched.
    if (!fs::is_regular_file(temporary, ec) || fs::file_size(temporary, ec) == 0)
      throw std::runtime_error("nothing was written");
    fs::rename(temporary, target, ec);
    if (ec) throw std::runtime_error(ec.message());
  } catch (const std::exception& e) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    throw std::runtime_error("cannot write '" + platform::PathText(target) + "': " + e.what());
  }
}

void WriteWholeText(const fs::path& target, const std::function<void(std::FILE*)>& write) {
  // Errors thrown inside the lambda reach the catch block of WriteWhole, which deletes the
  // temporary and puts the target's name in front of the reason.
  WriteWhole(target, [&](const fs::path& temporary) {
    std::FILE* file = platform::OpenFile(temporary, "w");
    if (file == nullptr) throw std::runtime_error(std::strerror(errno));
    try {
      write(file);
    } catch (...) {
      // The stream is closed before the exception travels on, because WriteWhole then removes the
      // file and Windows does not normally delete one that is still open.
      std::fclose(file);
      throw;
    }
    // ferror has to be asked before fclose ends the stream. fclose can fail by itself when it
    // flushes the last buffered bytes, so both results count.
    const bool failed = std::ferror(file) != 0;
    if (std::fclose(file) != 0 || failed) throw std::runtime_error(std::strerror(errno));
  });
}

// Opens the temporary for a file that grows during the run. The target is not touched until
// Commit; an object destroyed without Commit leaves no temporary behind and the old target as it
// was.
StreamedFile::StreamedFile(fs::path target) : target_(std::move(target)) {
  temporary_ = target_.parent_path() / ("." + target_.filename().string() + ".tmp-" +
                                        std::to_string(platform::ProcessId()));
  slot_ = platform::RegisterTemporary(temporary_);
  file_ = platform::OpenFile(temporary_, "w");
  // A constructor that throws never gets its destructor called, so the slot must be released here.
  if (file_ == nullptr) platform::UnregisterTemporary(slot_);
  if (file_ == nullptr)
    throw std::runtime_error("cannot write '" + platform::PathText(target_) + "': " + std::strerror(errno));
}

StreamedFile::~StreamedFile() { Discard(); }

// Can be called repeatedly: each member is reset once handled, so a later call finds no stream to
// close and no path to remove. The destructor also comes through here after a successful Commit,
// when UnregisterTemporary receives -1.
void StreamedFile::Discard() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  std::error_code ignored;
  if (!temporary_.empty()) fs::remove(temporary_, ignored);
  temporary_.clear();
  platform::UnregisterTemporary(slot_);
  slot_ = -1;
}

// Publishes the file. Call it at most once and only while the stream is open, because file_ is
// used without a null test. On failure the temporary is discarded and the target keeps its earlier
// content.
void StreamedFile::Commit() {
  const bool failed = std::ferror(file_) != 0;
  // Saved now because fclose may overwrite errno; the message below uses this value for an earlier
  // write error and the fresh errno for a failed close.
  const int saved = errno;
  const bool closed = std::fclose(file_) == 0;
  // Cleared at once so that Discard, called below or from the destructor, does not close the
  // stream a second time.
  file_ = nullptr;
  std::error_code ec;
  if (failed || !closed) {
    const std::string why = std::strerror(failed ? saved : errno);
    Discard();
    throw std::runtime_error("cannot write '" + platform::PathText(target_) + "': " + why);
  }
  fs::rename(temporary_, target_, ec);
  if (ec) {
    Discard();
    throw std::runtime_error("cannot write '" + platform::PathText(target_) + "': " + ec.message());
  }
  // The temporary's name no longer exists after the rename; an empty path tells Discard that there
  // is nothing to remove.
  temporary_.clear();
  platform::UnregisterTemporary(slot_);
  slot_ = -1;
}

std::pair<double, double> Wilson95(std::uint64_t k, std::uint64_t n) {
  if (n == 0) return {0.0, 1.0};
  constexpr double z = 1.959963984540054;
  const double nn = static_cast<double>(n), kk = static_cast<double>(k);
  const double z2 = z * z;
  const double centre = (kk + 0.5 * z2) / (nn + z2);
  const double half = z * std::sqrt(kk * (nn - kk) / nn + 0.25 * z2) / (nn + z2);
  // At k = 0 and k = n the bounds are exactly 0 and 1.
  const double low = k == 0 ? 0.0 : std::max(0.0, centre - half);
  // Rounding could leave centre + half just beside 1 at k = n, so that end is set exactly; the
  // clamp keeps other results inside the range of a fraction.
  const double high = k == n ? 1.0 : std::min(1.0, centre + half);
  return {low, high};
}

// A cosine of exactly zero, a ray grazing the facet, does not count as from behind.
bool FacetFromBehind(const Expected& e) { return e.facet.cosine < 0.0; }

const char* const kFacetFromBehindNote =
    "the ray meets the facet from behind (a.s < 0); the model then takes the transmittance as negative, so every ray "
    "is reflected although the Fresnel transmittance is positive";

// Recognises result names by pattern, because the angle in a picture's name varies from run to
// run. "sweep.svg" and "directions-30.png" match; "notes.png" and "sweep.csv" do not. A new kind
// of output needs an entry here, or PrepareOutputFolder will not notice a stale one.
bool NamedAsOutput(const std::string& name) {
  static const char* const kFixed[] = {"summary.json", "angles.csv", "distribution.csv", "rays.csv", "report.html"};
  for (const char* fixed : kFixed)
    if (name == fixed) return true;
  // The last dot separates the format, so an angle with decimals stays in the stem:
  // "profile-22.5.png" splits into "profile-22.5" and "png".
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string stem = name.substr(0, dot), format = name.substr(dot + 1);
  if (format != "png" && format != "svg" && format != "pdf") return false;
  return stem == "sweep" || stem.rfind("directions-", 0) == 0 || stem.rfind("profile-", 0) == 0;
}

namespace {

// Keeps an error message short: of 12 names the first ten are shown, followed by ", ... (12 in
// all)".
std::string NameList(const std::vector<std::string>& names) {
  std::string list;
  for (std::size_t i = 0; i < names.size() && i < 10; ++i) list += (i ? ", " : "") + names[i];
  if (names.size() > 10) list += ", ... (" + std::to_string(names.size()) + " in all)";
  return list;
}

// The plain file names that the summary.json in `out` lists under "files";
// none when there is no such file or it is not a manifest.
std::set<std::string> ListedFiles(const fs::path& out) {
  std::set<std::string> listed;
  std::error_code ec;
  if (!fs::is_regular_file(out / "summary.json", ec)) return listed;
  std::ifstream in(out / "summary.json");
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // The false argument turns parse errors into a discarded value instead of an exception, so a
  // damaged summary.json simply lists nothing.
  const auto json = nlohmann::json::parse(text, nullptr, false);
  // The tests run from left to right: contains needs an object to say yes, and [] on a const
  // object requires that the key exists.
  if (json.is_discarded() || !json.is_object() || !json.contains("files") || !json["files"].is_array()) return listed;
  for (const auto& name : json["files"]) {
    if (!name.is_string()) continue;
    const std::string n = name.get<std::string>();
    const fs::path p = fs::u8path(n);
    // Only plain names in this folder: a manifest never reaches outside it.
    if (n.empty() || p.has_parent_path() || p.is_absolute() || n == "." || n == "..") continue;
    listed.insert(n);
  }
  return listed;
}

}  // namespace

// Returns a message when the folder cannot be used and nothing when it is ready. Both refusals
// come before the first removal, so a refused folder is left unchanged; a failed removal, however,
// can leave some listed files already deleted.
std::optional<std::string> PrepareOutputFolder(const fs::path& out, bool overwrite) {
  std::vector<std::string> present;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(out, ec)) present.push_back(entry.path().filename().string());
  if (ec) return "--out: cannot read folder '" + out.string() + "': " + ec.message();
  // Directory order is unspecified; sorting makes the names in the messages come out the same each
  // time.
  std::sort(present.begin(), present.end());
  if (present.empty()) return std::nullopt;
  if (!overwrite)
    return "--out: folder '" + out.string() + "' already holds files (" + NameList(present) +
           "); choose an empty folder, or pass --overwrite to replace the files of the previous run";
  // Files named as this tool names its outputs but not listed by the previous
  // run (an older run's maps at another angle, a run without a manifest) would
  // be replaced or left beside the new results: refused before anything is
  // removed.  Other files (notes, the user's own) and folders stay and are no
  // obstacle.
  const std::set<std::string> listed = ListedFiles(out);
  std::vector<std::string> unlisted;
  // A summary.json that cannot be read as a manifest does not list itself either, so it lands here
  // and the folder is refused even with --overwrite.
  for (const std::string& name : present)
    if (listed.count(name) == 0 && NamedAsOutput(name) && fs::is_regular_file(out / fs::u8path(name), ec))
      unlisted.push_back(name);
  if (!unlisted.empty())
    return "--out: folder '" + out.string() + "' holds " + NameList(unlisted) +
           ", named as qel-trace's results but not listed in the previous run's summary.json; --overwrite removes "
           "only the files listed there: move these away or choose another folder";
  for (const std::string& name : listed) {
    const fs::path p = out / fs::u8path(name);
    // A listed file that has since disappeared, or a folder of that name, is passed over without
    // an error.
    if (!fs::is_regular_file(p, ec)) continue;
    fs::remove(p, ec);
    if (ec) return "--out: cannot remove '" + p.string() + "': " + ec.message();
  }
  return std::nullopt;
}

// Collects the directions in which a sharp beam could appear, for the JSON only those that exist:
// the refracted one needs a refracting scene and a solution, and the facet's transmitted one needs
// the absence of total internal reflection. Facet vectors are scaled to unit length so that their
// u and v fit the maps' range of -1 to 1.
std::vector<Specular> SpecularDirections(const Scene& scene, const Expected& e) {
  std::vector<Specular> list = {{"incident", e.incident}, {"surface_mirror", e.surface_mirror}};
  if (scene.refract && e.surface_refracted) list.push_back({"surface_refracted", *e.surface_refracted});
  if (!e.facet.total_internal_reflection) list.push_back({"facet_transmitted", Unit(e.facet.transmitted)});
  list.push_back({"facet_reflected", Unit(e.facet.reflected)});
  return list;
}

namespace {

nlohmann::ordered_json Json(const Vec3& v) { return {v.x, v.y, v.z}; }

// Without rays there is no mean direction. The NaN components come out as null in the JSON,
// whereas Triple tests for zero itself and prints a dash.
Vec3 Mean(const Vec3& sum, std::uint64_t n) {
  return n == 0 ? Vec3{NAN, NAN, NAN} : (1.0 / static_cast<double>(n)) * sum;
}

// The mean of `n` directions summing to `sum`, for the table; "-" for none.
std::string Triple(const Vec3& sum, std::uint64_t n) {
  if (n == 0) return "-";
  const Vec3 m = Mean(sum, n);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "(%+.4f,%+.4f,%+.4f)", m.x, m.y, m.z);
  return buffer;
}

// The division is done in double, as integers would truncate to 0. With n = 0 the result is NaN,
// while Wilson95 answers 0 to 1.
double Fraction(std::uint64_t k, std::uint64_t n) { return static_cast<double>(k) / static_cast<double>(n); }

// Under total internal reflection nothing passes the facet, so zero is reported without reading
// the transmittance field.
double FresnelOrZero(const Expected& e) { return e.facet.total_internal_reflection ? 0.0 : e.facet.transmittance; }

// `name_rays`, `name_fraction` and `name_fraction_ci95`.
void PutFraction(nlohmann::ordered_json& row, const std::string& name, std::uint64_t k, std::uint64_t n) {
  const auto [low, high] = Wilson95(k, n);
  row[name + "_rays"] = k;
  row[name + "_fraction"] = Fraction(k, n);
  row[name + "_fraction_ci95"] = {low, high};
}

// The sign of the component along the frame's normal decides; only an exact zero is in_plane, with
// no tolerance.
const char* SideOf(const NormalFrame& f, const Vec3& d) {
  const double side = Dot(d, f.n);
  return side > 0.0 ? "front" : side < 0.0 ? "back" : "in_plane";
}

// One entry of the "angles" array. Keys keep the order of insertion, so moving a statement here
// moves the field in the file. The fractions all share s.rays as their denominator.
nlohmann::ordered_json AngleJson(const Scene& scene, const AngleSummary& s) {
  using nlohmann::ordered_json;
  const Expected e = ExpectedAt(scene, s.polar_deg);
  ordered_json row;
  row["polar_deg"] = s.polar_deg;
  row["rays"] = s.rays;
  row["fresnel_transmittance"] = FresnelOrZero(e);
  row["facet_from_behind"] = FacetFromBehind(e);
  if (FacetFromBehind(e)) row["note"] = kFacetFromBehindNote;
  PutFraction(row, "transmitted", s.transmitted, s.rays);
  PutFraction(row, "front", s.front, s.rays);
  PutFraction(row, "back", s.back, s.rays);
  PutFraction(row, "in_plane", s.in_plane, s.rays);
  PutFraction(row, "nan", s.nan, s.rays);
  PutFraction(row, "diffuse", s.diffuse, s.rays);
  row["unexplained_rays"] = s.unexplained;
  row["nonzero_returns"] = s.nonzero_returns;
  // The two sums cover front and back rays, so the divisor is the sum of those two counts and not
  // s.rays.
  row["mean_direction"] = Json(Mean(s.sum_front + s.sum_back, s.front + s.back));
  row["mean_front_direction"] = Json(Mean(s.sum_front, s.front));
  row["mean_back_direction"] = Json(Mean(s.sum_back, s.back));
  row["incident_direction"] = Json(e.incident);
  row["surface_mirror_direction"] = Json(e.surface_mirror);
  // A default-constructed value is written as null: the key is present for every angle, and a
  // reader can tell a direction that does not exist from a forgotten one.
  row["surface_refracted_direction"] = e.surface_refracted ? Json(*e.surface_refracted) : ordered_json();
  row["facet_transmitted_direction"] =
      e.facet.total_internal_reflection ? ordered_json() : Json(Unit(e.facet.transmitted));
  row["facet_reflected_direction"] = Json(Unit(e.facet.reflected));
  ordered_json specular = ordered_json::array();
  for (const Specular& sp : SpecularDirections(scene, e))
    specular.push_back({{"name", sp.name},
                        {"direction", Json(sp.direction)},
                        {"side", SideOf(e.frame, sp.direction)},
                        {"u", Dot(sp.direction, e.frame.u)},
                        {"v", Dot(sp.direction, e.frame.v)}});
  row["specular"] = specular;
  return row;
}

// One side's map as rows of v, each running over u. An empty count vector stands for a map without
// hits and yields a full grid of zeros, so the shape of the output does not depend on the data.
nlohmann::ordered_json MapJson(const Scene& scene, double polar_deg, bool front, const std::vector<std::uint64_t>& c) {
  using nlohmann::ordered_json;
  const Expected e = ExpectedAt(scene, polar_deg);
  ordered_json map;
  map["polar_deg"] = polar_deg;
  map["side"] = front ? "front" : "back";
  map["bins_u"] = kMapBins;
  map["bins_v"] = kMapBins;
  map["extent"] = {-1.0, 1.0};
  map["bin_size"] = 2.0 / kMapBins;
  std::uint64_t total = 0;
  ordered_json rows = ordered_json::array();
  for (int v = 0; v < kMapBins; ++v) {
    ordered_json row = ordered_json::array();
    for (int u = 0; u < kMapBins; ++u) {
      // The bins lie row by row in one flat vector: with 100 bins a side, v = 2 and u = 5 would be
      // element 205. The cast widens before multiplying.
      const std::uint64_t n = c.empty() ? 0 : c[static_cast<std::size_t>(v) * kMapBins + u];
      total += n;
      row.push_back(n);
    }
    rows.push_back(std::move(row));
  }
  map["rays"] = total;
  map["counts"] = std::move(rows);
  ordered_json specular = ordered_json::array();
  for (const Specular& sp : SpecularDirections(scene, e))
    if (std::string(SideOf(e.frame, sp.direction)) == map["side"])
      specular.push_back({{"name", sp.name}, {"u", Dot(sp.direction, e.frame.u)}, {"v", Dot(sp.direction, e.frame.v)}});
  map["specular"] = specular;
  return map;
}

// Puts every array of plain numbers on one line ("[0.5, 1, 2]"): the maps'
// rows and the directions stay readable instead of one number per line.
std::string CompactNumberArrays(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '[') {
      out += text[i];
      continue;
    }
    // Stops at the first bracket, brace or quote. If that is not the closing bracket, the array
    // has something other than plain numbers in it. The last test asks for a digit, so an empty
    // array is copied unchanged.
    const std::size_t close = text.find_first_of("[]{}\"", i + 1);
    const bool plain = close != std::string::npos && text[close] == ']' &&
                       text.find_first_not_of("0123456789+-.eE, \n", i + 1) == close &&
                       text.find_first_of("0123456789", i + 1) < close;
    if (!plain) {
      out += '[';
      continue;
    }
    out += '[';
    bool space = false;
    for (std::size_t j = i + 1; j < close; ++j) {
      const char c = text[j];
      if (c == ' ' || c == '\n') {
        space = true;
        continue;
      }
      // Whitespace survives only as a single blank after a comma, which drops the indentation
      // after "[" and before "]".
      if (space && out.back() == ',') out += ' ';
      space = false;
      out += c;
    }
    out += ']';
    // The loop's own increment then steps past the bracket already written.
    i = close;
  }
  return out;
}

}  // namespace

std::string SummaryJson(const RunInfo& run, const Plan& plan, const Traced& traced) {
  using nlohmann::ordered_json;
  const Scene& scene = plan.scene;
  ordered_json json;
  json["tool_version"] = kToolVersion;
  if (!run.check.is_null()) json["check"] = run.check;  // the verdict first
  json["command_line"] = run.command_line;
  json["library"] = {{"path", run.library.path},
                     {"size", run.library.size},
                     {"sha256", run.library.sha256},
                     {"label", run.library.label}};
  json["threads"] = plan.threads;
  // The shift by 11 in the third rule leaves 53 of 64 bits, which a double holds exactly.
  json["seed_rule"] = {{"name", SeedRuleName(scene.seeds)},
                       {"seed", scene.base_seed},
                       {"rule", scene.seeds == SeedRule::kSequential ? "ray i gets seed + i"
                                : scene.seeds == SeedRule::kConstant ? "every ray gets seed"
                                                                     : "ray i gets double(SplitMix64(seed + i) >> 11)"}};
  json["platform"] = platform::PlatformName();
  json["started_utc"] = run.started_utc;
  json["elapsed_s"] = run.elapsed_s;
  json["files"] = run.files;
  json["interrupted"] = run.interrupted;
  if (!run.message.empty()) json["message"] = run.message;
  json["warnings"] = run.warnings;
  json["parameter_1_label"] = run.library.label;
  json["scene"] = {{"azimuth_deg", scene.azimuth_deg},     {"orientation_deg", scene.orientation_deg},
                   {"index_entered", scene.index_entered}, {"index_arrived", scene.index_arrived},
                   {"mode", run.mode},                     {"normal", Json(scene.normal)},
                   {"rays_per_angle", scene.rays},         {"base_seed", scene.base_seed},
                   {"angles_planned", plan.angles.size()}};
  json["convention"] = kConvention;
  json["interval"] = "95 % Wilson score interval of each fraction (z = 1.959963984540054)";
  json["angles"] = ordered_json::array();
  // Only traced angles appear here; after an interrupted run there can be fewer than
  // "angles_planned".
  for (const AngleSummary& s : traced.summaries) json["angles"].push_back(AngleJson(scene, s));
  json["maps"] = ordered_json::array();
  // The map's angle may not have been reached when a run stops early; "maps" is then an empty
  // array.
  if (plan.map_index && *plan.map_index < traced.summaries.size()) {
    const double angle = plan.angles[*plan.map_index];
    json["maps"].push_back(MapJson(scene, angle, true, traced.map_bins.front));
    json["maps"].push_back(MapJson(scene, angle, false, traced.map_bins.back));
  }
  return CompactNumberArrays(json.dump(2)) + "\n";
}

// The index on the arriving side stands left of the arrow: arriving in 1 and entering 1.5 reads as
// 1→1.5.
std::string SceneLine(const Scene& s) {
  return std::string(s.refract ? "refract " : "mirror ") + Shortest(s.index_arrived) + "→" +
         Shortest(s.index_entered) + ", normal (" + Shortest(s.normal.x) + ", " + Shortest(s.normal.y) + ", " +
         Shortest(s.normal.z) + "), orientation " + Shortest(s.orientation_deg) + "°, azimuth " +
         Shortest(s.azimuth_deg) + "°, " + Count(s.rays, "ray", "rays");
}

void WriteRaysHeader(std::FILE* csv) {
  std::fprintf(csv, "polar_deg,ray,seed,out_x,out_y,out_z,facet_transmitted,diffuse\n");
}

// Writes one batch of rays. `first` is the index of rays[0], so with first = 1000 the third
// element is ray 1002; a wrong value would also give wrong seeds, since SeedOf works from the same
// index.
void WriteRays(std::FILE* csv, const Scene& scene, double polar_deg, std::uint64_t first,
               const std::vector<RayResult>& rays) {
  const std::string angle = Shortest(polar_deg);
  std::string text;
  for (std::size_t r = 0; r < rays.size(); ++r) {
    const std::uint64_t i = first + r;
    text += angle;
    text += ',';
    text += std::to_string(i);
    text += ',';
    // Seeds are integers below 2^53: written in full, never as 1e+15.
    text += std::to_string(static_cast<std::uint64_t>(SeedOf(scene, i)));
    for (const double c : {rays[r].out.x, rays[r].out.y, rays[r].out.z}) {
      text += ',';
      text += Shortest(c);
    }
    text += rays[r].transmitted ? ",1" : ",0";
    text += rays[r].diffuse ? ",1\n" : ",0\n";
  }
  // The result of fwrite is not tested here: a failure stays in the stream's error flag, which
  // Commit and WriteWholeText check before the rename.
  std::fwrite(text.data(), 1, text.size(), csv);
}

void WriteDistributionHeader(std::FILE* csv) {
  std::fprintf(csv,
               "polar_deg,out_polar_lo_deg,out_polar_hi_deg,out_azimuth_lo_deg,out_azimuth_hi_deg,"
               "out_polar_centre_deg,out_azimuth_centre_deg,solid_angle_sr,rays,fraction,fraction_ci95_low,"
               "fraction_ci95_high,fraction_per_sr\n");
}

// Writes a row for every bin, empty ones included, with polar as the outer loop. Fractions are of
// all rays at this angle, not of the rays found in the bins.
void WriteDistribution(std::FILE* csv, double polar_deg, const AngleSummary& s, const Bins& bins) {
  const std::string angle = Shortest(polar_deg);
  std::string text;
  for (int p = 0; p < kPolarBins; ++p) {
    // Edges are computed from the index instead of by adding up widths, so one bin's upper edge
    // equals the next one's lower edge exactly.
    const double lo = p * kPolarBinDeg, hi = (p + 1) * kPolarBinDeg;
    // The solid angle of a bin is (cos lo - cos hi) times its azimuth width in radians. A bin from
    // 0 to 10 degrees and 10 degrees wide would cover about 0.00265 sr. Bins near the poles are
    // smaller, which is why the last column divides by it.
    const double band = std::cos(Radians(lo)) - std::cos(Radians(hi));
    for (int a = 0; a < kAzimuthBins; ++a) {
      const double alo = a * kAzimuthBinDeg, ahi = (a + 1) * kAzimuthBinDeg;
      const double solid = band * Radians(kAzimuthBinDeg);
      const std::uint64_t k = bins.distribution[static_cast<std::size_t>(p) * kAzimuthBins + a];
      const auto [low, high] = Wilson95(k, s.rays);
      const double fraction = Fraction(k, s.rays);
      for (const std::string& field :
           {angle, Shortest(lo), Shortest(hi), Shortest(alo), Shortest(ahi), Shortest(0.5 * (lo + hi)),
            Shortest(0.5 * (alo + ahi)), Shortest(solid), std::to_string(k), Shortest(fraction), Shortest(low),
            Shortest(high)}) {
        text += field;
        text += ',';
      }
      text += Shortest(fraction / solid);
      text += '\n';
    }
  }
  std::fwrite(text.data(), 1, text.size(), csv);
}

void WriteAnglesCsv(std::FILE* csv, const Scene& scene, const std::vector<AngleSummary>& summaries) {
  std::string text = "polar_deg,rays,fresnel_transmittance,facet_from_behind";
  // This order must match the list of counts in the row loop below; each name stands for four
  // columns.
  const char* names[] = {"transmitted", "front", "back", "in_plane", "nan", "diffuse"};
  for (const char* n : names) {
    const std::string name = n;
    text += "," + name + "_rays," + name + "_fraction," + name + "_fraction_ci95_low," + name + "_fraction_ci95_high";
  }
  text += ",unexplained_rays,nonzero_returns\n";
  for (const AngleSummary& s : summaries) {
    const Expected e = ExpectedAt(scene, s.polar_deg);
    text += Shortest(s.polar_deg) + "," + std::to_string(s.rays) + "," + Shortest(FresnelOrZero(e)) + "," +
            (FacetFromBehind(e) ? "1" : "0");
    for (const std::uint64_t k : {s.transmitted, s.front, s.back, s.in_plane, s.nan, s.diffuse}) {
      const auto [low, high] = Wilson95(k, s.rays);
      text += "," + std::to_string(k) + "," + Shortest(Fraction(k, s.rays)) + "," + Shortest(low) + "," +
              Shortest(high);
    }
    text += "," + std::to_string(s.unexplained) + "," + std::to_string(s.nonzero_returns) + "\n";
  }
  std::fwrite(text.data(), 1, text.size(), csv);
}

// Pairs a file name with the function that fills it. A name added here also belongs in
// NamedAsOutput, so that a later run recognises the file.
std::vector<WholeFile> WholeFiles() {
  return {
      {"angles.csv", [](std::FILE* f, const RunInfo&, const Plan& plan,
                        const Traced& traced) { WriteAnglesCsv(f, plan.scene, traced.summaries); }},
  };
}

std::vector<fs::path> WritePictures(const fs::path& out, const std::vector<std::string>& formats, const Plan& plan,
                                    const Traced& traced, std::vector<std::string>& errors) {
  std::vector<fs::path> written;
#ifdef QEL_TRACE_HAVE_PLPLOT
  // Each picture is tried on its own: a failure adds its message to `errors` and the remaining
  // ones are still drawn. A path enters the returned list only after its drawing succeeded.
  auto attempt = [&](const fs::path& file, const std::function<void()>& draw) {
    try {
      draw();
      written.push_back(file);
    } catch (const std::exception& e) {
      errors.push_back(e.what());
    }
  };
  for (const std::string& format : formats) {
    if (plan.map_index && *plan.map_index < traced.summaries.size()) {
      const double angle = plan.angles[*plan.map_index];
      const AngleSummary& s = traced.summaries[*plan.map_index];
      const Expected e = ExpectedAt(plan.scene, angle);
      // NamedAsOutput knows the pictures by these prefixes, so the two must change together. In
      // the titles, #gh is PLplot's escape for a Greek theta.
      const fs::path maps = out / ("directions-" + Degrees(angle) + "." + format);
      attempt(maps, [&] {
        DrawDirectionMaps(maps, format, "Outgoing directions at #gh = " + Degrees(angle) + "°", SceneLine(plan.scene),
                          plan.scene, e, s, traced.map_bins);
      });
      const fs::path profile = out / ("profile-" + Degrees(angle) + "." + format);
      attempt(profile, [&] {
        DrawProfile(profile, format, "In-plane scatter profile at #gh = " + Degrees(angle) + "°",
                    SceneLine(plan.scene), plan.scene, e, s, traced.map_bins);
      });
    }
    // A sweep over a single angle would have no curve to show.
    if (traced.summaries.size() > 1) {
      const fs::path sweep = out / ("sweep." + format);
      attempt(sweep, [&] {
        DrawSweep(sweep, format, "Facet transmission against the incidence angle", SceneLine(plan.scene), plan.scene,
                  traced.summaries);
      });
    }
  }
#else
  (void)out, (void)formats, (void)plan, (void)traced, (void)errors;
#endif
  return written;
}

void PrintTable(const RunInfo& run, const Plan& plan, const std::vector<AngleSummary>& summaries) {
  const Scene& scene = plan.scene;
  std::printf("%7s %8s %16s %16s %16s %16s %16s  %-26s %s\n", "theta", "Fresnel", "transm", "front", "back",
              "diffuse", "NaN", "mean front direction", "mean back direction");
  auto cell = [](std::uint64_t k, std::uint64_t n) {
    // The fraction and the larger side of its 95 % interval, rounded up.
    const auto [low, high] = Wilson95(k, n);
    const double f = Fraction(k, n);
    // The Wilson interval is not symmetric about the fraction, so the wider side is printed.
    // Rounding up keeps the printed range from being narrower than the real one: 0.000012 becomes
    // 0.00002.
    const double half = std::max(f - low, high - f);
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%.5f±%.5f", f, std::ceil(half * 1e5) / 1e5);
    return std::string(buffer);
  };
  std::uint64_t unexplained = 0, nonzero = 0;
  bool behind = false;
  for (const AngleSummary& s : summaries) {
    const Expected e = ExpectedAt(scene, s.polar_deg);
    // The star or blank takes one column either way, so the rows stay aligned; the star refers to
    // the note under the table.
    const std::string theta = Shortest(s.polar_deg) + (FacetFromBehind(e) ? "*" : " ");
    behind = behind || FacetFromBehind(e);
    // ± takes two bytes in UTF-8 but one column: widen the fields by one.
    std::printf("%8s %8.5f %17s %17s %17s %17s %17s  %-26s %s\n", theta.c_str(), FresnelOrZero(e),
                cell(s.transmitted, s.rays).c_str(), cell(s.front, s.rays).c_str(), cell(s.back, s.rays).c_str(),
                cell(s.diffuse, s.rays).c_str(), cell(s.nan, s.rays).c_str(), Triple(s.sum_front, s.front).c_str(),
                Triple(s.sum_back, s.back).c_str());
    unexplained += s.unexplained;
    nonzero += s.nonzero_returns;
  }
  std::printf("\n± the larger side of the 95 %% Wilson interval (bounds in summary.json and angles.csv).\n");
  if (behind) std::printf("* %s.\n", kFacetFromBehindNote);
  (void)unexplained, (void)nonzero, (void)run;
}

}  // namespace qel::trace
