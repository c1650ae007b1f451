// qel-trace: traces many rays through a scatter library, as a host does, and
// shows where they go.  See --help and the README's "qel-trace" section.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <unistd.h>

#include "output.h"
#include "plots.h"
#include "scatter_library.h"
#include "trace.h"

namespace {

namespace fs = std::filesystem;
using namespace qel::trace;

constexpr int kUsageError = 2;
constexpr double kMaxSeed = 0x1p53;  // seeds stay exact integers in a double

const char* const kConvention = R"(Directions point the way light travels.  The surface normal N (slots 7-9) spans
a right-handed frame (u, v, n): n = N/|N|, u is the host's +x made perpendicular
to n (its +y when x is N's largest component in magnitude), v = n x u; for
N = +z this is the host's own (x, y, z).  The incident ray for polar angle t and
azimuth p arrives against the normal:
    d = -(sin t cos p u + sin t sin p v + cos t n).
Outgoing rays leave on the front side where out.n > 0, on the back side where
out.n < 0.  Maps show (u.out, v.out), the direction cosines in that frame.)";

std::string Degrees(double x) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%g", x);
  return buffer;
}

// Parses a whole string as a finite double.
std::optional<double> Number(const std::string& text) {
  double value = 0.0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

// "ANGLE" or "START:STOP:STEP" (STOP included when the steps reach it to
// within 1e-9 of a step).  Returns the angles, or an error message.
std::variant<std::vector<double>, std::string> Angles(const std::string& text) {
  const std::string range = "angles lie in [0, 90] degrees";
  std::vector<std::string> parts{""};
  for (const char c : text) {
    if (c == ':') parts.emplace_back();
    else parts.back() += c;
  }
  if (parts.size() != 1 && parts.size() != 3)
    return "--theta: expected ANGLE or START:STOP:STEP in degrees, got '" + text + "'";
  std::vector<double> v;
  for (const std::string& p : parts) {
    const auto x = Number(p);
    if (!x) return "--theta: '" + p + "' is not a number (in '" + text + "')";
    v.push_back(*x);
  }
  for (std::size_t i = 0; i < std::min<std::size_t>(v.size(), 2); ++i)
    if (v[i] < 0.0 || v[i] > 90.0) return "--theta: " + parts[i] + " is out of range; " + range;
  if (v.size() == 1) return std::vector<double>{v[0]};
  const double start = v[0], stop = v[1], step = v[2];
  if (!(step > 0.0)) return "--theta: step " + parts[2] + " must be > 0";
  if (stop < start) return "--theta: stop " + parts[1] + " is below start " + parts[0];
  const double steps = std::floor((stop - start) / step + 1e-9);
  if (steps > 10000) return "--theta: more than 10001 angles; use a step of at least " + std::to_string((stop - start) / 10000);
  std::vector<double> angles;
  for (int i = 0; i <= static_cast<int>(steps); ++i) angles.push_back(std::min(stop, start + i * step));
  return angles;
}

// CLI11 validators that read the text themselves, so that a malformed number
// and an out-of-range one get different messages, each naming the range.
// CLI11 puts the option's name in front.
CLI::Validator RealIn(double low, double high, bool low_open = false) {
  const std::string range = std::string(low_open ? "(" : "[") + Degrees(low) + ", " + Degrees(high) + "]";
  return CLI::Validator(
      [=](std::string& text) -> std::string {
        const auto x = Number(text);
        if (!x) return "'" + text + "' is not a number; expected a value in " + range;
        if (*x > high || *x < low || (low_open && *x == low)) return text + " is out of range " + range;
        return {};
      },
      "");
}

CLI::Validator IntegerIn(long long low, long long high) {
  const std::string range = "[" + std::to_string(low) + ", " + std::to_string(high) + "]";
  return CLI::Validator(
      [=](std::string& text) -> std::string {
        long long value = 0;
        const char* end = text.data() + text.size();
        const auto [ptr, ec] = std::from_chars(text.data(), end, value);
        if (ec == std::errc::result_out_of_range) return text + " is out of range " + range;
        if (ec != std::errc() || ptr != end) return "'" + text + "' is not an integer; expected one in " + range;
        if (value < low || value > high) return text + " is out of range " + range;
        return {};
      },
      "");
}

fs::path DefaultLibrary() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return (ec ? fs::path(".") : self.parent_path()) / "libqel_scatter.so";
}

struct Options {
  std::string theta = "0:85:5";
  double azimuth = 0.0;
  double orientation = 0.0;
  double index_entered = 1.5;
  double index_arrived = 1.0;
  std::string mode = "refract";
  std::vector<double> normal{0.0, 0.0, 1.0};
  long long rays = 100000;
  long long seed = 0;
  int threads = 1;
  std::string out = "qel-trace-out";
  std::string library;
  std::optional<double> map_angle;
  bool csv = false;
  bool quiet = false;
};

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

std::string SceneLine(const Scene& s) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, "%s %g→%g, normal (%g, %g, %g), orientation %g°, azimuth %g°, %llu rays",
                s.refract ? "refract" : "mirror", s.index_arrived, s.index_entered, s.normal.x, s.normal.y, s.normal.z,
                s.orientation_deg, s.azimuth_deg, static_cast<unsigned long long>(s.rays));
  return buffer;
}

// Progress on stderr while `done` climbs to `total`; shown only on a terminal
// and only once a run has taken a second.
class Progress {
 public:
  Progress(bool enabled, std::uint64_t total) : enabled_(enabled), total_(total) {}
  // Redraws at most ten times a second.
  void Show(std::uint64_t done) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    if (elapsed < 1.0 || now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    constexpr int kWidth = 40;
    const double share = static_cast<double>(done) / static_cast<double>(total_);
    const int filled = static_cast<int>(share * kWidth);
    std::fprintf(stderr, "\r[%-*s] %5.1f%%  %.3g rays/s", kWidth, std::string(filled, '#').c_str(), 100.0 * share,
                 static_cast<double>(done) / elapsed);
    std::fflush(stderr);
    shown_ = true;
  }
  ~Progress() {
    if (shown_) std::fprintf(stderr, "\r%*s\r", 80, "");
  }

 private:
  bool enabled_;
  std::uint64_t total_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_ = start_;
};

int Fail(const std::string& message) {
  std::fprintf(stderr, "qel-trace: %s\n", message.c_str());
  return kUsageError;
}

// Declares the options on `app`, bound to `o`.
void DeclareOptions(CLI::App& app, Options& o) {
  app.footer(std::string("\nDirection convention:\n") + kConvention +
             "\n\nWrites summary.json, directions-<angle>.png (maps), sweep.png (for a sweep) and, with --csv,"
             "\nrays.csv into --out.  Exit status 2 on bad input.");
  app.get_formatter()->column_width(34);
  app.add_option("-t,--theta", o.theta, "incidence polar angle in degrees, ANGLE or START:STOP:STEP, in [0, 90]")
      ->capture_default_str()->type_name("THETA");
  app.add_option("--azimuth", o.azimuth, "incidence azimuth in degrees, in [-360, 360]")
      ->check(RealIn(-360.0, 360.0))->capture_default_str()->type_name("DEG");
  app.add_option("--orientation", o.orientation, "film orientation about +z in degrees (slot 51), in [-360, 360]")
      ->check(RealIn(-360.0, 360.0))->capture_default_str()->type_name("DEG");
  app.add_option("--index-entered", o.index_entered, "index entered when refracting at the surface (slot 13), in (0, 100]")
      ->check(RealIn(0.0, 100.0, true))->capture_default_str()->type_name("INDEX");
  app.add_option("--index-arrived", o.index_arrived, "index the ray arrives from (slot 14), in (0, 100]")
      ->check(RealIn(0.0, 100.0, true))->capture_default_str()->type_name("INDEX");
  app.add_option("--mode", o.mode, "surface mode: refract (slot 15 = 1.0) or mirror (0.0)")
      ->check(CLI::IsMember({"refract", "mirror"}).description(""))->capture_default_str()->type_name("MODE");
  app.add_option("--normal", o.normal, "surface normal X,Y,Z (slots 7-9), any non-zero length")
      ->expected(3)->delimiter(',')->default_str("0,0,1")->type_name("X,Y,Z");
  app.add_option("-n,--rays", o.rays, "rays per angle, in [1, 1000000000]")
      ->check(IntegerIn(1, 1000000000))->capture_default_str()->type_name("N");
  app.add_option("--seed", o.seed, "base seed: ray i gets seed SEED + i, in [0, 2^53 - rays]")
      ->check(IntegerIn(0, 1LL << 53))->capture_default_str()->type_name("SEED");
  app.add_option("-j,--threads", o.threads, "threads, in [1, 4096] (default: all cores)")
      ->check(IntegerIn(1, 4096))->capture_default_str()->type_name("N");
  app.add_option("--out", o.out, "output folder, created if missing")->capture_default_str()->type_name("DIR");
  app.add_option("--library", o.library, "scatter library to load")->capture_default_str()->type_name("PATH");
  app.add_option("--map-angle", o.map_angle,
                 "draw the direction maps at this traced angle (default: when one angle is traced, that one)")
      ->type_name("DEG");
  app.add_flag("--csv", o.csv, "also write every ray to rays.csv");
  app.add_flag("-q,--quiet", o.quiet, "no progress bar");
}

// What to trace, checked.
struct Plan {
  Scene scene;
  std::vector<double> angles;
  std::optional<std::size_t> map_index;  // the angle whose rays are mapped
  unsigned threads = 1;
};

// Checks what CLI11's validators cannot and turns the options into a plan;
// returns the message for the first problem found.
std::variant<Plan, std::string> MakePlan(const Options& o) {
  Plan plan;
  auto angles = Angles(o.theta);
  if (auto* error = std::get_if<std::string>(&angles)) return *error;
  plan.angles = std::get<std::vector<double>>(angles);
  for (const double c : o.normal)
    if (!std::isfinite(c)) return "--normal: components must be finite numbers";
  const Vec3 normal{o.normal[0], o.normal[1], o.normal[2]};
  // The tool normalises the normal itself: its squared length must be a
  // positive, finite, normal double.
  if (!(Dot(normal, normal) >= 0x1p-1022 && std::isfinite(Dot(normal, normal))))
    return "--normal: must have a non-zero length (components between about 1e-154 and 1e154)";
  if (static_cast<double>(o.seed) + static_cast<double>(o.rays) > kMaxSeed)
    return "--seed: SEED + rays must not exceed 2^53";
  if (o.map_angle) {
    for (std::size_t i = 0; i < plan.angles.size(); ++i)
      if (std::fabs(plan.angles[i] - *o.map_angle) < 1e-9) plan.map_index = i;
    if (!plan.map_index) return "--map-angle: " + Degrees(*o.map_angle) + " is not one of the traced angles (--theta)";
  } else if (plan.angles.size() == 1) {
    plan.map_index = 0;
  }

  Scene& scene = plan.scene;
  scene.azimuth_deg = o.azimuth;
  scene.orientation_deg = o.orientation;
  scene.index_entered = o.index_entered;
  scene.index_arrived = o.index_arrived;
  scene.refract = o.mode == "refract";
  scene.normal = normal;
  scene.rays = static_cast<std::uint64_t>(o.rays);
  scene.base_seed = static_cast<std::uint64_t>(o.seed);
  plan.threads = static_cast<unsigned>(o.threads);
  return plan;
}

// The results of a run: a summary per angle, and the rays of the mapped angle.
struct Traced {
  std::vector<AngleSummary> summaries;
  std::vector<RayResult> map_rays;
};

void WriteRays(std::FILE* csv, double polar_deg, std::uint64_t base_seed, const std::vector<RayResult>& rays) {
  for (std::size_t r = 0; r < rays.size(); ++r)
    std::fprintf(csv, "%.17g,%zu,%llu,%.17g,%.17g,%.17g,%d,%d\n", polar_deg, r,
                 static_cast<unsigned long long>(base_seed + r), rays[r].out.x, rays[r].out.y, rays[r].out.z,
                 rays[r].transmitted ? 1 : 0, rays[r].diffuse ? 1 : 0);
}

// Traces every angle of the plan on a worker thread while this one shows the
// progress; with `csv`, the rays go to that file as they come.
Traced TraceAll(ScatterFn scatter, const Plan& plan, const std::optional<fs::path>& csv, bool show_progress) {
  Traced traced;
  traced.summaries.resize(plan.angles.size());
  std::atomic<std::uint64_t> done{0};
  std::atomic<bool> finished{false};
  std::exception_ptr failure;

  auto trace_angles = [&](std::FILE* rays_file) {
    std::vector<RayResult> rays;
    for (std::size_t i = 0; i < plan.angles.size(); ++i) {
      const bool keep = rays_file != nullptr || plan.map_index == i;
      traced.summaries[i] = TraceAngle(scatter, plan.scene, plan.angles[i], plan.threads, keep ? &rays : nullptr, &done);
      if (rays_file != nullptr) WriteRays(rays_file, plan.angles[i], plan.scene.base_seed, rays);
      if (plan.map_index == i) traced.map_rays.swap(rays);
    }
  };
  std::thread tracer([&] {
    try {
      if (!csv) {
        trace_angles(nullptr);
      } else {
        WriteWholeText(*csv, [&](std::FILE* file) {
          std::fprintf(file, "polar_deg,ray,seed,out_x,out_y,out_z,facet_transmitted,diffuse\n");
          trace_angles(file);
        });
      }
    } catch (...) {
      failure = std::current_exception();
    }
    finished = true;
  });
  {
    Progress progress(show_progress, plan.scene.rays * plan.angles.size());
    while (!finished) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      progress.Show(done.load());
    }
  }
  tracer.join();
  if (failure) std::rethrow_exception(failure);
  return traced;
}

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

// Writes summary.json and the pictures; returns the files written (rays.csv,
// when asked for, was written while tracing).
std::vector<fs::path> WriteOutputs(const fs::path& out, const Options& o, const std::string& label, const Plan& plan,
                                   const Traced& traced) {
  std::vector<fs::path> written;
  if (o.csv) written.push_back(out / "rays.csv");
  const fs::path json_path = out / "summary.json";
  const std::string json = SummaryJson(o, label, plan, traced.summaries).dump(2);
  WriteWholeText(json_path, [&](std::FILE* f) { std::fprintf(f, "%s\n", json.c_str()); });
  written.push_back(json_path);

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

int Run(int argc, char** argv) {
  Options o;
  o.threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  o.library = DefaultLibrary().string();
  CLI::App app{"qel-trace: traces rays through a scatter library as a host does and shows where they go.",
               "qel-trace"};
  DeclareOptions(app, o);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : kUsageError;  // --help exits 0
  }

  auto plan_or_error = MakePlan(o);
  if (const auto* error = std::get_if<std::string>(&plan_or_error)) return Fail(*error);
  const Plan& plan = std::get<Plan>(plan_or_error);

  std::optional<qel::host::ScatterLibrary> library;
  try {
    library.emplace(o.library);
  } catch (const std::exception& e) {
    return Fail(std::string("--library: ") + e.what());
  }
  try {
    RequirePngDevice();
  } catch (const std::exception& e) {
    return Fail(e.what());
  }

  const fs::path out = o.out;
  std::error_code ec;
  fs::create_directories(out, ec);
  if (ec || !fs::is_directory(out))
    return Fail("--out: cannot create folder '" + o.out + "'" + (ec ? ": " + ec.message() : ""));
  if (::access(out.c_str(), W_OK) != 0) return Fail("--out: folder '" + o.out + "' is not writable");

  const std::string label = library->ParamLabel(1);
  std::vector<fs::path> written;
  Traced traced;
  try {
    const std::optional<fs::path> csv = o.csv ? std::optional<fs::path>(out / "rays.csv") : std::nullopt;
    traced = TraceAll(library->scatter(), plan, csv, !o.quiet && ::isatty(STDERR_FILENO) != 0);
    written = WriteOutputs(out, o, label, plan, traced);
  } catch (const std::exception& e) {
    return Fail("--out: " + std::string(e.what()));
  }

  PrintTable(o, label, plan, traced.summaries);
  std::printf("\n");
  for (const fs::path& p : written) std::printf("wrote %s\n", fs::absolute(p).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qel-trace: %s\n", e.what());
    return 1;
  }
}
