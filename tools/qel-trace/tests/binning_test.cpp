// The distribution's binning over every kind of double a library may return:
// each sign and exponent (zeros, subnormals, normals, the largest double,
// infinities, NaNs with payloads), alone and mixed, in every component.  The
// property: a bin in range, or none exactly for a non-finite or zero
// direction; the bin is that of the direction, whatever its length.  Run
// under UndefinedBehaviorSanitizer too (make test-asan), where an undefined
// conversion ends the test.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "core/trace.h"

namespace {

using qel::trace::DistributionBin;
using qel::trace::kAzimuthBinDeg;
using qel::trace::kAzimuthBins;
using qel::trace::kPolarBinDeg;
using qel::trace::kPolarBins;
using qel::trace::NormalFrame;
using qel::trace::Vec3;

constexpr int kBins = kPolarBins * kAzimuthBins;

// For every sign and biased exponent (0 to 2047), the mantissas 0, 1, the
// largest and a random one: +-0, the subnormals, every binade of normals, the
// largest double, +-infinity and NaNs (quiet and signalling, with payloads).
std::vector<double> EveryKindOfDouble() {
  std::mt19937_64 random(20261224);
  std::vector<double> values;
  for (std::uint64_t sign = 0; sign < 2; ++sign)
    for (std::uint64_t exponent = 0; exponent < 2048; ++exponent)
      for (const std::uint64_t mantissa :
           {std::uint64_t{0}, std::uint64_t{1}, (std::uint64_t{1} << 52) - 1, random() >> 12})
        values.push_back(std::bit_cast<double>(sign << 63 | exponent << 52 | mantissa));
  return values;
}

bool Finite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
bool Zero(const Vec3& v) { return v.x == 0.0 && v.y == 0.0 && v.z == 0.0; }

// The bin or none, and the reason when it breaks the property.
std::string Violation(const NormalFrame& f, const Vec3& v) {
  const int bin = DistributionBin(f, v);
  const bool binnable = Finite(v) && !Zero(v);
  if (!binnable && bin != -1) return "a bin for a direction that has none: " + std::to_string(bin);
  if (binnable && (bin < 0 || bin >= kBins)) return "bin " + std::to_string(bin) + " out of range";
  return {};
}

std::string Text(const Vec3& v) {
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "(%a, %a, %a)", v.x, v.y, v.z);
  return buffer;
}

const NormalFrame kPlusZ = qel::trace::FrameAbout({0.0, 0.0, 1.0});
const NormalFrame kTilted = qel::trace::FrameAbout({0.3, -0.5, 0.8});

TEST(DistributionBin, EveryKindOfDoubleInEveryComponentGetsABinInRangeOrNone) {
  const std::vector<double> all = EveryKindOfDouble();
  // The others: ordinary values, zeros, the extremes and the non-finite.
  const double others[] = {0.0,    -0.0,  1.0,      -0.6,      0x1p-1074, -0x1p-1022, 0x1.fffffffffffffp+1023,
                           1e-300, 1e300, INFINITY, -INFINITY, NAN};
  long checked = 0;
  for (const NormalFrame& f : {kPlusZ, kTilted})
    for (const double a : all)
      for (const double b : others)
        for (const double c : others)
          for (const Vec3& v : {Vec3{a, b, c}, Vec3{b, a, c}, Vec3{b, c, a}}) {
            const std::string problem = Violation(f, v);
            ASSERT_TRUE(problem.empty()) << Text(v) << ": " << problem;
            ++checked;
          }
  EXPECT_EQ(checked, 2L * 16384 * 12 * 12 * 3);
}

TEST(DistributionBin, RandomBitPatternsGetABinInRangeOrNone) {
  std::mt19937_64 random(7);
  const std::vector<double> kinds = EveryKindOfDouble();
  for (int i = 0; i < 1'000'000; ++i) {
    // Raw bit patterns (almost all finite), and picks from every kind.
    auto component = [&]() { return i % 2 == 0 ? std::bit_cast<double>(random()) : kinds[random() % kinds.size()]; };
    const Vec3 v{component(), component(), component()};
    const std::string problem = Violation(i % 3 == 0 ? kTilted : kPlusZ, v);
    ASSERT_TRUE(problem.empty()) << Text(v) << ": " << problem;
  }
}

// The polar and azimuth bin of a direction, from long double trigonometry;
// -1 when the direction lies within 1e-9 degrees of a bin edge, where the
// double arithmetic may fall either way.
int ReferenceBin(const NormalFrame& f, const Vec3& unit) {
  const long double n = static_cast<long double>(unit.x) * f.n.x + static_cast<long double>(unit.y) * f.n.y +
                        static_cast<long double>(unit.z) * f.n.z;
  const long double u = static_cast<long double>(unit.x) * f.u.x + static_cast<long double>(unit.y) * f.u.y +
                        static_cast<long double>(unit.z) * f.u.z;
  const long double v = static_cast<long double>(unit.x) * f.v.x + static_cast<long double>(unit.y) * f.v.y +
                        static_cast<long double>(unit.z) * f.v.z;
  const long double degrees = 180.0L / 3.141592653589793238462643383279502884L;
  const long double polar = std::atan2(std::sqrt(u * u + v * v), n) * degrees;
  long double azimuth = std::atan2(v, u) * degrees;
  if (azimuth < 0) azimuth += 360;
  const long double p = polar / kPolarBinDeg, a = azimuth / kAzimuthBinDeg;
  const long double edge = 1e-9L;
  if (std::fabs(p - std::round(p)) < edge / kPolarBinDeg || std::fabs(a - std::round(a)) < edge / kAzimuthBinDeg)
    return -1;
  const int pi = std::min(static_cast<int>(p), kPolarBins - 1), ai = std::min(static_cast<int>(a), kAzimuthBins - 1);
  return pi * kAzimuthBins + ai;
}

TEST(DistributionBin, ADirectionOfAnyLengthFallsInItsDirectionsBin) {
  // Unit directions spread over the sphere, and the same scaled to the
  // smallest subnormal binade, to 1e-300, to 1e300 and near the largest
  // double: each in the bin of its direction.
  std::mt19937_64 random(11);
  std::normal_distribution<double> gauss;
  int compared = 0;
  for (int i = 0; i < 200'000; ++i) {
    Vec3 d{gauss(random), gauss(random), gauss(random)};
    d = qel::trace::Unit(d);
    const NormalFrame& f = i % 2 ? kTilted : kPlusZ;
    const int expected = ReferenceBin(f, d);
    if (expected < 0) continue;
    ++compared;
    ASSERT_EQ(DistributionBin(f, d), expected) << Text(d);
    for (const double scale : {0x1p-1040, 1e-300, 1e300, 0x1p1022}) {
      const Vec3 scaled{d.x * scale, d.y * scale, d.z * scale};
      // Far below 1, the smallest components lose their low bits (or all of
      // them) as subnormals: compared only where the direction stays put.
      const Vec3 back{scaled.x * 0x1p520 * 0x1p520, scaled.y * 0x1p520 * 0x1p520, scaled.z * 0x1p520 * 0x1p520};
      if (scale < 1e-300 && ReferenceBin(f, qel::trace::Unit(back)) != expected) continue;
      ASSERT_EQ(DistributionBin(f, scaled), expected) << Text(d) << " times " << scale;
    }
  }
  EXPECT_GT(compared, 190'000);
}

TEST(DistributionBin, EdgesOfTheSphereFallInTheirBins) {
  // Straight out along the normal, straight back, in the plane along u and
  // along -v: the first and last polar bins, the middle one, azimuths 0 and
  // 270 degrees.
  const int along_u = (kPolarBins / 2) * kAzimuthBins;
  EXPECT_EQ(DistributionBin(kPlusZ, {0.0, 0.0, 1.0}), 0);
  EXPECT_EQ(DistributionBin(kPlusZ, {0.0, 0.0, -1.0}), (kPolarBins - 1) * kAzimuthBins);
  EXPECT_EQ(DistributionBin(kPlusZ, {1.0, 0.0, 0.0}), along_u);
  EXPECT_EQ(DistributionBin(kPlusZ, {0.0, -1.0, 0.0}), along_u + kAzimuthBins * 3 / 4);
  EXPECT_EQ(DistributionBin(kPlusZ, {0.0, 0.0, 0x1p-1074}), 0);
  EXPECT_EQ(DistributionBin(kPlusZ, {0.0, 0.0, -0x1.fffffffffffffp+1023}), (kPolarBins - 1) * kAzimuthBins);
  EXPECT_EQ(DistributionBin(kPlusZ, {0.0, 0.0, INFINITY}), -1);
  EXPECT_EQ(DistributionBin(kPlusZ, {-0.0, 0.0, -0.0}), -1);
}

}  // namespace
