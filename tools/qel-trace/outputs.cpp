#include "outputs.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <system_error>

#ifdef QEL_TRACE_HAVE_PLPLOT
#include "plots.h"
#endif
#include "platform.h"

namespace qel::trace {

namespace fs = std::filesystem;

void WriteWhole(const fs::path& target, const std::function<void(const fs::path&)>& write) {
  // A dot name with the process id: hidden, unique among concurrent runs, and
  // in the target's folder so that the rename stays on one file system.
  std::string name = ".";
  name += platform::Utf8(target.filename());
  name += ".tmp-";
  name += std::to_string(platform::ProcessId());
  const fs::path temporary = target.parent_path() / platform::PathFromUtf8(name);
  try {
    write(temporary);
    std::error_code ec;
    if (!fs::is_regular_file(temporary, ec) || fs::file_size(temporary, ec) == 0)
      throw std::runtime_error("nothing was written");
    fs::rename(temporary, target, ec);
    if (ec) throw std::runtime_error(ec.message());
  } catch (const std::exception& e) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    throw std::runtime_error("cannot write '" + platform::Utf8(target) + "': " + e.what());
  }
}

void WriteWholeText(const fs::path& target, const std::function<void(std::FILE*)>& write) {
  WriteWhole(target, [&](const fs::path& temporary) {
    std::FILE* file = platform::OpenForWriting(temporary);
    if (file == nullptr) throw std::runtime_error(std::strerror(errno));
    try {
      write(file);
    } catch (...) {
      std::fclose(file);
      throw;
    }
    const bool failed = std::ferror(file) != 0;
    if (std::fclose(file) != 0 || failed) throw std::runtime_error(std::strerror(errno));
  });
}

namespace {

nlohmann::ordered_json Json(const Vec3& v) { return {v.x, v.y, v.z}; }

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

double Fraction(std::uint64_t k, std::uint64_t n) { return static_cast<double>(k) / static_cast<double>(n); }

double FresnelOrZero(const Expected& e) { return e.facet.total_internal_reflection ? 0.0 : e.facet.transmittance; }

nlohmann::ordered_json AngleJson(const Scene& scene, const AngleSummary& s) {
  using nlohmann::ordered_json;
  const Expected e = ExpectedAt(scene, s.polar_deg);
  ordered_json row;
  row["polar_deg"] = s.polar_deg;
  row["rays"] = s.rays;
  row["fresnel_transmittance"] = FresnelOrZero(e);
  row["transmitted_fraction"] = Fraction(s.transmitted, s.rays);
  row["front_fraction"] = Fraction(s.front, s.rays);
  row["back_fraction"] = Fraction(s.back, s.rays);
  row["in_plane_fraction"] = Fraction(s.in_plane, s.rays);
  row["nan_fraction"] = Fraction(s.nan, s.rays);
  row["diffuse_fraction"] = Fraction(s.diffuse, s.rays);
  row["unexplained_rays"] = s.unexplained;
  row["mean_direction"] = Json(Mean(s.sum_front + s.sum_back, s.front + s.back));
  row["mean_front_direction"] = Json(Mean(s.sum_front, s.front));
  row["mean_back_direction"] = Json(Mean(s.sum_back, s.back));
  row["incident_direction"] = Json(e.incident);
  row["surface_mirror_direction"] = Json(e.surface_mirror);
  row["surface_refracted_direction"] = e.surface_refracted ? Json(*e.surface_refracted) : ordered_json();
  row["facet_transmitted_direction"] =
      e.facet.total_internal_reflection ? ordered_json() : Json(Unit(e.facet.transmitted));
  row["facet_reflected_direction"] = Json(Unit(e.facet.reflected));
  return row;
}

nlohmann::ordered_json SummaryJson(const Options& o, const std::string& label, const Plan& plan,
                                   const std::vector<AngleSummary>& summaries) {
  const Scene& scene = plan.scene;
  nlohmann::ordered_json json;
  json["library"] = o.library;
  json["parameter_1_label"] = label;
  json["scene"] = {{"azimuth_deg", scene.azimuth_deg},     {"orientation_deg", scene.orientation_deg},
                   {"index_entered", scene.index_entered}, {"index_arrived", scene.index_arrived},
                   {"mode", o.mode},                       {"normal", Json(scene.normal)},
                   {"rays_per_angle", scene.rays},         {"base_seed", scene.base_seed}};
  json["convention"] = kConvention;
  json["angles"] = nlohmann::ordered_json::array();
  for (const AngleSummary& s : summaries) json["angles"].push_back(AngleJson(scene, s));
  return json;
}

}  // namespace

std::string SceneLine(const Scene& s) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, "%s %g→%g, normal (%g, %g, %g), orientation %g°, azimuth %g°, %llu rays",
                s.refract ? "refract" : "mirror", s.index_arrived, s.index_entered, s.normal.x, s.normal.y, s.normal.z,
                s.orientation_deg, s.azimuth_deg, static_cast<unsigned long long>(s.rays));
  return buffer;
}

void WriteRaysHeader(std::FILE* csv) {
  std::fprintf(csv, "polar_deg,ray,seed,out_x,out_y,out_z,facet_transmitted,diffuse\n");
}

void WriteRays(std::FILE* csv, double polar_deg, std::uint64_t base_seed, const std::vector<RayResult>& rays) {
  for (std::size_t r = 0; r < rays.size(); ++r)
    std::fprintf(csv, "%.17g,%zu,%llu,%.17g,%.17g,%.17g,%d,%d\n", polar_deg, r,
                 static_cast<unsigned long long>(base_seed + r), rays[r].out.x, rays[r].out.y, rays[r].out.z,
                 rays[r].transmitted ? 1 : 0, rays[r].diffuse ? 1 : 0);
}

std::vector<fs::path> WriteOutputs(const fs::path& out, const Options& o, const std::string& label, const Plan& plan,
                                   const Traced& traced) {
  std::vector<fs::path> written;
  if (o.csv) written.push_back(out / "rays.csv");
  const fs::path json_path = out / "summary.json";
  const std::string json = SummaryJson(o, label, plan, traced.summaries).dump(2);
  WriteWholeText(json_path, [&](std::FILE* f) { std::fprintf(f, "%s\n", json.c_str()); });
  written.push_back(json_path);

#ifdef QEL_TRACE_HAVE_PLPLOT
  if (plan.map_index) {
    const double angle = plan.angles[*plan.map_index];
    const fs::path png = out / ("directions-" + Degrees(angle) + ".png");
    DrawDirectionMaps(png, "Outgoing directions at #gh = " + Degrees(angle) + "°", SceneLine(plan.scene),
                      ExpectedAt(plan.scene, angle), traced.map_rays);
    written.push_back(png);
  }
  if (plan.angles.size() > 1) {
    const fs::path png = out / "sweep.png";
    DrawSweep(png, "Facet transmission against the incidence angle", SceneLine(plan.scene), plan.scene,
              traced.summaries);
    written.push_back(png);
  }
#endif
  return written;
}

void PrintTable(const Options& o, const std::string& label, const Plan& plan,
                const std::vector<AngleSummary>& summaries) {
  const Scene& scene = plan.scene;
  std::printf("library: %s\nparameter 1: %s = %g\n", o.library.c_str(), label.c_str(), scene.orientation_deg);
  std::printf("%s, %llu rays per angle, seeds %llu + i, %u threads\n\n", o.mode.c_str(),
              static_cast<unsigned long long>(scene.rays), static_cast<unsigned long long>(scene.base_seed),
              plan.threads);
  std::printf("%7s %8s %8s %8s %8s %8s %8s  %-26s %s\n", "theta", "Fresnel", "transm", "front", "back", "diffuse",
              "NaN", "mean front direction", "mean back direction");
  std::uint64_t unexplained = 0;
  for (const AngleSummary& s : summaries) {
    std::printf("%7.2f %8.5f %8.5f %8.5f %8.5f %8.5f %8.5f  %-26s %s\n", s.polar_deg,
                FresnelOrZero(ExpectedAt(scene, s.polar_deg)), Fraction(s.transmitted, s.rays),
                Fraction(s.front, s.rays), Fraction(s.back, s.rays), Fraction(s.diffuse, s.rays),
                Fraction(s.nan, s.rays), Triple(s.sum_front, s.front).c_str(), Triple(s.sum_back, s.back).c_str());
    unexplained += s.unexplained;
  }
  if (unexplained != 0)
    std::printf("\nwarning: %llu rays left in directions the documented model does not give\n",
                static_cast<unsigned long long>(unexplained));
}

}  // namespace qel::trace
