/*
 * Formats a trace's rays, direction bins and per-angle summaries as CSV. Each row function gathers
 * its rows in one string and hands them to the stream in a single fwrite. The headers are written
 * separately for rays and distribution, once before the first rows, while AnglesCsvText builds
 * header and rows together. Columns are matched by position alone, so a header and its rows must
 * change together. A failed write is not reported here; it shows in the stream's error state.
 */
#include "output/csv.h"

#include <string>
#include <utility>

#include "base/numbers.h"
#include "core/summary.h"

namespace qel::trace {

void WriteRaysHeader(std::FILE* csv) {
  std::fprintf(csv, "polar_deg,ray,seed,out_x,out_y,out_z,facet_transmitted,diffuse\n");
}

void WriteRays(std::FILE* csv, const Scene& scene, double polar_deg, std::uint64_t first,
               const std::vector<RayResult>& rays) {
  const std::string angle = Shortest(polar_deg);
  std::string text;
  for (std::size_t r = 0; r < rays.size(); ++r) {
    // `first` is the index within the angle of rays[0], so chunks continue the numbering: with
    // first = 1000, the third ray is 1002 and its seed is that of ray 1002.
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
  std::fwrite(text.data(), 1, text.size(), csv);
}

void WriteDistributionHeader(std::FILE* csv) {
  std::fprintf(csv,
               "polar_deg,out_polar_lo_deg,out_polar_hi_deg,out_azimuth_lo_deg,out_azimuth_hi_deg,"
               "out_polar_centre_deg,out_azimuth_centre_deg,solid_angle_sr,rays,fraction,fraction_ci95_low,"
               "fraction_ci95_high,fraction_per_sr\n");
}

// Every bin gets a row, empty ones included, so each angle adds kPolarBins * kAzimuthBins rows.
void WriteDistribution(std::FILE* csv, double polar_deg, const AngleSummary& s, const Bins& bins) {
  const std::string angle = Shortest(polar_deg);
  std::string text;
  for (int p = 0; p < kPolarBins; ++p) {
    const double lo = p * kPolarBinDeg, hi = (p + 1) * kPolarBinDeg;
    const double solid = BinSolidAngle(p);
    for (int a = 0; a < kAzimuthBins; ++a) {
      const double alo = a * kAzimuthBinDeg, ahi = (a + 1) * kAzimuthBinDeg;
      // The bins lie in one flat array, all azimuths of a polar band together; the cast makes the
      // index arithmetic std::size_t.
      const std::uint64_t k = bins.distribution[static_cast<std::size_t>(p) * kAzimuthBins + a];
      // The share is of all the angle's rays, not of those binned, so the fractions can add up to
      // less than 1.
      const auto [low, high] = Wilson95(k, s.rays);
      const double fraction = Fraction(k, s.rays);
      for (const std::string& field : {angle, Shortest(lo), Shortest(hi), Shortest(alo), Shortest(ahi),
                                       Shortest(0.5 * (lo + hi)), Shortest(0.5 * (alo + ahi)), Shortest(solid),
                                       std::to_string(k), Shortest(fraction), Shortest(low), Shortest(high)}) {
        text += field;
        text += ',';
      }
      // Dividing by the solid angle makes bins of different size comparable: 0.02 of the rays in
      // 0.01 sr is 2 per sr. This last field stands outside the loop because a newline follows it,
      // not a comma.
      text += Shortest(fraction / solid);
      text += '\n';
    }
  }
  std::fwrite(text.data(), 1, text.size(), csv);
}

void WriteAnglesCsv(std::FILE* csv, const std::vector<AngleSummary>& summaries) {
  const std::string text = AnglesCsvText(summaries);
  std::fwrite(text.data(), 1, text.size(), csv);
}

std::string AnglesCsvText(const std::vector<AngleSummary>& summaries) {
  std::string text = "polar_deg,rays,fresnel_transmittance,facet_from_behind";
  // Four columns come from each name, in the order of the counts listed in the row loop below.
  const char* names[] = {"transmitted", "front", "back", "in_plane", "nan", "diffuse"};
  for (const char* n : names) {
    const std::string name = n;
    text += "," + name + "_rays," + name + "_fraction," + name + "_fraction_ci95_low," + name + "_fraction_ci95_high";
  }
  text += ",unexplained_rays,nonzero_returns";
  // The mean outgoing directions, as summary.json gives them; empty fields
  // where no ray left on that side.
  for (const char* m : {"mean_direction", "mean_front_direction", "mean_back_direction"})
    for (const char* axis : {"_x", "_y", "_z"}) text += std::string(",") + m + axis;
  text += '\n';
  for (const AngleSummary& s : summaries) {
    const Expected& e = s.expected;
    std::vector<std::string> fields = {Shortest(s.polar_deg), std::to_string(s.rays), Shortest(FresnelOrZero(e)),
                                       FacetFromBehind(e) ? "1" : "0"};
    for (const std::uint64_t k : {s.transmitted, s.front, s.back, s.in_plane, s.nan, s.diffuse}) {
      const auto [low, high] = Wilson95(k, s.rays);
      for (std::string field : {std::to_string(k), Shortest(Fraction(k, s.rays)), Shortest(low), Shortest(high)})
        fields.push_back(std::move(field));
    }
    fields.push_back(std::to_string(s.unexplained));
    fields.push_back(std::to_string(s.nonzero_returns));
    // The overall mean pools the front and back sums with their counts; s.in_plane and s.nan are
    // not added to its count.
    const std::pair<Vec3, std::uint64_t> means[] = {
        {s.sum_front + s.sum_back, s.front + s.back}, {s.sum_front, s.front}, {s.sum_back, s.back}};
    for (const auto& [sum, n] : means) {
      const Vec3 m = MeanDirection(sum, n);
      // With n = 0 the computed mean is ignored, and three empty fields keep the later columns in
      // place.
      for (const double c : {m.x, m.y, m.z}) fields.push_back(n == 0 ? std::string() : Shortest(c));
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) text += ',';
      text += fields[i];
    }
    text += '\n';
  }
  return text;
}

}  // namespace qel::trace
