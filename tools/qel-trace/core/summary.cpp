/*
 * Turns the counts and direction sums of a trace into the fractions, intervals, directions and
 * JSON that the outputs share. SummaryJson assembles the document: AngleJson makes a row per
 * traced angle, FresnelCurveJson covers the planned angles, and MapJson and LobeJson describe the
 * mapped angle; CompactNumberArrays then tidies the dumped text. Wilson95 and Fraction supply the
 * rates beneath them, and SpecularDirections feeds both the rows and the maps. Nothing is kept
 * between calls, but ParameterLabel appends to the caller's warnings, and WarningCode recognises
 * warnings by their wording. Keys appear in the order they are inserted.
 */
#include "core/summary.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "base/command_line.h"

namespace qel::trace {

const char* const kConvention = R"(Directions point the way light travels.  The surface normal N (slots 7-9) spans
a right-handed frame (u, v, n): n = N/|N|, u is the host's +x made perpendicular
to n (its +y when x is N's largest component in magnitude), v = n x u; for
N = +z this is the host's own (x, y, z).  The incident ray for polar angle t and
azimuth p arrives against the normal:
    d = -(sin t cos p u + sin t sin p v + cos t n).
Outgoing rays leave on the front side where out.n > 0, on the back side where
out.n < 0.  Maps show (u.out, v.out), the direction cosines in that frame.)";

// Needs k <= n, or the square root may get a negative argument. For k = 50 and n = 100 the centre
// is 0.5 and the half-width about 0.0962, which gives roughly [0.4038, 0.5962].
std::pair<double, double> Wilson95(std::uint64_t k, std::uint64_t n) {
  // With no trials nothing is known about the rate, and the division by nn below would be 0 / 0.
  if (n == 0) return {0.0, 1.0};
  constexpr double z = 1.959963984540054;
  const double nn = static_cast<double>(n), kk = static_cast<double>(k);
  const double z2 = z * z;
  const double centre = (kk + 0.5 * z2) / (nn + z2);
  const double half = z * std::sqrt(kk * (nn - kk) / nn + 0.25 * z2) / (nn + z2);
  // At k = 0 and k = n the bounds are exactly 0 and 1.
  const double low = k == 0 ? 0.0 : std::max(0.0, centre - half);
  const double high = k == n ? 1.0 : std::min(1.0, centre + half);
  return {low, high};
}

// The test is strict, so a ray exactly along the facet plane (cosine 0) does not count as coming
// from behind.
bool FacetFromBehind(const Expected& e) { return e.facet.cosine < 0.0; }

const char* const kFacetFromBehindNote =
    "the ray meets the facet from behind (a.s < 0); the model then takes the transmittance as negative, so every ray "
    "is reflected although the Fresnel transmittance is positive";

double Fraction(std::uint64_t k, std::uint64_t n) { return static_cast<double>(k) / static_cast<double>(n); }

double FresnelOrZero(const Expected& e) { return e.facet.total_internal_reflection ? 0.0 : e.facet.transmittance; }

double BinSolidAngle(int polar_bin) {
  // Equal steps in polar angle do not cover equal solid angles, so counts must be divided by this
  // before bins are compared. With bins of 2 degrees, the cosine difference is about 0.00061 for 0
  // to 2 degrees but 0.0349 for 88 to 90, some 57 times as much.
  const double lo = polar_bin * kPolarBinDeg, hi = (polar_bin + 1) * kPolarBinDeg;
  return (qel::math::CrCos(Radians(lo)) - qel::math::CrCos(Radians(hi))) * Radians(kAzimuthBinDeg);
}

Vec3 MeanDirection(const Vec3& sum, std::uint64_t n) {
  return n == 0 ? Vec3{NAN, NAN, NAN} : (1.0 / static_cast<double>(n)) * sum;
}

const char* SideOf(const NormalFrame& f, const Vec3& d) {
  // A NaN component makes both comparisons false, so such a direction is reported as "in_plane".
  const double side = Dot(d, f.n);
  return side > 0.0 ? "front" : side < 0.0 ? "back" : "in_plane";
}

// The buffer is taken as a reference to an array, so sizeof gives its full length; as a plain
// pointer it would give the size of a pointer and the bounds below would be wrong.
std::string ParameterLabel(const char (&buffer)[QelParamNameBytes], int status, std::vector<std::string>& warnings) {
  // A non-zero status is recorded but does not stop the label from being read and returned.
  if (status != 0)
    warnings.push_back("UserParamNames returned " + std::to_string(status) + " for parameter 1 (expected 0)");
  // The search for the zero byte must come before strcmp and the conversion to a string, both of
  // which would read past the buffer if there were none.
  const void* zero = std::memchr(buffer, 0, sizeof buffer);
  if (zero == nullptr) {
    warnings.push_back("the label of parameter 1 has no zero byte within its " + std::to_string(sizeof buffer) +
                       " bytes; shown cut to " + std::to_string(sizeof buffer) + " bytes");
    return std::string(buffer, sizeof buffer);
  }
  // Its 18 characters and the zero byte fill the 19-byte buffer exactly.
  static const char kDocumentedLabel[] = "Orientation of QEL";
  if (std::strcmp(buffer, kDocumentedLabel) != 0)
    warnings.push_back(std::string("parameter 1 is labelled '") + buffer + "', not '" + kDocumentedLabel +
                       "' as the documented model labels it");
  return buffer;
}

std::vector<Specular> SpecularDirections(const Scene& scene, const Expected& e) {
  std::vector<Specular> list = {{"incident", e.incident}, {"surface_mirror", e.surface_mirror}};
  // Both conditions matter: in mirror mode the refracted direction is left out even if it was
  // computed, and under total internal reflection at the surface there is none to dereference.
  if (scene.refract && e.surface_refracted) list.push_back({"surface_refracted", *e.surface_refracted});
  // Under total internal reflection AtFacet leaves the transmitted vector at zero, and Unit would
  // divide by its zero length.
  if (!e.facet.total_internal_reflection) list.push_back({"facet_transmitted", Unit(e.facet.transmitted)});
  list.push_back({"facet_reflected", Unit(e.facet.reflected)});
  return list;
}

namespace {

nlohmann::ordered_json Json(const Vec3& v) { return {v.x, v.y, v.z}; }

// `name_rays`, `name_fraction` and `name_fraction_ci95`.
void PutFraction(nlohmann::ordered_json& row, const std::string& name, std::uint64_t k, std::uint64_t n) {
  // All three keys come from the same k and n, so count, fraction and interval cannot disagree.
  // The braces with two numbers become a JSON array.
  const auto [low, high] = Wilson95(k, n);
  row[name + "_rays"] = k;
  row[name + "_fraction"] = Fraction(k, n);
  row[name + "_fraction_ci95"] = {low, high};
}

// Puts every array of plain numbers on one line ("[0.5, 1, 2]"): the maps'
// rows and the directions stay readable instead of one number per line.
std::string CompactNumberArrays(const std::string& text) {
  // Works on the dumped text, copying it character by character and rewriting a bracketed stretch
  // when it proves to be a plain number array. For instance "[", "0.5," and "1" and "]" on four
  // indented lines become "[0.5, 1]".
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '[') {
      out += text[i];
      continue;
    }
    // Finds the next bracket, brace or quote. If it is not a closing bracket, the array holds
    // nested values or strings and is not plain.
    const std::size_t close = text.find_first_of("[]{}\"", i + 1);
    // Beyond the closing bracket, the content may hold just number characters and whitespace, and
    // must have at least one digit. An empty array therefore stays as it is, and so does one with
    // a null in it, since its letters are not in the set.
    const bool plain = close != std::string::npos && text[close] == ']' &&
                       text.find_first_not_of("0123456789+-.eE, \n", i + 1) == close &&
                       text.find_first_of("0123456789", i + 1) < close;
    // Just the bracket is copied and the scan goes on inside, so the rows of a nested array, such
    // as a map's counts, are still compacted one by one.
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
      // Whitespace is held back until the next character and kept, as one space, just after a
      // comma. The indentation after "[" and before "]" thus disappears.
      if (space && out.back() == ',') out += ' ';
      space = false;
      out += c;
    }
    out += ']';
    // Leaves i on the closing bracket already written; the loop's increment then steps past it.
    i = close;
  }
  return out;
}

}  // namespace

// The row has the same keys for every angle: a value that does not exist is written as null rather
// than left out, so a reader need not test for the key.
nlohmann::ordered_json AngleJson(const Scene& scene, const AngleSummary& s) {
  using nlohmann::ordered_json;
  const Expected& e = s.expected;
  ordered_json row;
  row["polar_deg"] = s.polar_deg;
  row["rays"] = s.rays;
  row["fresnel_transmittance"] = FresnelOrZero(e);
  row["facet_from_behind"] = FacetFromBehind(e);
  // A default-constructed ordered_json is null, which is what an angle met from the front gets.
  row["note"] = FacetFromBehind(e) ? ordered_json(kFacetFromBehindNote) : ordered_json();
  PutFraction(row, "transmitted", s.transmitted, s.rays);
  PutFraction(row, "front", s.front, s.rays);
  PutFraction(row, "back", s.back, s.rays);
  PutFraction(row, "in_plane", s.in_plane, s.rays);
  PutFraction(row, "nan", s.nan, s.rays);
  PutFraction(row, "diffuse", s.diffuse, s.rays);
  row["unexplained_rays"] = s.unexplained;
  row["nonzero_returns"] = s.nonzero_returns;
  // A mean over no ray does not exist: null, as every missing direction is.
  const auto mean = [](const Vec3& sum, std::uint64_t n) {
    return n == 0 ? ordered_json() : Json(MeanDirection(sum, n));
  };
  // Adds the sums before dividing, so each side weighs by its rays: with 300 front and 100 back
  // rays the divisor is 400. Averaging the two side means instead would give the 100 as much
  // weight as the 300.
  row["mean_direction"] = mean(s.sum_front + s.sum_back, s.front + s.back);
  row["mean_front_direction"] = mean(s.sum_front, s.front);
  row["mean_back_direction"] = mean(s.sum_back, s.back);
  row["incident_direction"] = Json(e.incident);
  row["surface_mirror_direction"] = Json(e.surface_mirror);
  row["surface_refracted_direction"] = e.surface_refracted ? Json(*e.surface_refracted) : ordered_json();
  row["facet_transmitted_direction"] =
      e.facet.total_internal_reflection ? ordered_json() : Json(Unit(e.facet.transmitted));
  row["facet_reflected_direction"] = Json(Unit(e.facet.reflected));
  // Starts as an explicit array, because the elements pushed below are objects and the list must
  // stay an array.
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

// The counts are stored row by row with u running fastest, so bin (u, v) is at v * kMapBins + u; a
// vector that is not empty must hold kMapBins squared entries.
nlohmann::ordered_json MapJson(const Scene& scene, const AngleSummary& s, bool front,
                               const std::vector<std::uint64_t>& c) {
  using nlohmann::ordered_json;
  const Expected& e = s.expected;
  ordered_json map;
  map["polar_deg"] = s.polar_deg;
  map["side"] = front ? "front" : "back";
  map["bins_u"] = kMapBins;
  map["bins_v"] = kMapBins;
  map["extent"] = {-1.0, 1.0};
  // The direction cosines span -1 to 1, a width of 2, shared among kMapBins bins.
  map["bin_size"] = 2.0 / kMapBins;
  std::uint64_t total = 0;
  ordered_json rows = ordered_json::array();
  for (int v = 0; v < kMapBins; ++v) {
    ordered_json row = ordered_json::array();
    for (int u = 0; u < kMapBins; ++u) {
      // An empty vector gives a full grid of zeros, so the map keeps its shape when no ray was
      // counted.
      const std::uint64_t n = c.empty() ? 0 : c[static_cast<std::size_t>(v) * kMapBins + u];
      total += n;
      row.push_back(n);
    }
    rows.push_back(std::move(row));
  }
  // The total is summed from the bins written here, so it agrees with "counts" by construction.
  map["rays"] = total;
  map["counts"] = std::move(rows);
  ordered_json specular = ordered_json::array();
  // Keeps the directions whose side equals this map's own "side" value; one lying exactly in the
  // surface plane matches neither map.
  for (const Specular& sp : SpecularDirections(scene, e))
    if (std::string(SideOf(e.frame, sp.direction)) == map["side"])
      specular.push_back({{"name", sp.name}, {"u", Dot(sp.direction, e.frame.u)}, {"v", Dot(sp.direction, e.frame.v)}});
  map["specular"] = specular;
  return map;
}

std::pair<int, int> LobeWedge(double azimuth_deg) {
  // fmod keeps the sign of its argument, so -30 stays -30 and the next line lifts it to 330. This
  // lets callers pass angles outside one turn.
  double a = std::fmod(azimuth_deg, 360.0);
  if (a < 0.0) a += 360.0;
  // The bin edge nearest the half-plane, and the bins on either side of it.
  const int edge = static_cast<int>(std::lround(a / kAzimuthBinDeg)) % kAzimuthBins;
  // Bin number edge starts at the edge and the one before it ends there. Adding kAzimuthBins
  // before subtracting 1 keeps the result from going negative: edge 0 pairs the last bin with bin
  // 0.
  return {(edge + kAzimuthBins - 1) % kAzimuthBins, edge};
}

// Builds each curve by pooling the two azimuth bins of a wedge at every polar step. A distribution
// that is not empty must hold kPolarBins * kAzimuthBins counts, polar bin by polar bin.
std::vector<LobeCurve> Lobe(const Scene& scene, std::uint64_t rays, const std::vector<std::uint64_t>& distribution) {
  struct Plane {
    const char* name;
    double positive_deg, negative_deg;  // the half-planes' azimuths about n
  };
  // These sums may exceed 360 degrees, for example 360 + 270 = 630; LobeWedge folds them back,
  // here to 270.
  const Plane planes[] = {{"incidence", scene.azimuth_deg + 180.0, scene.azimuth_deg},
                          {"across", scene.azimuth_deg + 90.0, scene.azimuth_deg + 270.0}};
  constexpr int kHalf = kPolarBins / 2;  // polar bins on each side
  std::vector<LobeCurve> curves;
  for (const Plane& plane : planes) {
    const auto positive = LobeWedge(plane.positive_deg), negative = LobeWedge(plane.negative_deg);
    for (const bool front : {true, false}) {
      LobeCurve c{plane.name, front ? "front" : "back", {}, {}, {}, {}};
      // q: the polar bin counted from the side's axis, 0 nearest it.
      const auto put = [&](const std::pair<int, int>& wedge, int q, double sign) {
        // Polar bins are counted from +n, so the back side runs through them in reverse: q = 0 is
        // the last bin, the one around -n.
        const int p = front ? q : kPolarBins - 1 - q;
        const std::size_t row = static_cast<std::size_t>(p) * kAzimuthBins;
        const std::uint64_t k = distribution.empty() ? 0
                                                     : distribution[row + static_cast<std::size_t>(wedge.first)] +
                                                           distribution[row + static_cast<std::size_t>(wedge.second)];
        // The two bins of the wedge lie in the same polar bin and have equal solid angles, so one
        // is computed and multiplied.
        const double solid = kLobeWedgeBins * BinSolidAngle(p);
        // The interval is for the pooled count of both bins against all rays of the angle, not
        // just those that left on this side. Dividing both bounds by the constant solid angle
        // below keeps it a valid interval for the density.
        const auto [low, high] = Wilson95(k, rays);
        c.angle_deg.push_back(sign * ((q + 0.5) * kPolarBinDeg));
        c.rays.push_back(k);
        c.per_sr.push_back(Fraction(k, rays) / solid);
        c.per_sr_ci95.emplace_back(low / solid, high / solid);
      };
      // Goes from the outermost bin inwards on the negative half and then outwards on the positive
      // one, so angle_deg rises from -89 to 89 and the points can be joined in order.
      for (int q = kHalf - 1; q >= 0; --q) put(negative, q, -1.0);
      for (int q = 0; q < kHalf; ++q) put(positive, q, 1.0);
      curves.push_back(std::move(c));
    }
  }
  return curves;
}

nlohmann::ordered_json LobeJson(const Scene& scene, const AngleSummary& s,
                                const std::vector<std::uint64_t>& distribution) {
  using nlohmann::ordered_json;
  ordered_json lobe;
  lobe["polar_deg"] = s.polar_deg;
  lobe["rays"] = s.rays;
  lobe["bin_polar_deg"] = kPolarBinDeg;
  lobe["wedge_deg"] = kLobeWedgeDeg;
  lobe["value"] = "fraction of the angle's rays per steradian in each bin, with its 95 % Wilson score interval";
  lobe["curves"] = ordered_json::array();
  // The ray count passed here is the denominator of every density, so it must be that of the angle
  // the distribution was counted for.
  for (const LobeCurve& c : Lobe(scene, s.rays, distribution)) {
    ordered_json curve;
    curve["plane"] = c.plane;
    curve["side"] = c.side;
    curve["angle_deg"] = c.angle_deg;
    curve["rays"] = c.rays;
    curve["per_sr"] = c.per_sr;
    ordered_json ci = ordered_json::array();
    // Two numbers in braces are pushed as one [low, high] array, giving an entry per angle in step
    // with "per_sr".
    for (const auto& [low, high] : c.per_sr_ci95) ci.push_back({low, high});
    curve["per_sr_ci95"] = std::move(ci);
    lobe["curves"].push_back(std::move(curve));
  }
  return lobe;
}

nlohmann::ordered_json FresnelCurveJson(const Scene& scene, const std::vector<double>& planned) {
  using nlohmann::ordered_json;
  std::vector<double> grid;
  // 90 / 0.25 is 360 steps, hence 361 points with both ends included. The step is a power of two,
  // so each product k * 0.25 is exact.
  const int steps = static_cast<int>(90.0 / kFresnelCurveStepDeg);
  for (int k = 0; k <= steps; ++k) grid.push_back(k * kFresnelCurveStepDeg);
  grid.insert(grid.end(), planned.begin(), planned.end());
  // unique removes equal neighbours alone, so the sort has to come first. A planned 45 merges with
  // the grid's own 45, while 45.1 adds a point.
  std::sort(grid.begin(), grid.end());
  grid.erase(std::unique(grid.begin(), grid.end()), grid.end());
  ordered_json polar = ordered_json::array(), fresnel = ordered_json::array(), behind = ordered_json::array();
  // The stretch now open: first is set while the ray comes from behind, and last follows the
  // latest such angle.
  std::optional<double> first, last;
  for (const double angle : grid) {
    const Expected e = ExpectedAt(scene, angle);
    polar.push_back(angle);
    fresnel.push_back(FresnelOrZero(e));
    if (FacetFromBehind(e)) {
      if (!first) first = angle;
      last = angle;
    } else if (first) {
      // The first angle met from the front closes the stretch. If 70.25 and 70.5 are from behind
      // and 70.75 is not, [70.25, 70.5] is stored; a single angle gives a pair of equal values.
      behind.push_back({*first, *last});
      first.reset();
    }
  }
  // A stretch that reaches the end of the grid has no later angle to close it, so it is stored
  // here.
  if (first) behind.push_back({*first, *last});
  ordered_json curve;
  curve["step_deg"] = kFresnelCurveStepDeg;
  curve["polar_deg"] = std::move(polar);
  curve["fresnel_transmittance"] = std::move(fresnel);
  curve["facet_from_behind_deg"] = std::move(behind);
  return curve;
}

// The phrases are searched for anywhere in the text because a warning may begin with its angles.
// They must stay in step with the messages, such as those of ParameterLabel: a reworded message
// that matches no phrase gets the fallback code.
const char* WarningCode(const std::string& text) {
  // By what the text of each kind says; the first that matches.
  static const std::pair<const char*, const char*> kinds[] = {
      {"UserParamNames returned ", "label-status"},
      {"the label of parameter 1 has no zero byte", "label-unterminated"},
      {"parameter 1 is labelled '", "label-unexpected"},
      {" left in directions the documented model does not give", "unexplained-rays"},
      {"UserScatterDefinition returned non-zero for ", "nonzero-returns"},
      {" left with a non-finite direction", "nonfinite-directions"},
      {" left with a direction that is not a unit vector", "nonunit-directions"},
      {", which the record's contract leaves alone", "contract-writes"},
      {"this build draws no pictures", "no-pictures"},
  };
  for (const auto& [says, code] : kinds)
    if (text.find(says) != std::string::npos) return code;
  return "file-not-written";
}

std::string SummaryJson(const RunInfo& run, const Plan& plan, const Traced& traced) {
  using nlohmann::ordered_json;
  const Scene& scene = plan.scene;
  ordered_json json;
  json["schema_version"] = kSummarySchemaVersion;
  json["tool_version"] = kToolVersion;
  json["check"] = run.check;  // the verdict first; null for a run that traces a scene
  json["command_line"] = run.command_line;
  json["command_line_text"] = run.command_line_text;
  json["command_line_shell"] = ShellName(kNativeShell);
  json["library"] = {{"path", run.library.path},
                     {"size", run.library.size},
                     {"sha256", run.library.sha256},
                     {"label", run.library.label},
                     {"file_version", run.library.file_version.empty() ? ordered_json(nullptr)
                                                                       : ordered_json(run.library.file_version)}};
  json["threads"] = plan.threads;
  json["seed_rule"] = {
      {"name", SeedRuleName(scene.seeds)},
      {"seed", scene.base_seed},
      {"rule", scene.seeds == SeedRule::kSequential ? "ray i gets seed + i"
               : scene.seeds == SeedRule::kConstant ? "every ray gets seed"
                                                    : "ray i gets double(SplitMix64(seed + i) >> 11)"}};
  json["platform"] = run.platform;
  json["started_utc"] = run.started_utc;
  json["elapsed_s"] = run.elapsed_s;
  json["files"] = run.files;
  json["interrupted"] = run.interrupted;
  json["ended_by_library"] = run.ended_by_library;
  json["message"] = run.message.empty() ? ordered_json() : ordered_json(run.message);
  json["warnings"] = run.warnings;
  // Filled in the order of the warnings, so code i belongs to warning i.
  json["warning_codes"] = ordered_json::array();
  for (const std::string& w : run.warnings) json["warning_codes"].push_back(WarningCode(w));
  json["parameter_1_label"] = run.library.label;
  json["scene"] = {{"azimuth_deg", scene.azimuth_deg},
                   {"orientation_deg", scene.orientation_deg},
                   {"index_entered", scene.index_entered},
                   {"index_arrived", scene.index_arrived},
                   {"mode", run.mode},
                   {"normal", Json(scene.normal)},
                   {"rays_per_angle", scene.rays},
                   {"base_seed", scene.base_seed},
                   {"angles_planned", plan.angles.size()}};
  json["convention"] = kConvention;
  json["interval"] = "95 % Wilson score interval of each fraction (z = 1.959963984540054)";
  // Has a row for each angle summarised, which may be fewer than "angles_planned"; the Fresnel
  // curve below is computed from the plan and does not depend on how many were traced.
  json["angles"] = ordered_json::array();
  for (const AngleSummary& s : traced.summaries) json["angles"].push_back(AngleJson(scene, s));
  json["fresnel_curve"] = FresnelCurveJson(scene, plan.angles);
  json["maps"] = ordered_json::array();
  // The mapped angle is an index into the plan, and the trace may hold fewer summaries than that.
  // Both tests must pass before the element is read; otherwise "maps" stays an empty array.
  if (plan.map_index && *plan.map_index < traced.summaries.size()) {
    const AngleSummary& mapped = traced.summaries[*plan.map_index];
    json["maps"].push_back(MapJson(scene, mapped, true, traced.map_bins.front));
    json["maps"].push_back(MapJson(scene, mapped, false, traced.map_bins.back));
  }
  // The lobe of the mapped angle (null without one).
  json["lobe"] = plan.map_index && *plan.map_index < traced.summaries.size()
                     ? LobeJson(scene, traced.summaries[*plan.map_index], traced.map_bins.distribution)
                     : ordered_json();
  // A byte that is not UTF-8 (a library's label may hold any) becomes U+FFFD
  // rather than costing the whole document.
  return CompactNumberArrays(json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace)) + "\n";
}

}  // namespace qel::trace
