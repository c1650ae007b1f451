#include "options.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace qel::trace {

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

std::optional<double> Number(const std::string& text) {
  double value = 0.0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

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

namespace {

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

}  // namespace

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

}  // namespace qel::trace
