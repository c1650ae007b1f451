// The results of a trace as every output shows them: the fractions with their
// intervals, the notes, the specular directions, the rows of summary.json's
// "angles" and its direction "maps", and the whole summary.json document.
//
// Pure computation on the traced sums and the tool's optics: nothing here
// writes a file, prints or asks the platform, so the console table, the CSV
// files, the pictures, report.html and the explorer all take their numbers
// and texts from this one place.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/trace.h"

namespace qel::trace {

#ifndef QEL_TRACE_VERSION
#  define QEL_TRACE_VERSION "0"
#endif
inline constexpr const char* kToolVersion = QEL_TRACE_VERSION;

// summary.json's layout, as its "schema_version" gives it: raised when a key
// is removed or renamed or changes its meaning; keys added leave it alone, so
// that a program that reads version N reads every later file of version N.
inline constexpr int kSummarySchemaVersion = 1;

// The direction convention, as --help and summary.json state it.
extern const char* const kConvention;

// The 95 % Wilson score interval for k successes in n trials (Wilson 1927):
// centre (k + z^2/2) / (n + z^2), half-width z sqrt(k (n - k) / n + z^2/4) /
// (n + z^2), z = 1.959963984540054; [0, 1] for n = 0.
std::pair<double, double> Wilson95(std::uint64_t k, std::uint64_t n);

// k / n as doubles (NaN for n = 0).
double Fraction(std::uint64_t k, std::uint64_t n);

// The facet's Fresnel transmittance, 0 under total internal reflection.
double FresnelOrZero(const Expected& e);

// Whether the ray meets the facet from behind (a.s < 0): the model then
// reflects every ray, whatever the Fresnel transmittance says.
bool FacetFromBehind(const Expected& e);
extern const char* const kFacetFromBehindNote;

// The solid angle of a bin of the scatter distribution in polar bin p (any
// azimuth bin): (cos lo - cos hi) times the azimuth bin's width in radians,
// with the correctly rounded cos, so fraction_per_sr is the same bits on every
// platform.
double BinSolidAngle(int polar_bin);

// The mean of `n` directions summing to `sum`; NaN in each component for none.
Vec3 MeanDirection(const Vec3& sum, std::uint64_t n);

// "front" where d.n > 0, "back" where d.n < 0, "in_plane" where it is zero.
const char* SideOf(const NormalFrame& frame, const Vec3& d);

// The specular directions of an angle, in this order: "incident",
// "surface_mirror", "surface_refracted" (refract mode, unless the surface
// reflects totally), "facet_transmitted" (unless the facet reflects totally)
// and "facet_reflected".  summary.json lists them and the direction maps mark
// them (all but the incident ray), from this one list.
struct Specular {
  std::string name;
  Vec3 direction;
};
std::vector<Specular> SpecularDirections(const Scene& scene, const Expected& e);

// One element of summary.json's "angles": the counts, fractions and intervals
// of an angle, its note, the mean and the specular directions.
nlohmann::ordered_json AngleJson(const Scene& scene, const AngleSummary& s);

// One element of summary.json's "maps": the direction map of one side
// (`front` or back) at the angle of `s`, counts[v][u] from `counts`
// (kMapBins^2, or empty for no rays), with the specular directions that leave
// on that side.
nlohmann::ordered_json MapJson(const Scene& scene, const AngleSummary& s, bool front,
                               const std::vector<std::uint64_t>& counts);

// The lobe: the scatter distribution of one angle (`distribution`, the
// angle's kPolarBins x kAzimuthBins counts) against the outgoing direction's
// angle from the normal, in two planes through the normal: that of incidence
// (plane "incidence", its half at the incidence azimuth p + 180 degrees, where
// the specular directions leave, at positive angles, the half at p at
// negative ones) and the one across it ("across": p + 90 positive, p + 270
// negative).  Each half-plane is the wedge of the two azimuth bins that meet
// nearest to it (kLobeWedgeDeg wide), so the plane lies inside the wedge
// rather than on a bin's edge where rounding would choose the bin.  On each
// side ("front": the angle from +n; "back": from -n) one value per polar bin
// and half: the bin centres -89 ... -1, 1 ... 89 degrees.  The value is the
// fraction of all the angle's rays per steradian, k / n / (solid angle of the
// two bins), with the 95 % Wilson interval of k / n divided the same way.
// summary.json's "lobe", the report's and the explorer's lobe chart and the
// profile picture all take these numbers.
inline constexpr int kLobeWedgeBins = 2;
inline constexpr double kLobeWedgeDeg = kLobeWedgeBins * kAzimuthBinDeg;
struct LobeCurve {
  const char* plane;  // "incidence" or "across"
  const char* side;   // "front" or "back"
  std::vector<double> angle_deg;
  std::vector<std::uint64_t> rays;
  std::vector<double> per_sr;
  std::vector<std::pair<double, double>> per_sr_ci95;
};
// The two azimuth bins of the wedge about the half-plane at `azimuth_deg`.
std::pair<int, int> LobeWedge(double azimuth_deg);
// The four curves: incidence front and back, across front and back.
std::vector<LobeCurve> Lobe(const Scene& scene, std::uint64_t rays, const std::vector<std::uint64_t>& distribution);
// summary.json's "lobe" for the angle of `s`.
nlohmann::ordered_json LobeJson(const Scene& scene, const AngleSummary& s,
                                const std::vector<std::uint64_t>& distribution);

// summary.json's "fresnel_curve": the facet's Fresnel transmittance every
// kFresnelCurveStepDeg degrees from 0 to 90 and at each planned angle, so that
// the sweep draws the curve the transmitted fraction must follow rather than a
// polyline through the traced angles, and the stretches of that grid where
// the ray meets the facet from behind, as [first, last] angle pairs.
inline constexpr double kFresnelCurveStepDeg = 0.25;
nlohmann::ordered_json FresnelCurveJson(const Scene& scene, const std::vector<double>& planned);

// The label of parameter 1 from the buffer UserParamNames filled (its 19
// bytes, `status` what the call returned), with a warning for a non-zero
// status, a label without a zero byte within the buffer (then all 19 bytes
// are the label) and a label other than the documented "Orientation of QEL".
std::string ParameterLabel(const char (&buffer)[QelParamNameBytes], int status, std::vector<std::string>& warnings);

// The library as the manifest records it.
struct LibraryInfo {
  std::string path;
  std::uintmax_t size = 0;
  std::string sha256;
  std::string label;
  std::string file_version;  // a Windows DLL's FileVersion; empty when it has none
};

// Everything summary.json says about the run besides the results.
struct RunInfo {
  std::vector<std::string> command_line;
  std::string command_line_text;  // the same, quoted for this platform's shell (CommandLineText)
  LibraryInfo library;
  std::string mode;
  std::string platform;  // the machine, as the platform names it
  std::string started_utc;
  double elapsed_s = 0.0;
  std::vector<std::string> files;  // names in the output folder, summary.json included
  std::vector<std::string> warnings;
  bool interrupted = false;
  bool ended_by_library = false;  // the scatter library ended or broke the run (interrupted too)
  std::string message;            // why the run stopped, when it did
  nlohmann::ordered_json check;   // --check: the verdict and each check (null otherwise)
};

// The stable code of one of the tool's warnings, by its kind; summary.json
// gives it beside the text ("warning_codes"), and the report shows it:
//   label-status          UserParamNames returned non-zero for parameter 1
//   label-unterminated    the label has no zero byte within its 19 bytes
//   label-unexpected      parameter 1 is labelled other than the model's label
//   unexplained-rays      rays left in directions the documented model does not give
//   nonzero-returns       UserScatterDefinition returned non-zero
//   nonfinite-directions  rays left with an infinite or NaN direction
//   nonunit-directions    rays left with a direction that is not a unit vector
//   contract-writes       the library wrote slots the record's contract leaves alone
//   no-pictures           this build draws no pictures (--format ignored)
//   file-not-written      a file of the run could not be written (every other warning)
// The texts are the tool's own, worded in one place each; a per-angle warning
// may begin with its angles ("at 10° and 15°: ...").
const char* WarningCode(const std::string& text);

// The whole summary.json document, arrays of plain numbers on one line.
std::string SummaryJson(const RunInfo& run, const Plan& plan, const Traced& traced);

}  // namespace qel::trace
