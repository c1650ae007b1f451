// The library's random behaviour, through the built library, on fixed seeds:
// the facet transmits with its Fresnel frequency, and the diffuse fallback is
// cosine-weighted about +z with a uniform azimuth.
//
// Each bound is set so that a correct library fails it with the probability
// stated beside it; the seeds are fixed, so a pass or a fail is reproducible.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "built_library.h"
#include "case_name.h"
#include "qel_scatter.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTilt = 19.8 * kPi / 180.0;  // the film axis's angle from +z

using Record = std::array<double, QelRecordSlots>;

Record MakeRecord(const std::array<double, 3>& ray, const std::array<double, 3>& normal, double flag,
                  double index_transmitted, double index_incident, double seed) {
  Record r{};
  for (int i = 0; i < 3; ++i) {
    r[QelRayDir + i] = ray[i];
    r[QelSurfNormal + i] = normal[i];
  }
  r[QelIndexTransmitted] = index_transmitted;
  r[QelIndexIncident] = index_incident;
  r[QelTransmitFlag] = flag;
  r[QelRandomSeed] = seed;
  r[QelOrientationDeg] = 0.0;  // the film axis in the x-z plane, toward +x
  return r;
}

// --- The facet's decision: binomial -------------------------------------------

// The textbook unpolarised transmittance of a crossing from index n1 into n2 at
// angle of incidence i (Hecht, Optics, sec. 4.6), from angles, not from the
// library's vector form.
double TextbookTransmittance(double n1, double n2, double i) {
  const double t = std::asin(n1 / n2 * std::sin(i));
  const double rs = (n1 * std::cos(i) - n2 * std::cos(t)) / (n1 * std::cos(i) + n2 * std::cos(t));
  const double rp = (n2 * std::cos(i) - n1 * std::cos(t)) / (n2 * std::cos(i) + n1 * std::cos(t));
  return 1.0 - (rs * rs + rp * rp) / 2.0;
}

// A ray in the x-z plane whose direction after the surface makes the angle
// `specular_deg` with +z (positive toward +x, the axis's side), so that it
// meets the facet at |specular_deg - 19.8| degrees from the axis, coming from
// slot 13's medium and crossing into slot 14's.
struct FacetCase {
  std::string name;
  bool refract;        // refract at the surface (else mirror)
  double arrival_deg;  // the arriving ray's angle from +z, toward +x
  double index_transmitted;
  double index_incident;
};

void PrintTo(const FacetCase& c, std::ostream* os) { *os << c.name; }

class FacetFrequency : public ::testing::TestWithParam<FacetCase> {};

TEST_P(FacetFrequency, IsTheFresnelTransmittance) {
  const FacetCase& c = GetParam();
  const double a = c.arrival_deg * kPi / 180.0;
  // Normal +z.  Refracted: Snell's law from slot 14's index into slot 13's.
  // Mirrored: the ray arrives going down and leaves at the same angle.
  const double specular = c.refract ? std::asin(c.index_incident / c.index_transmitted * std::sin(a)) : a;
  const std::array<double, 3> ray = c.refract ? std::array<double, 3>{std::sin(a), 0.0, std::cos(a)}
                                              : std::array<double, 3>{std::sin(a), 0.0, -std::cos(a)};
  const double t = TextbookTransmittance(c.index_transmitted, c.index_incident, std::fabs(specular - kTilt));
  ASSERT_GT(t, 0.3);
  ASSERT_LT(t, 0.99);

  // The count of transmissions over n seeds is binomial(n, T); a correct
  // library leaves 5 standard deviations with probability 5.7e-7.  With
  // n = 200,000 and T near 0.9, sigma/n is 7e-4: a transmittance off by 0.4%
  // fails.
  const int n = 200000;
  int transmitted = 0;
  for (int seed = 0; seed < n; ++seed) {
    Record r = MakeRecord(ray, {0.0, 0.0, 1.0}, c.refract ? 1.0 : 0.0, c.index_transmitted, c.index_incident, seed);
    qel::test::BuiltLibrary().Scatter(r.data());
    transmitted += r[QelTransmitFlag] == 1.0;
  }
  const double sigma = std::sqrt(n * t * (1.0 - t));
  EXPECT_NEAR(transmitted, n * t, 5.0 * sigma) << "T = " << t << ", transmitted " << transmitted << " of " << n;
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, FacetFrequency,
    ::testing::Values(FacetCase{"normal_incidence", true, 0.0, 1.5, 1.0},           // facet at 19.8 deg, 1.5 -> 1.0
                      FacetCase{"mirrored_at_30", false, 30.0, 1.5, 1.0},           // facet at 10.2 deg
                      FacetCase{"mirrored_near_critical", false, -20.0, 1.5, 1.0},  // 39.8 deg, critical 41.8
                      FacetCase{"refracted_into_the_thin_side", true, 20.0, 1.0, 1.5}),  // 1.0 -> 1.5
    qel::test::CaseName{});

// --- The diffuse fallback: chi-square ----------------------------------------

// Scenes in which every call falls back.  `grazing_total_reflection`: mirrored
// on a normal -z to run just below the surface, totally reflected at the facet
// (no facet draw) toward -z, along the normal: the fallback takes words 1-4.
// `reflected_from_behind`: mirrored on +z, the ray meets the facet from behind,
// whose transmittance is then negative, so it reflects after the facet's draw,
// along the normal: the fallback takes words 3-6.
struct DiffuseCase {
  std::string name;
  std::array<double, 3> ray;
  std::array<double, 3> normal;
};

void PrintTo(const DiffuseCase& c, std::ostream* os) { *os << c.name; }

// Pearson's statistic of counts against equal expected counts.
double ChiSquare(const std::vector<int>& counts, double expected) {
  double chi2 = 0.0;
  for (const int n : counts) chi2 += (n - expected) * (n - expected) / expected;
  return chi2;
}

// K cells of equal expected count each: z in cell k when z^2 / zmax^2 lies in
// [k/K, (k+1)/K) (a cosine-weighted direction has z^2 uniform on [0, zmax^2],
// zmax^2 = 1.999999 / 2), and the azimuth in cell k of K equal sectors.
constexpr int kCells = 50;
// Upper 1e-4 quantile of chi-square with kCells - 1 = 49 degrees of freedom
// (the regularised incomplete gamma function, solved numerically): a correct
// library exceeds it with probability 1e-4 per statistic.
constexpr double kCritical = 94.597;
constexpr double kZmaxSquared = 1.999999 / 2.0;

int Cell(double fraction) {
  const int k = static_cast<int>(std::floor(fraction * kCells));
  return k < 0 ? 0 : (k >= kCells ? kCells - 1 : k);
}

class DiffuseFallback : public ::testing::TestWithParam<DiffuseCase> {};

TEST_P(DiffuseFallback, IsCosineWeightedWithUniformAzimuth) {
  const DiffuseCase& c = GetParam();
  const int n = 200000;  // 4,000 expected per cell
  std::vector<int> polar(kCells), azimuth(kCells), polar_if_uniform_z(kCells);
  for (int seed = 0; seed < n; ++seed) {
    Record r = MakeRecord(c.ray, c.normal, 0.0, 1.5, 1.0, 1000000.0 + seed);
    qel::test::BuiltLibrary().Scatter(r.data());
    const double x = r[QelRayDir], y = r[QelRayDir + 1], z = r[QelRayDir + 2];
    ASSERT_GT(z, 0.0) << "seed " << seed;  // the diffuse direction is about +z, whatever the normal
    ASSERT_NEAR(std::sqrt(x * x + y * y + z * z), 1.0, 1e-12) << "seed " << seed;
    ++polar[Cell(z * z / kZmaxSquared)];
    const double phi = std::atan2(y, x);
    ++azimuth[Cell((phi < 0.0 ? phi + 2.0 * kPi : phi) / (2.0 * kPi))];
    ++polar_if_uniform_z[Cell(z)];
  }
  const double expected = static_cast<double>(n) / kCells;
  EXPECT_LT(ChiSquare(polar, expected), kCritical) << "z^2 is not uniform: not cosine-weighted";
  EXPECT_LT(ChiSquare(azimuth, expected), kCritical) << "the azimuth is not uniform";
  // The same statistic rejects a law that is not the cosine law: z itself is
  // far from uniform on these samples.
  EXPECT_GT(ChiSquare(polar_if_uniform_z, expected), 100.0 * kCritical);
}

INSTANTIATE_TEST_SUITE_P(Scenes, DiffuseFallback,
                         ::testing::Values(DiffuseCase{"grazing_total_reflection", {1.0, 0.0, 0.001}, {0.0, 0.0, -1.0}},
                                           DiffuseCase{"reflected_from_behind", {0.0, 0.5, 1.0}, {0.0, 0.0, 1.0}}),
                         qel::test::CaseName{});

// Both scenes really fall back on every call: the exit the facet would give
// is replaced (it would have z < 0 in the first, and a fixed direction in the
// second, where the diffuse directions spread).
TEST(DiffuseFallback, ScenesFallBackOnEveryCall) {
  for (const auto& c :
       {DiffuseCase{"", {1.0, 0.0, 0.001}, {0.0, 0.0, -1.0}}, DiffuseCase{"", {0.0, 0.5, 1.0}, {0.0, 0.0, 1.0}}}) {
    Record a = MakeRecord(c.ray, c.normal, 0.0, 1.5, 1.0, 1.0);
    Record b = MakeRecord(c.ray, c.normal, 0.0, 1.5, 1.0, 2.0);
    qel::test::BuiltLibrary().Scatter(a.data());
    qel::test::BuiltLibrary().Scatter(b.data());
    EXPECT_EQ(a[QelTransmitFlag], 0.0);
    EXPECT_NE(a[QelRayDir + 2], b[QelRayDir + 2]) << "the direction does not depend on the seed: no fallback";
  }
}

}  // namespace
