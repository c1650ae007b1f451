/*
 * Runs the tool twice from one command line, as sides A and B, then judges the two results against
 * each other. The arguments are split into those both sides share and the one difference, either a
 * library or a single scene option. The sides run one after the other, each into its own
 * subfolder, and the comparison works purely from the files they leave there. Rays are matched bit
 * by bit only for two libraries, while the transmitted counts are tested at each shared angle in
 * both modes. Side A's summary, extended with the comparison, becomes the combined summary and the
 * source of the report.
 */
#include "compare.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "check/check.h"
#include "output/report_html.h"
#include "platform/platform.h"
#include "run.h"

namespace qel::trace {

namespace fs = std::filesystem;

namespace {

// Also the way out for failures after the sides have run, such as a summary that does not read, so
// those print the usage lines and end with the bad input status too.
int Usage(const std::string& message) {
  std::fprintf(stderr, "qel-trace: %s\n", message.c_str());
  std::fprintf(stderr,
               "usage: qel-trace --compare LIBRARY_A LIBRARY_B [scene options] [--out DIR]\n"
               "       qel-trace --compare-scene OPTION=VALUE [--library L] [scene options] [--out DIR]\n");
  return ExitStatus(Ending::kBadInput);
}

// Parsing is asked not to throw, so an absent file, malformed text and a top level that is not an
// object all come back as an empty optional. The ordered type keeps the keys in file order, which
// carries through to the combined summary built from side A's.
std::optional<nlohmann::ordered_json> ReadJson(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto json = nlohmann::ordered_json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  return json;
}

// Splits at each comma with no notion of quoting. There is always one field more than there are
// commas: "a,,b" gives "a", "" and "b", and an empty line gives one empty field.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields{""};
  for (const char c : line) {
    if (c == ',')
      fields.emplace_back();
    else
      fields.back() += c;
  }
  return fields;
}

// The rays of the two sides' rays.csv whose outgoing direction, facet
// decision or fallback differ: as text, each number in its shortest exact
// form, so that equal text is equal bits.  Per angle, in the files' order.
struct AngleBits {
  // The angle exactly as the file spells it; it is compared as text and turned into a number only
  // for the summary.
  std::string polar;
  std::uint64_t rays = 0, differing = 0;
  // Ray number of the first difference at this angle, empty while none has been found.
  std::optional<std::uint64_t> first;
};
// Walks both files in lockstep, one line of each at a time, so memory grows with the number of
// angles and not of rays. An empty result means the files cannot be matched, with the reason in
// `problem`; differing rays are a normal result and are counted.
std::optional<std::vector<AngleBits>> CompareRays(const fs::path& a, const fs::path& b, std::string& problem) {
  std::ifstream in_a(a, std::ios::binary), in_b(b, std::ios::binary);
  if (!in_a || !in_b) {
    problem = "rays.csv of a side is missing";
    return std::nullopt;
  }
  std::string la, lb;
  // The first line of each file is the header: it is read past and not compared.
  std::getline(in_a, la);
  std::getline(in_b, lb);
  std::vector<AngleBits> angles;
  while (true) {
    // Both reads happen on each pass, whatever the first one returns. Joining them with && would
    // skip B's read at A's end, and a longer B would go unnoticed.
    const bool more_a = static_cast<bool>(std::getline(in_a, la)), more_b = static_cast<bool>(std::getline(in_b, lb));
    if (more_a != more_b) {
      problem = "the two sides traced different numbers of rays";
      return std::nullopt;
    }
    if (!more_a) break;
    const std::vector<std::string> fa = Fields(la), fb = Fields(lb);
    // Angle and ray number, the first two fields, must agree as text, or the lines describe
    // different rays and a difference would mean nothing. The third field is not looked at; the
    // remaining five are what is compared below.
    if (fa.size() != 8 || fb.size() != 8 || fa[0] != fb[0] || fa[1] != fb[1]) {
      problem = "the two sides' rays.csv do not hold the same rays";
      return std::nullopt;
    }
    // A new entry starts when the angle's text changes from the previous line, so this relies on
    // the rays of one angle standing together in the file.
    if (angles.empty() || angles.back().polar != fa[0]) angles.push_back({fa[0], 0, 0, std::nullopt});
    AngleBits& angle = angles.back();
    ++angle.rays;
    if (!std::equal(fa.begin() + 3, fa.end(), fb.begin() + 3)) {
      if (!angle.first) angle.first = std::stoull(fa[1]);
      ++angle.differing;
    }
  }
  return angles;
}

// The option --NAME of `args` set to `value`: its value replaced where the
// command line has it, else appended.
std::vector<std::string> WithOption(std::vector<std::string> args, const std::string& name, const std::string& value) {
  const std::string flag = "--" + name;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == flag && i + 1 < args.size()) {
      args[i + 1] = value;
      return args;
    }
    // The "=" belongs to the prefix, so an option whose name merely begins the same is not hit:
    // "--map" does not match "--map-angle=5". With name "rays" and value "1000", "--rays=500"
    // becomes "--rays=1000".
    if (args[i].rfind(flag + "=", 0) == 0) {
      args[i] = flag + "=" + value;
      return args;
    }
  }
  args.push_back(flag);
  args.push_back(value);
  return args;
}

// Run takes a whole argument vector, so the program's name has to go in front of the options.
int RunSide(const std::string& program, std::vector<std::string> args) {
  args.insert(args.begin(), program);
  return Run(args);
}

// The flush comes before the state is tested because a write error may surface only when the
// buffer is emptied. A file that did not open also gives false. Binary mode keeps the line ends as
// they are on Windows.
bool WriteText(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out.flush());
}

}  // namespace

// Only whole arguments count, and the search starts after the program's name.
bool WantsCompare(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--compare") == 0 || std::strcmp(argv[i], "--compare-scene") == 0) return true;
  return false;
}

double FisherTwoSidedP(std::uint64_t k_a, std::uint64_t n_a, std::uint64_t k_b, std::uint64_t n_b) {
  // More transmitted rays than rays is no possible table, and gets the smallest p-value there is.
  if (k_a > n_a || k_b > n_b) return 0.0;
  const double big_n = static_cast<double>(n_a + n_b), k = static_cast<double>(k_a + k_b), n = static_cast<double>(n_a);
  // log P(X = x) for X, the transmitted count of side A, hypergeometric with
  // the margins: N rays, K transmitted, n of them side A's.
  const auto log_choose = [](double m, double j) {
    // Logarithms of factorials through lgamma, as m! is gamma(m + 1); the factorials themselves
    // overflow a double beyond 170!.
    return std::lgamma(m + 1.0) - std::lgamma(j + 1.0) - std::lgamma(m - j + 1.0);
  };
  const double log_all = log_choose(big_n, n);
  const auto log_p = [&](double x) { return log_choose(k, x) + log_choose(big_n - k, n - x) - log_all; };
  const double observed = log_p(static_cast<double>(k_a));
  // The smallest count side A can have with these margins. The sum is compared before subtracting
  // because unsigned arithmetic would wrap below zero. For 8 of 10 against 9 of 10, 27 exceeds 20,
  // so low is 7: only 3 rays in all were not transmitted, and side A has 10. The upper end is
  // min(17, 10) = 10.
  const std::uint64_t low = n_a + k_a + k_b > n_a + n_b ? n_a + k_a + k_b - (n_a + n_b) : 0;
  const std::uint64_t high = std::min<std::uint64_t>(k_a + k_b, n_a);
  double p = 0.0;
  // The tables no more likely than the observed one, to a relative 1e-7 (the
  // rounding of the logarithms), summed.
  for (std::uint64_t x = low; x <= high; ++x) {
    // For 3 of 3 against 0 of 3, x runs from 0 to 3 with probabilities 1/20, 9/20, 9/20 and 1/20.
    // The observed x = 3 admits itself and x = 0, so p is 0.1. With no rays on one side, x = 0 is
    // the only table and p is 1.
    const double lp = log_p(static_cast<double>(x));
    if (lp <= observed + 1e-7) p += std::exp(lp);
  }
  // When the observed table is the likeliest, all tables are summed, and rounding can carry the
  // total just above 1.
  return std::min(1.0, p);
}

int Compare(int argc_in, char** argv_in) {
  // UTF-8 arguments on every platform (Windows' wide command line), as a run reads them.
  const std::vector<std::string> argv = platform::Utf8Arguments(argc_in, argv_in);
  const int argc = static_cast<int>(argv.size());
  // Arguments not handled here go to both sides unchanged, and are left for the runs themselves to
  // accept or refuse.
  std::vector<std::string> rest;
  std::optional<std::string> library_a, library_b, scene_change;
  std::string out_text = "qel-trace-compare";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--compare") {
      if (i + 2 >= argc) return Usage("--compare takes two libraries, A and B");
      library_a = argv[++i];
      library_b = argv[++i];
    } else if (arg == "--compare-scene") {
      if (i + 1 >= argc) return Usage("--compare-scene takes OPTION=VALUE, the second scene's change");
      scene_change = argv[++i];
    } else if (arg == "--out") {
      if (i + 1 >= argc) return Usage("--out takes a folder");
      out_text = argv[++i];
    } else if (arg == "--csv" || arg == "-q" || arg == "--quiet" || arg == "--overwrite") {
      // every side writes rays.csv, quietly, into its own folder
    } else {
      rest.push_back(arg);
    }
  }
  // Equal means both forms were given or neither was; exactly one is required.
  if (library_a.has_value() == scene_change.has_value())
    return Usage("give either --compare LIBRARY_A LIBRARY_B or --compare-scene OPTION=VALUE");
  const bool libraries = library_a.has_value();
  if (libraries && std::find(rest.begin(), rest.end(), "--library") != rest.end())
    return Usage("--compare names both libraries: no --library beside it");
  if (std::find(rest.begin(), rest.end(), "--check") != rest.end())
    return Usage("--compare traces a scene: no --check");
  std::vector<std::string> args_a = rest, args_b = rest;
  std::string change_name, change_value;
  if (libraries) {
    args_a.insert(args_a.end(), {"--library", *library_a});
    args_b.insert(args_b.end(), {"--library", *library_b});
  } else {
    // Split at the first "=", so the value may itself contain one. The name may come with or
    // without its dashes: "--rays=1000" and "rays=1000" mean the same.
    const std::size_t eq = scene_change->find('=');
    if (eq == std::string::npos || eq == 0)
      return Usage("--compare-scene: expected OPTION=VALUE, got '" + *scene_change + "'");
    change_name = scene_change->substr(0, eq);
    if (change_name.rfind("--", 0) == 0) change_name = change_name.substr(2);
    change_value = scene_change->substr(eq + 1);
    // These are not part of a scene: the output folder of each side is set below, and the other
    // two would change what kind of comparison this is.
    if (change_name == "library" || change_name == "out" || change_name == "check")
      return Usage("--compare-scene changes a scene option, not --" + change_name);
    args_b = WithOption(args_b, change_name, change_value);
  }
  const fs::path out = fs::u8path(out_text);
  std::error_code ec;
  fs::create_directories(out, ec);
  if (ec) return Usage("cannot create " + platform::PathText(out) + ": " + ec.message());
  // The list ends with a bare --out whose value is the folder pushed below, so nothing may be
  // appended in between.
  for (auto* args : {&args_a, &args_b})
    args->insert(args->end(), {"--csv", "-q", "--format", "none", "--overwrite", "--out"});
  // The sides' folders as UTF-8 text, as a command line holds paths.
  const std::string separator(1, static_cast<char>(fs::path::preferred_separator));
  args_a.push_back(out_text + separator + "a");
  args_b.push_back(out_text + separator + "b");
  std::printf("qel-trace --compare: side A into %s\n", platform::PathText(out / "a").c_str());
  // A failed side ends the comparison with that side's own status: side B is not started after A
  // fails, and no combined files are written.
  if (const int status = RunSide(argv[0], args_a); status != 0) return status;
  std::printf("\nqel-trace --compare: side B into %s\n", platform::PathText(out / "b").c_str());
  if (const int status = RunSide(argv[0], args_b); status != 0) return status;

  const auto a = ReadJson(out / "a" / "summary.json"), b = ReadJson(out / "b" / "summary.json");
  if (!a || !b) return Usage("a side's summary.json does not read");
  using nlohmann::ordered_json;
  ordered_json compare;
  compare["mode"] = libraries ? "libraries" : "scenes";
  // The summaries are const here, so operator[] cannot add a missing key: the three keys read must
  // be present in both.
  const auto side = [](const ordered_json& s, const fs::path& folder) {
    return ordered_json{{"folder", platform::PathText(folder)},
                        {"library", s["library"]},
                        {"scene", s["scene"]},
                        {"command_line", s["command_line"]}};
  };
  compare["a"] = side(*a, out / "a");
  compare["b"] = side(*b, out / "b");
  if (!libraries) compare["change"] = {{"option", "--" + change_name}, {"value", change_value}};
  // Side A's angles and curves already stand at the top level of the combined summary, so only B's
  // need to be carried inside "compare".
  compare["b"]["angles"] = (*b)["angles"];
  compare["b"]["fresnel_curve"] = (*b)["fresnel_curve"];
  // Tested first because a summary may lack this key; null is stored then.
  compare["b"]["lobe"] = b->contains("lobe") ? (*b)["lobe"] : ordered_json();

  // The bits: the same rays of two libraries, one scene.
  std::uint64_t differing = 0, compared = 0;
  if (libraries) {
    std::string problem;
    const auto bits = CompareRays(out / "a" / "rays.csv", out / "b" / "rays.csv", problem);
    if (!bits) return Usage("the rays of the two sides cannot be compared: " + problem);
    ordered_json per_angle = ordered_json::array();
    for (const AngleBits& angle : *bits) {
      differing += angle.differing;
      compared += angle.rays;
      per_angle.push_back({{"polar_deg", std::stod(angle.polar)},
                           {"rays", angle.rays},
                           {"rays_differing", angle.differing},
                           {"first_ray_differing", angle.first ? ordered_json(*angle.first) : ordered_json()}});
    }
    compare["bits"] = {
        {"what", "rays whose outgoing direction (slots 4-6), facet decision or fallback differ in any bit"},
        {"rays_compared", compared},
        {"rays_differing", differing},
        {"angles", per_angle}};
  } else {
    compare["bits"] = nullptr;  // two scenes: other rays, nothing to compare bit by bit
  }

  // The statistics: the facet's transmitted counts at each angle both traced.
  std::vector<double> p_values;
  // Pointers into the two summaries, which stay alive and unchanged to the end of the function.
  // Entry i here, in the p-values and in the rejections belongs to the same angle.
  std::vector<std::pair<const ordered_json*, const ordered_json*>> pairs;
  for (const auto& ra : (*a)["angles"])
    for (const auto& rb : (*b)["angles"])
      if (ra["polar_deg"] == rb["polar_deg"]) {
        pairs.emplace_back(&ra, &rb);
        p_values.push_back(FisherTwoSidedP(ra["transmitted_rays"].get<std::uint64_t>(), ra["rays"].get<std::uint64_t>(),
                                           rb["transmitted_rays"].get<std::uint64_t>(),
                                           rb["rays"].get<std::uint64_t>()));
        // An angle of A is paired with its first match in B at most; angles that only one side has
        // are left out of the test.
        break;
      }
  // Holm's procedure weighs each p-value by its rank among all of them, so it can run only once
  // every pair has been collected.
  const std::vector<bool> rejected = check::HolmRejects(p_values, check::kFamilyErrorRate);
  ordered_json stats_angles = ordered_json::array();
  std::size_t rejections = 0;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const ordered_json &ra = *pairs[i].first, &rb = *pairs[i].second;
    rejections += rejected[i];
    stats_angles.push_back({{"polar_deg", ra["polar_deg"]},
                            {"a_transmitted_fraction", ra["transmitted_fraction"]},
                            {"b_transmitted_fraction", rb["transmitted_fraction"]},
                            {"a_transmitted_rays", ra["transmitted_rays"]},
                            {"b_transmitted_rays", rb["transmitted_rays"]},
                            {"p_value", p_values[i]},
                            {"differ", static_cast<bool>(rejected[i])}});
  }
  compare["statistics"] = {{"method",
                            "Fisher's exact two-sided test of the two transmitted counts at each angle, Holm's "
                            "step-down, as --check judges"},
                           {"family_error_rate", check::kFamilyErrorRate},
                           {"angles_compared", pairs.size()},
                           {"angles_differing", rejections},
                           {"angles", stats_angles}};
  std::string verdict;
  // The statistics enter the sentence for two libraries only when some ray differs in bits. With
  // 12 of 5000 rays differing and no angle rejected, it reads "12 of 5000 rays differ in bits;
  // statistically the same at every angle".
  if (libraries)
    verdict = differing == 0
                  ? "the same bits: every ray of both libraries alike"
                  : std::to_string(differing) + " of " + std::to_string(compared) + " rays differ in bits; " +
                        (rejections == 0 ? "statistically the same at every angle"
                                         : "statistically different at " + std::to_string(rejections) + " of " +
                                               std::to_string(pairs.size()) + " angles");
  else
    verdict = rejections == 0 ? "statistically the same transmitted fraction at every angle"
                              : "the transmitted fraction differs at " + std::to_string(rejections) + " of " +
                                    std::to_string(pairs.size()) + " angles";
  compare["verdict"] = verdict;

  // A full copy of side A's summary with one key added, so that the report is rendered from the
  // usual layout.
  ordered_json summary = *a;
  summary["compare"] = compare;
  // Bytes that are not valid UTF-8 are replaced in the output, where the default handler would
  // throw.
  const std::string text = summary.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  // The report is rendered from the very text written as summary.json, so the two agree. If the
  // summary cannot be written, the report is not attempted.
  if (!WriteText(out / "summary.json", text) || !WriteText(out / "report.html", RenderReport(text)))
    return Usage("cannot write into " + platform::PathText(out));
  std::printf("\ncompare: %s\nreport: %s\n", verdict.c_str(),
              platform::PathText(fs::absolute(out / "report.html")).c_str());
  return ExitStatus(Ending::kDone);
}

}  // namespace qel::trace
