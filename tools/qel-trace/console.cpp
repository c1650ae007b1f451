/*
 * Writes a run's progress to stdout as text: the scene before the trace, the results table after
 * it, then the paths written. PrintTable works on finished AngleSummary values and takes its
 * fractions, intervals and behind-the-facet test from the summary functions, so the table agrees
 * with summary.json. No state is kept between calls.
 */
#include "console.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "numbers.h"
#include "platform.h"
#include "summary.h"

namespace qel::trace {

namespace fs = std::filesystem;

void PrintScene(const std::string& library_path, const std::string& label, const std::string& mode, const Plan& plan) {
  std::printf("library: %s\nparameter 1: %s = %s\n", library_path.c_str(), label.c_str(),
              Shortest(plan.scene.orientation_deg).c_str());
  // The seed is called a master seed under the random rule, where each ray's own seed is derived
  // from it; the cast makes the argument match %llu whatever type the seed has.
  std::printf("%s, %s per angle, %s, seeds %s (%s %llu), %s\n", mode.c_str(),
              Count(plan.scene.rays, "ray", "rays").c_str(), Count(plan.angles.size(), "angle", "angles").c_str(),
              SeedRuleName(plan.scene.seeds), plan.scene.seeds == SeedRule::kRandom ? "master seed" : "seed",
              static_cast<unsigned long long>(plan.scene.base_seed), Count(plan.threads, "thread", "threads").c_str());
}

namespace {

// The mean of `n` directions summing to `sum`, for the table; "-" for none.
std::string Triple(const Vec3& sum, std::uint64_t n) {
  // Tested first because MeanDirection would give NaN components for an empty side.
  if (n == 0) return "-";
  const Vec3 m = MeanDirection(sum, n);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "(%+.4f,%+.4f,%+.4f)", m.x, m.y, m.z);
  return buffer;
}

}  // namespace

void PrintTable(const std::vector<AngleSummary>& summaries) {
  std::printf("%7s %8s %16s %16s %16s %16s %16s  %-26s %s\n", "theta", "Fresnel", "transm", "front", "back",
              "diffuse", "NaN", "mean front direction", "mean back direction");
  // Formats k of n as a fraction with one symmetric margin, although the Wilson interval itself is
  // lopsided near 0 and 1.
  auto cell = [](std::uint64_t k, std::uint64_t n) {
    // The fraction and the larger side of its 95 % interval, rounded up.
    const auto [low, high] = Wilson95(k, n);
    const double f = Fraction(k, n);
    const double half = std::max(f - low, high - f);
    char buffer[48];
    // Rounding the margin up keeps the printed range from being narrower than the interval. For k
    // = 0 and n = 100 the upper bound is 0.036993, so the cell reads 0.00000±0.03700.
    std::snprintf(buffer, sizeof buffer, "%.5f±%.5f", f, std::ceil(half * 1e5) / 1e5);
    return std::string(buffer);
  };
  bool behind = false;
  for (const AngleSummary& s : summaries) {
    const Expected& e = s.expected;
    const std::string theta = Shortest(s.polar_deg) + (FacetFromBehind(e) ? "*" : " ");
    // Remembers a marked row so that the footnote is printed once, after the table, and not at all
    // when no row has a star.
    behind = behind || FacetFromBehind(e);
    // ± takes two bytes in UTF-8 but one column: widen the fields by one.
    std::printf("%8s %8.5f %17s %17s %17s %17s %17s  %-26s %s\n", theta.c_str(), FresnelOrZero(e),
                cell(s.transmitted, s.rays).c_str(), cell(s.front, s.rays).c_str(), cell(s.back, s.rays).c_str(),
                cell(s.diffuse, s.rays).c_str(), cell(s.nan, s.rays).c_str(), Triple(s.sum_front, s.front).c_str(),
                Triple(s.sum_back, s.back).c_str());
  }
  std::printf("\n± the larger side of the 95 %% Wilson interval (bounds in summary.json and angles.csv).\n");
  if (behind) std::printf("* %s.\n", kFacetFromBehindNote);
}

void PrintWritten(const fs::path& out, const std::vector<std::string>& files) {
  // The names are read as UTF-8, and a relative output folder is resolved against the current
  // directory.
  for (const std::string& f : files)
    std::printf("wrote %s\n", platform::PathText(fs::absolute(out / fs::u8path(f))).c_str());
}

}  // namespace qel::trace
