#include "options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "numbers.h"
#include "summary.h"

namespace qel::trace {

std::variant<long long, std::string> ExactInteger(const std::string& text) {
  // [sign] digits [. digits] [e [sign] digits], read in decimal, exactly.
  std::size_t i = 0;
  const bool negative = i < text.size() && text[i] == '-';
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  std::string digits;
  int fraction_digits = 0;
  bool any = false;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i, any = true) digits += text[i];
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i, any = true) {
      digits += text[i];
      ++fraction_digits;
    }
  }
  long long exponent = 0;
  if (any && i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    const bool exponent_negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    bool exponent_digits = false;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i, exponent_digits = true)
      exponent = std::min<long long>(exponent * 10 + (text[i] - '0'), 100000);
    if (!exponent_digits) any = false;
    if (exponent_negative) exponent = -exponent;
  }
  if (!any || i != text.size()) return std::string("not an integer");
  // value = digits * 10^(exponent - fraction_digits); the digits dropped by a
  // negative shift must all be zeros.
  long long shift = exponent - fraction_digits;
  while (shift < 0 && !digits.empty()) {
    if (digits.back() != '0') return std::string("not an integer");
    digits.pop_back();
    ++shift;
  }
  const std::size_t first = digits.find_first_not_of('0');
  digits = first == std::string::npos ? "" : digits.substr(first);
  if (digits.empty()) return 0LL;
  if (static_cast<long long>(digits.size()) + shift > 19) return std::string("out of range");
  digits.append(static_cast<std::size_t>(shift), '0');
  unsigned long long value = 0;
  for (const char c : digits) {
    const unsigned long long d = static_cast<unsigned long long>(c - '0');
    if (value > (9223372036854775807ULL - d) / 10) return std::string("out of range");
    value = value * 10 + d;
  }
  return negative ? -static_cast<long long>(value) : static_cast<long long>(value);
}

std::optional<double> Number(const std::string& text) {
  double value = 0.0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

namespace {

// The decimal places a number was written with: "2.50" has 2, "1e-3" has 3.
int Decimals(const std::string& text) {
  const std::size_t e = text.find_first_of("eE");
  const std::string mantissa = text.substr(0, e);
  const std::size_t dot = mantissa.find('.');
  int places = dot == std::string::npos ? 0 : static_cast<int>(mantissa.size() - dot - 1);
  if (e != std::string::npos) places -= std::atoi(text.c_str() + e + 1);
  return std::max(places, 0);
}

}  // namespace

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
  // Each angle is start + i step rounded to the decimals the start and the step
  // were given with, so that 0:1:0.1 gives 0.3 rather than 0.30000000000000004.
  const int decimals = std::max(Decimals(parts[0]), Decimals(parts[2]));
  std::vector<double> angles;
  for (int i = 0; i <= static_cast<int>(steps); ++i) {
    double angle = std::min(stop, start + i * step);
    if (decimals <= 17) {
      char buffer[64];
      std::snprintf(buffer, sizeof buffer, "%.*f", decimals, angle);
      angle = std::min(stop, *Number(buffer));
    }
    angles.push_back(angle);
  }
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

// Accepts exact integers in any decimal form ("1000000", "1e6", "2.5e3") and
// hands CLI11 their plain digits.
CLI::Validator IntegerIn(long long low, long long high) {
  const std::string range = "[" + std::to_string(low) + ", " + std::to_string(high) + "]";
  return CLI::Validator(
      [=](std::string& text) -> std::string {
        const auto value = ExactInteger(text);
        if (const auto* error = std::get_if<std::string>(&value)) {
          if (*error == "out of range") return text + " is out of range " + range;
          return "'" + text + "' is not an integer; expected one in " + range;
        }
        const long long v = std::get<long long>(value);
        if (v < low || v > high) return text + " is out of range " + range;
        text = std::to_string(v);
        return {};
      },
      "");
}

}  // namespace

void DeclareOptions(CLI::App& app, Options& o) {
  app.footer(std::string("\nDirection convention:\n") + kConvention +
             "\n\nWrites into --out: summary.json (with the run's manifest), angles.csv, distribution.csv,"
             "\ndirections-<angle>.<format> (maps), profile-<angle>.<format>, sweep.<format> (for a sweep)"
             "\nand, with --csv, rays.csv.  Counts accept exact integers such as 1e6."
             "\n\nExit status: 0 done; 1 internal error; 2 bad input or a file that cannot be written (the"
             "\ntable is still printed); 4 the scatter library ended or broke the run: it crashed, aborted,"
             "\nthrew, called exit(), hung or wrote outside its record (what it did and the record in flight"
             "\nare reported; summary.json holds the finished angles); 130 interrupted by SIGINT (Ctrl-C),"
             "\n143 by SIGTERM: summary.json then holds the angles finished, marked \"interrupted\": true."
             "\nWith --check: 0 PASS, 1 FAIL (the last line of stdout says which), 2, 4, 130 and 143 as"
             "\nabove; an interrupted or ended check writes nothing.");
  app.set_version_flag("--version", std::string("qel-trace ") + kToolVersion, "print the version and exit");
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
  app.add_option("-n,--rays", o.rays, "rays per angle, in [1, 1000000000] (1e6 and the like accepted)")
      ->transform(IntegerIn(1, 1000000000))->capture_default_str()->type_name("N");
  app.add_option("--seed", o.seed, "base seed (sequential, constant) or master seed (random), in [0, 2^53]")
      ->transform(IntegerIn(0, 1LL << 53))->capture_default_str()->type_name("SEED");
  app.add_option("--seeds", o.seeds,
                 "seed rule: sequential (ray i gets SEED + i), constant (every ray SEED), random "
                 "(SplitMix64(SEED + i) >> 11)")
      ->check(CLI::IsMember({"sequential", "constant", "random"}).description(""))->capture_default_str()
      ->type_name("RULE");
  app.add_option("-j,--threads", o.threads, "threads, in [1, 4096] (default: all cores)")
      ->transform(IntegerIn(1, 4096))->capture_default_str()->type_name("N");
  app.add_option("--out", o.out, "output folder, created if missing; it must hold no files unless --overwrite")
      ->capture_default_str()->type_name("DIR");
  app.add_flag("--overwrite", o.overwrite,
               "reuse an output folder: first remove the files its previous run listed in summary.json");
  app.add_option("--library", o.library, "scatter library to load (a bare file name is taken in the current folder)")
      ->capture_default_str()->type_name("PATH");
  app.add_option("--format", o.formats, "picture formats, any of png,svg,pdf, or none")
      ->delimiter(',')->check(CLI::IsMember({"png", "svg", "pdf", "none"}).description(""))
      ->default_str(o.formats.empty() ? "none" : "png")
      ->type_name("LIST");
  app.add_option("--map-angle", o.map_angle,
                 "draw the direction maps at this traced angle (default: when one angle is traced, that one)")
      ->type_name("DEG");
  app.add_option("--call-timeout", o.call_timeout,
                 "seconds a call of the library (or its loading) may take before it counts as hung, in [0.1, 86400]")
      ->check(RealIn(0.1, 86400.0))->capture_default_str()->type_name("S");
  app.add_flag("--csv", o.csv, "also write every ray to rays.csv (streamed as the rays come)");
  app.add_flag("-q,--quiet", o.quiet, "no progress bar");
  app.add_flag("--check", o.check,
               "check the library against the release: one line per check and a verdict, PASS (exit 0) or FAIL "
               "(exit 1), also in report.html and summary.json (default --out qel-trace-check)");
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
  if (o.seeds == "sequential" && static_cast<double>(o.seed) + static_cast<double>(o.rays) > kMaxSeed)
    return "--seed: SEED + rays must not exceed 2^53 with --seeds sequential";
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
  scene.seeds = o.seeds == "constant" ? SeedRule::kConstant
                : o.seeds == "random" ? SeedRule::kRandom
                                      : SeedRule::kSequential;
  plan.threads = static_cast<unsigned>(o.threads);
  return plan;
}

}  // namespace qel::trace

namespace qel::trace {

std::string LibraryPath(const std::string& given) {
  const std::filesystem::path p = std::filesystem::u8path(given);
  if (!given.empty() && !p.has_parent_path() && !p.is_absolute()) return (std::filesystem::path(".") / p).string();
  return given;
}

std::optional<int> ParseCommandLine(CLI::App& app, std::vector<std::string> args) {
  // CLI11 takes the arguments last first, without the program name.
  if (!args.empty()) args.erase(args.begin());
  std::reverse(args.begin(), args.end());
  try {
    app.parse(args);
  } catch (const CLI::CallForHelp&) {
    std::printf("%s", app.help().c_str());
    return 0;
  } catch (const CLI::CallForVersion&) {
    std::printf("qel-trace %s\n", kToolVersion);
    return 0;
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "qel-trace: %s\nqel-trace: run qel-trace --help for the options\n", e.what());
    return kUsageError;
  }
  return std::nullopt;
}

}  // namespace qel::trace
