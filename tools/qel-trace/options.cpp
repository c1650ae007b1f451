#include "options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "base/numbers.h"
#include "core/ranges.h"
#include "core/summary.h"
#include "output/output_files.h"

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

std::string NumberProblem(const std::string& text) {
  double value = 0.0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // A number too large for a double (1e400), or written as infinity, is a
  // number out of every range; a NaN is no number.
  if (ptr == end && (ec == std::errc::result_out_of_range || std::isinf(value))) return "out of range";
  if (ec != std::errc() || ptr != end || std::isnan(value)) return "not a number";
  return {};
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
  std::vector<std::string> parts{""};
  for (const char c : text) {
    if (c == ':')
      parts.emplace_back();
    else
      parts.back() += c;
  }
  if (parts.size() != 1 && parts.size() != 3)
    return "--theta: expected ANGLE or START:STOP:STEP in degrees, got '" + text + "'";
  std::vector<double> v;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string& p = parts[i];
    const auto x = Number(p);
    const std::string in = parts.size() > 1 ? " (in '" + text + "')" : "";
    if (!x && NumberProblem(p) == "out of range")
      return "--theta: " + std::string(i < 2 ? "" : "step ") + p + " is out of range" + (i < 2 ? " [0, 90]" : "") + in;
    if (!x) return "--theta: '" + p + "' is not a number" + in + "; expected a value in [0, 90]";
    v.push_back(*x);
  }
  for (std::size_t i = 0; i < std::min<std::size_t>(v.size(), 2); ++i)
    if (v[i] < kThetaRange.low || v[i] > kThetaRange.high)
      return "--theta: " + parts[i] + " is out of range [0, 90]" + (v.size() > 1 ? " (in '" + text + "')" : "");
  if (v.size() == 1) return std::vector<double>{v[0]};
  const double start = v[0], stop = v[1], step = v[2];
  if (!(step > 0.0)) return "--theta: step " + parts[2] + " must be > 0";
  if (stop < start) return "--theta: stop " + parts[1] + " is below start " + parts[0];
  const double steps = std::floor((stop - start) / step + 1e-9);
  if (steps > 10000)
    return "--theta: more than 10001 angles; use a step of at least " + std::to_string((stop - start) / 10000);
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
  // A step that does not reach STOP is followed by STOP itself: 0:10:3 is
  // 0, 3, 6, 9 and 10, the sweep ending where it was asked to end.
  if (stop - angles.back() > 1e-9 * step) angles.push_back(stop);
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
        if (!x && NumberProblem(text) == "out of range") return text + " is out of range " + range;
        if (!x) return "'" + text + "' is not a number; expected a value in " + range;
        if (*x > high || *x < low || (low_open && *x == low)) return text + " is out of range " + range;
        return {};
      },
      "");
}
CLI::Validator RealIn(const OptionRange& r) { return RealIn(r.low, r.high, r.low_open); }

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
CLI::Validator IntegerIn(const OptionRange& r) {
  return IntegerIn(static_cast<long long>(r.low), static_cast<long long>(r.high));
}

// One of a few words, named in the message when the text is none of them.
CLI::Validator OneOf(std::vector<std::string> words) {
  return CLI::Validator(
      [=](std::string& text) -> std::string {
        if (std::find(words.begin(), words.end(), text) != words.end()) return {};
        std::string list;
        for (std::size_t i = 0; i < words.size(); ++i)
          list += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
        return "'" + text + "' is not one of " + list;
      },
      "");
}

// Any finite number, for the components of --normal.
CLI::Validator FiniteNumber(const std::string& expected) {
  return CLI::Validator(
      [=](std::string& text) -> std::string {
        if (Number(text)) return {};
        if (NumberProblem(text) == "out of range")
          return text + " is out of range (a finite number); expected " + expected;
        return "'" + text + "' is not a number; expected " + expected;
      },
      "");
}

// The footer's width: its longest lines.
constexpr std::size_t kFooterColumns = 96;

// `text` broken into lines of at most `columns` at its spaces (a double
// space within a line kept).
std::string Wrapped(const std::string& text, std::size_t columns) {
  std::string out, line;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    if (!line.empty() && line.size() + 1 + word.size() > columns) {
      out += line + "\n";
      line = word;
    } else {
      line += (line.empty() && start == 0 ? "" : " ") + word;
    }
    start = end + 1;
  }
  return out + line;
}

}  // namespace

void DeclareOptions(CLI::App& app, Options& o) {
#ifdef QEL_TRACE_HAVE_PLPLOT
  constexpr bool kPictures = true;
#else
  constexpr bool kPictures = false;  // this build draws no pictures
#endif
  app.footer(std::string("\nDirection convention:\n") + kConvention + "\n\n" +
             Wrapped(OutputFilesHelp(kPictures) + "  Counts accept exact integers such as 1e6.", kFooterColumns) +
             "\n\nqel-trace --compare LIBRARY_A LIBRARY_B [scene options] traces the scene with both libraries"
             "\n(into DIR/a and DIR/b of --out, default qel-trace-compare) and writes one summary.json and"
             "\nreport.html with both: the rays that differ in bits and, at each angle, whether the transmitted"
             "\nfractions differ (Fisher's exact test, Holm's step-down, as --check judges); --compare-scene"
             "\nOPTION=VALUE does the same for one library on the scene and the scene with --OPTION VALUE."
             "\n\nExit status: 0 done; 1 with --check, the verdict FAIL; 2 bad input or a file that cannot be"
             "\nwritten (the table is still printed); 3 an error of qel-trace itself (a message says which);"
             "\n4 the scatter library ended or broke the run: it crashed, aborted,"
             "\nthrew, called exit(), hung or wrote outside its record (what it did and the record in flight"
             "\nare reported; summary.json holds the finished angles); 5 with --strict, done (with --check,"
             "\nPASS) but with warnings (summary.json's \"warning_codes\" say which); 130 interrupted by SIGINT"
             "\n(Ctrl-C), 143 by SIGTERM: summary.json then holds the angles finished, marked"
             "\n\"interrupted\": true. With --check: 0 PASS, 1 FAIL (the last line of stdout says which), 2, 3,"
             "\n4, 5, 130 and 143 as above; an interrupted check writes nothing, one that the library ended (4)"
             "\nwrites summary.json and report.html with the checks finished and the one in progress.");
  app.set_version_flag("--version", std::string("qel-trace ") + kToolVersion, "print the version and exit");
  app.get_formatter()->column_width(34);
  app.add_option(
         "-t,--theta", o.theta,
         "incidence polar angle in degrees, ANGLE or START:STOP:STEP, in [0, 90]; a sweep ends at STOP even when "
         "the steps do not reach it (0:10:3 is 0, 3, 6, 9, 10)")
      ->capture_default_str()
      ->type_name("THETA");
  app.add_option("--azimuth", o.azimuth, "incidence azimuth in degrees, in [-360, 360]")
      ->check(RealIn(kAzimuthRange))
      ->capture_default_str()
      ->type_name("DEG");
  app.add_option("--orientation", o.orientation, "film orientation about +z in degrees (slot 51), in [-360, 360]")
      ->check(RealIn(kOrientationRange))
      ->capture_default_str()
      ->type_name("DEG");
  app.add_option("--index-entered", o.index_entered,
                 "index entered when refracting at the surface (slot 13), in (0, 100]")
      ->check(RealIn(kIndexEnteredRange))
      ->capture_default_str()
      ->type_name("INDEX");
  app.add_option("--index-arrived", o.index_arrived, "index the ray arrives from (slot 14), in (0, 100]")
      ->check(RealIn(kIndexArrivedRange))
      ->capture_default_str()
      ->type_name("INDEX");
  app.add_option("--mode", o.mode, "surface mode: refract (slot 15 = 1.0) or mirror (0.0)")
      ->check(OneOf({"refract", "mirror"}))
      ->capture_default_str()
      ->type_name("MODE");
  app.add_option("--normal", o.normal, "surface normal X,Y,Z (slots 7-9), any non-zero length")
      ->expected(3)
      ->delimiter(',')
      ->check(FiniteNumber("X,Y,Z, three numbers"))
      ->default_str("0,0,1")
      ->type_name("X,Y,Z");
  app.add_option("-n,--rays", o.rays, "rays per angle, in [1, 1000000000] (1e6 and the like accepted)")
      ->transform(IntegerIn(kRaysRange))
      ->capture_default_str()
      ->type_name("N");
  app.add_option("--seed", o.seed, "base seed (sequential, constant) or master seed (random), in [0, 2^53]")
      ->transform(IntegerIn(kSeedRange))
      ->capture_default_str()
      ->type_name("SEED");
  app.add_option("--seeds", o.seeds,
                 "seed rule: sequential (ray i gets SEED + i), constant (every ray SEED), random "
                 "(SplitMix64(SEED + i) >> 11)")
      ->check(OneOf({"sequential", "constant", "random"}))
      ->capture_default_str()
      ->type_name("RULE");
  app.add_option("-j,--threads", o.threads, "threads, in [1, 4096] (default: all cores)")
      ->transform(IntegerIn(1, 4096))
      ->capture_default_str()
      ->type_name("N");
  app.add_option("--out", o.out, "output folder, created if missing; it must hold no files unless --overwrite")
      ->capture_default_str()
      ->type_name("DIR");
  app.add_flag("--overwrite", o.overwrite,
               "reuse an output folder: first remove the files its previous run listed in summary.json");
  app.add_option("--library", o.library, "scatter library to load (a bare file name is taken in the current folder)")
      ->capture_default_str()
      ->type_name("PATH");
  auto* format = app.add_option("--format", o.formats, "picture formats, any of png,svg,pdf, or none")
                     ->delimiter(',')
                     ->check(OneOf({"png", "svg", "pdf", "none"}))
                     ->default_str(o.formats.empty() ? "none" : "png")
                     ->type_name("LIST");
#ifndef QEL_TRACE_HAVE_PLPLOT
  // This build draws no pictures (report.html holds the charts): --help does
  // not offer --format, which is still taken, so that a command line from the
  // Linux tool runs here too, with a warning when it asks for pictures.
  format->group("");
#else
  (void)format;
#endif
  app.add_option("--map-angle", o.map_angle,
                 "draw the direction maps at this traced angle (default: when one angle is traced, that one)")
      ->check(RealIn(kThetaRange))
      ->type_name("DEG");
  app.add_option("--call-timeout", o.call_timeout,
                 "seconds a call of the library (or its loading) may take before it counts as hung, in [0.1, 86400]")
      ->check(RealIn(0.1, 86400.0))
      ->capture_default_str()
      ->type_name("S");
  // Run before the options are read (compare.h); named here for --help.
  app.add_option_function<std::vector<std::string>>(
         "--compare", [](const std::vector<std::string>&) {},
         "trace the scene with library A and with library B; one report with both (see below)")
      ->expected(2)
      ->type_name("LIBRARY");
  app.add_option_function<std::string>(
         "--compare-scene", [](const std::string&) {},
         "trace the scene and the scene with --OPTION VALUE; one report with both (see below)")
      ->type_name("OPTION=VALUE");
  app.add_flag("--csv", o.csv, "also write every ray to rays.csv (streamed as the rays come)");
  app.add_flag("-q,--quiet", o.quiet, "no progress bar");
  app.add_option("--calls", o.calls,
                 "with --check: calls of the records a host passes, judged bit for bit against the release built "
                 "into qel-trace, in [1, 10^12] (about 1.5 s per 10^6 on one core)")
      ->transform(IntegerIn(1, 1000000000000LL))
      ->capture_default_str()
      ->type_name("N");
  app.add_flag("--check", o.check,
               "check the library against the release: one line per check and a verdict, PASS (exit 0) or FAIL "
               "(exit 1), also in report.html and summary.json (default --out qel-trace-check)");
  app.add_flag("--strict", o.strict,
               "exit status 5 for a run that finished (with --check, passed) but with warnings, which "
               "summary.json lists with their codes");
  app.add_option("--scenes", o.scenes,
                 "run every scene of FILE, one JSON object of options a line (\"theta\": \"0:85:5\", \"name\": ...) "
                 "or a JSON list of them, each into a folder of --out (default qel-trace-scenes) with index.json and "
                 "index.html; the other options are every scene's defaults")
      ->type_name("FILE");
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

  // The tool judges what the library does at an angle by its own optics: an
  // angle where they give no finite Fresnel transmittance (the indices so
  // small that the facet's terms underflow to 0 / 0, or a ray grazing a facet
  // between equal indices) could only be shown as nan and misjudged.
  for (const double angle : plan.angles)
    if (!std::isfinite(FresnelOrZero(ExpectedAt(scene, angle))))
      return "--index-entered " + Shortest(o.index_entered) + " and --index-arrived " + Shortest(o.index_arrived) +
             ": the facet's Fresnel transmittance at " + Degrees(angle) +
             "° is not a finite number (its terms underflow or vanish); choose other indices or angles";
  return plan;
}

}  // namespace qel::trace

namespace qel::trace {

std::string LibraryPath(const std::string& given) {
  const std::filesystem::path p = std::filesystem::u8path(given);
  if (!given.empty() && !p.has_parent_path() && !p.is_absolute()) return (std::filesystem::path(".") / p).string();
  return given;
}

namespace {

// Edits to turn a into b (Levenshtein), for "did you mean".
std::size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The option names the tool takes, long and short ("--rays", "-n").
std::vector<std::string> OptionNames(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::Option* option : app.get_options()) {
    for (const std::string& l : option->get_lnames()) names.push_back("--" + l);
    for (const std::string& s : option->get_snames()) names.push_back("-" + s);
  }
  return names;
}

// The quoting a shell of this platform needs for a path with spaces.
std::string Quoted(const std::string& text) {
#ifdef _WIN32
  return "\"" + text + "\"";
#else
  return "'" + text + "'";
#endif
}

// CLI11's list of arguments it did not expect, as given.
std::vector<std::string> Extras(const std::string& what) {
  std::vector<std::string> words;
  const std::size_t colon = what.find(": ");
  if (colon == std::string::npos) return words;
  std::string word;
  for (const char c : what.substr(colon + 2)) {
    if (c == ' ') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

// Whether args[i] follows the value of --library or --out (given as
// "--out DIR" or "--out=DIR").
bool FollowsPath(const std::vector<std::string>& args, std::size_t i) {
  if (i >= 2 && (args[i - 2] == "--library" || args[i - 2] == "--out")) return true;
  return i >= 1 && (args[i - 1].rfind("--library=", 0) == 0 || args[i - 1].rfind("--out=", 0) == 0);
}

// What an argument nobody expected is, in words: an unknown option (with the
// nearest known one), or words that follow the value of --library or --out,
// which is what a path with spaces becomes when it is not quoted.  `extra` is
// args[i] and the words of the same path after it, joined by spaces.
std::string UnexpectedArgument(const CLI::App& app, const std::string& extra, const std::vector<std::string>& args,
                               std::size_t i) {
  if (i >= 2 && (args[i - 2] == "--library" || args[i - 2] == "--out")) {
    const std::string& option = args[i - 2];
    return "'" + extra + "' follows " + option + " " + args[i - 1] +
           ", and is no option: a path with spaces must be quoted, as in " + option + " " +
           Quoted(args[i - 1] + " " + extra);
  }
  if (FollowsPath(args, i)) {
    const std::string& previous = args[i - 1];
    const std::size_t equals = previous.find('=');
    return "'" + extra + "' follows " + previous + ", and is no option: a path with spaces must be quoted, as in " +
           previous.substr(0, equals) + " " + Quoted(previous.substr(equals + 1) + " " + extra);
  }
  if (!extra.empty() && extra[0] == '-') {
    const std::string name = extra.substr(0, extra.find('='));
    std::string nearest;
    std::size_t best = 3;
    for (const std::string& known : OptionNames(app)) {
      const std::size_t d = EditDistance(name, known);
      if (d < best) best = d, nearest = known;
    }
    return "unknown option " + name + (nearest.empty() ? "" : " (did you mean " + nearest + "?)");
  }
  return "'" + extra + "' is not an option, nor the value of one (options start with --)";
}

// The option a CLI11 message names first ("--theta: ..."), or empty.
std::string NamedOption(const std::string& what) {
  const std::size_t colon = what.find(": ");
  if (colon == std::string::npos || what[0] != '-') return {};
  return what.substr(0, colon);
}

std::string NumberOf(const std::string& text) {
  std::size_t i = text.find_first_of("0123456789");
  return i == std::string::npos ? std::string() : text.substr(i, text.find_first_not_of("0123456789", i) - i);
}

}  // namespace

std::string OptionErrorMessage(const CLI::App& app, const CLI::ParseError& e, const std::vector<std::string>& args) {
  const std::string what = e.what();
  if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
    // In the order given; a word right after an unknown option is taken as
    // its value and not named again.
    // The words as CLI11 kept them (one may hold spaces); its message, split
    // at spaces, only when it kept none.
    std::vector<std::string> extras = app.remaining();
    if (extras.empty()) extras = Extras(what);
    // Where each stands, matched from the end: a value given again after its
    // option's (--theta 20 20) is the later word, and is named once.
    std::vector<std::size_t> at;
    std::size_t before = args.size();
    for (auto extra = extras.rbegin(); extra != extras.rend(); ++extra)
      for (std::size_t i = before; i-- > 1;)
        if (args[i] == *extra) {
          at.push_back(i);
          before = i;
          break;
        }
    std::reverse(at.begin(), at.end());
    std::string message;
    for (std::size_t k = 0; k < at.size(); ++k) {
      const std::string& extra = args[at[k]];
      if (k > 0 && at[k - 1] + 1 == at[k] && args[at[k - 1]][0] == '-' && extra[0] != '-') continue;
      // An unquoted path with spaces: every word up to the next option is
      // that path's, named once.
      std::string words = extra;
      std::size_t last = k;
      if (FollowsPath(args, at[k]))
        while (last + 1 < at.size() && at[last + 1] == at[last] + 1 && args[at[last + 1]][0] != '-')
          words += " " + args[at[++last]];
      message += (message.empty() ? "" : "; ") + UnexpectedArgument(app, words, args, at[k]);
      k = last;
    }
    return message.empty() ? what : message;
  }
  if (const auto* conversion = dynamic_cast<const CLI::ConversionError*>(&e)) {
    // "Could not convert: --csv = yes": a flag given a value, or a value of
    // the wrong kind.
    (void)conversion;
    const std::size_t colon = what.find(": "), equals = what.find(" = ");
    if (colon != std::string::npos && equals != std::string::npos) {
      const std::string name = what.substr(colon + 2, equals - colon - 2), value = what.substr(equals + 3);
      return name + ": cannot take the value '" + value + "'";
    }
    return what;
  }
  const std::string option = NamedOption(what);
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr && !option.empty()) {
    const std::size_t at_most = what.find("At Most "), at_least = what.find("At least "),
                      missing = what.find(" missing");
    const std::string rest = what.substr(option.size() + 2);
    if (at_most != std::string::npos) {
      const std::string wanted = NumberOf(what.substr(at_most));
      const std::string received = NumberOf(what.substr(what.find("received")));
      if (wanted == "1")
        return option + ": given " + received + " times; it takes one value" +
               (option == "--theta" ? " (a sweep is one value, START:STOP:STEP)" : "");
      return option + ": takes " + wanted + " values once, but was given " + received;
    }
    if (at_least != std::string::npos) {
      const std::string wanted = NumberOf(what.substr(at_least));
      const std::string received = NumberOf(what.substr(what.find("received")));
      return option + ": takes " + wanted + " values, but was given " + received;
    }
    if (missing != std::string::npos) return option + ": needs a value after it";
    return option + ": " + rest;
  }
  return what;
}

std::optional<std::string> QuoteInWindowsPath(const std::string& option, const std::string& value) {
  const std::size_t quote = value.find('"');
  if (quote == std::string::npos) return std::nullopt;
  return option + ": the path '" + value + "' holds a quote, which no Windows path can: a backslash right before " +
         "a closing quote keeps that quote, and what follows it, in the path; leave that backslash out, as in " +
         option + " \"" + value.substr(0, quote) + "\"";
}

std::optional<int> ParseCommandLine(CLI::App& app, std::vector<std::string> args) {
  const std::vector<std::string> given = args;
#ifdef _WIN32
  // "C:\Folder\" in cmd: named before CLI11 finds the words it swallowed
  // unexpected.
  for (std::size_t i = 1; i < args.size(); ++i) {
    for (const std::string option : {"--library", "--out"}) {
      std::optional<std::string> problem;
      if (args[i] == option && i + 1 < args.size())
        problem = QuoteInWindowsPath(option, args[i + 1]);
      else if (args[i].rfind(option + "=", 0) == 0)
        problem = QuoteInWindowsPath(option, args[i].substr(option.size() + 1));
      if (problem) {
        std::fprintf(stderr, "qel-trace: %s\nqel-trace: run qel-trace --help for the options\n", problem->c_str());
        return kUsageError;
      }
    }
  }
  // CLI11 takes /help, /rays 10 and the like on Windows; /? is the help too,
  // as for every Windows tool.
  for (std::string& a : args)
    if (a == "/?" || a == "-?") a = "--help";
#endif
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
    std::fprintf(stderr, "qel-trace: %s\nqel-trace: run qel-trace --help for the options\n",
                 OptionErrorMessage(app, e, given).c_str());
    return kUsageError;
  }
  return std::nullopt;
}

}  // namespace qel::trace
