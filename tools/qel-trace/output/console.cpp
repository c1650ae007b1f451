#include "output/console.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "base/numbers.h"
#include "platform/platform.h"
#include "core/summary.h"

namespace qel::trace {

namespace fs = std::filesystem;

void PrintScene(const std::string& library_path, const std::string& label, const std::string& mode, const Plan& plan) {
  std::printf("library: %s\nparameter 1: %s = %s\n", library_path.c_str(), label.c_str(),
              Shortest(plan.scene.orientation_deg).c_str());
  std::printf("%s, %s per angle, %s, seeds %s (%s %llu), %s\n", mode.c_str(),
              Count(plan.scene.rays, "ray", "rays").c_str(), Count(plan.angles.size(), "angle", "angles").c_str(),
              SeedRuleName(plan.scene.seeds), plan.scene.seeds == SeedRule::kRandom ? "master seed" : "seed",
              static_cast<unsigned long long>(plan.scene.base_seed), Count(plan.threads, "thread", "threads").c_str());
}

namespace {

// The mean of `n` directions summing to `sum`, for the table; "-" for none.
std::string Triple(const Vec3& sum, std::uint64_t n) {
  if (n == 0) return "-";
  const Vec3 m = MeanDirection(sum, n);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "(%+.3f,%+.3f,%+.3f)", m.x, m.y, m.z);
  return buffer;
}

// `text` right-aligned in `columns` terminal columns: UTF-8 continuation
// bytes (those of "±") take none.
std::string Right(const std::string& text, std::size_t columns) {
  std::size_t shown = 0;
  for (const char c : text) shown += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  return std::string(columns > shown ? columns - shown : 0, ' ') + text;
}

}  // namespace

namespace {

// A number as notes write one: digits, with a sign, decimal point or
// thousands separators ("50000", "-1.5", "1,000").
bool IsNumber(const std::string& word) {
  return word.find_first_of("0123456789") != std::string::npos &&
         word.find_first_not_of("0123456789+-.,") == std::string::npos;
}

}  // namespace

std::string Wrapped(const std::string& text, std::size_t columns, std::size_t indent) {
  // The pieces that are never broken: the words between spaces, a number
  // joined to the word after it (its unit: "50000 rays", "95 %"), and each
  // no-break space (U+00A0) printed as a space.
  std::vector<std::string> pieces;
  bool joins = false;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    std::string word;
    for (std::size_t i = start; i < end; ++i) {
      const bool no_break = text[i] == '\xc2' && i + 1 < end && text[i + 1] == '\xa0';
      word += no_break ? ' ' : text[i];
      i += no_break;
    }
    if (joins)
      pieces.back() += " " + word;
    else
      pieces.push_back(word);
    joins = IsNumber(text.substr(start, end - start)) && end < text.size();
    start = end + 1;
  }
  auto width = [](const std::string& w) {
    std::size_t n = 0;
    for (const char c : w) n += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
    return n;
  };
  std::string out, line;
  std::size_t shown = 0;
  for (const std::string& piece : pieces) {
    if (!line.empty() && shown + 1 + width(piece) > columns) {
      out += line + "\n";
      line = std::string(indent, ' ');
      shown = indent;
    } else if (!line.empty()) {
      line += ' ';
      ++shown;
    }
    line += piece;
    shown += width(piece);
  }
  return out + line + "\n";
}

void PrintTable(const std::vector<AngleSummary>& summaries) {
  // 118 columns, so that the table fits a console 120 columns wide: four
  // decimals for the fractions (their intervals' bounds, to the bit, are in
  // summary.json and angles.csv), three for the mean directions.  Rays that
  // came back NaN are listed below the table, where there are any.
  constexpr std::size_t kTheta = 6, kFresnel = 8, kCell = 14, kDirection = 24;
  std::printf("%s%s%s%s%s%s  %-24s%s\n", Right("theta", kTheta).c_str(), Right("Fresnel", kFresnel).c_str(),
              Right("transm", kCell).c_str(), Right("front", kCell).c_str(), Right("back", kCell).c_str(),
              Right("diffuse", kCell).c_str(), "mean front direction", "mean back direction");
  auto cell = [](std::uint64_t k, std::uint64_t n) {
    // The fraction and the larger side of its 95 % interval, rounded up.
    const auto [low, high] = Wilson95(k, n);
    const double f = Fraction(k, n);
    const double half = std::max(f - low, high - f);
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%.4f±%.4f", f, std::ceil(half * 1e4) / 1e4);
    return Right(buffer, kCell);
  };
  bool behind = false;
  std::string nan;
  std::size_t nan_angles = 0;
  for (const AngleSummary& s : summaries) {
    const Expected& e = s.expected;
    const std::string theta = Shortest(s.polar_deg) + (FacetFromBehind(e) ? "*" : " ");
    behind = behind || FacetFromBehind(e);
    char fresnel[32];
    std::snprintf(fresnel, sizeof fresnel, "%.5f", FresnelOrZero(e));
    const std::string front = Triple(s.sum_front, s.front);
    std::printf("%s%s%s%s%s%s  %-*s%s\n", Right(theta, kTheta).c_str(), Right(fresnel, kFresnel).c_str(),
                cell(s.transmitted, s.rays).c_str(), cell(s.front, s.rays).c_str(), cell(s.back, s.rays).c_str(),
                cell(s.diffuse, s.rays).c_str(), static_cast<int>(kDirection), front.c_str(),
                Triple(s.sum_back, s.back).c_str());
    // An angle stays on the line of its count (a no-break space between).
    if (s.nan != 0 && ++nan_angles <= 8)
      nan += (nan.empty() ? "" : ", ") + Shortest(s.polar_deg) + "°:\xc2\xa0" + Count(s.nan, "ray", "rays");
  }
  std::printf("\n± the larger side of the 95 %% Wilson interval (bounds in summary.json and angles.csv).\n");
  if (behind) std::printf("%s", Wrapped(std::string("* ") + kFacetFromBehindNote + ".", 118, 2).c_str());
  if (nan_angles != 0)
    std::printf("%s", Wrapped("NaN directions came back at " + Count(nan_angles, "angle", "angles") + ": " + nan +
                                  (nan_angles > 8 ? ", ..." : "") + ".",
                              118, 2)
                          .c_str());
}

void PrintWritten(const fs::path& out, const std::vector<std::string>& files) {
  for (const std::string& f : files)
    std::printf("wrote %s\n", platform::PathText(fs::absolute(out / fs::u8path(f))).c_str());
}

}  // namespace qel::trace
