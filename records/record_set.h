// A fixed, reproducible set of scatter records for comparing builds and
// platforms.  Only integer arithmetic and IEEE basic operations are used, so
// the set is the same bits wherever it is generated.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "qel_scatter.h"
#include "bits.h"

namespace qel::test {

inline constexpr int kRecordSlots = QelRecordSlots;
using RecordSlots = std::array<double, kRecordSlots>;

// The slots a call writes, in the order they are compared.
inline constexpr std::array<int, 9> kResultSlots = {QelRayDir,   QelRayDir + 1,    QelRayDir + 2,
                                                    QelFilmAxis, QelFilmAxis + 1,  QelFilmAxis + 2,
                                                    QelCallDone, QelReflectedMark, QelTransmitFlag};

// SplitMix64 (Steele, Lea & Flood, "Fast splittable pseudorandom number
// generators", OOPSLA 2014).
class SplitMix64 {
 public:
  explicit SplitMix64(std::uint64_t seed) : state_(seed) {}
  std::uint64_t operator()() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  double Uniform() { return static_cast<double>((*this)() >> 11) * 0x1p-53; }  // [0, 1)
  double Signed() { return 2.0 * Uniform() - 1.0; }                            // [-1, 1)

 private:
  std::uint64_t state_;
};

// Values that take the model down its edge paths.
inline double SpecialValue(SplitMix64& random) {
  static const std::uint64_t kPatterns[] = {
      0x0000000000000000ull, 0x8000000000000000ull, 0x3ff0000000000000ull, 0xbff0000000000000ull,
      0x7ff0000000000000ull, 0xfff0000000000000ull, 0x7ff8000000000000ull, 0xfff8000000000001ull,
      0x0000000000000001ull, 0x000fffffffffffffull, 0x7fefffffffffffffull, 0x3ff0000000000001ull,
      0x3fefffffffffffffull, 0x43e0000000000000ull, 0xc3e0000000000000ull, 0x41f0000000000000ull};
  const std::uint64_t pick = random();
  if ((pick & 3u) == 0) return FromBits(random());  // any bit pattern
  return FromBits(kPatterns[(pick >> 2) % (sizeof kPatterns / sizeof kPatterns[0])]);
}

// `host_like` records as a ray tracer fills them, followed by `adversarial`
// ones whose input slots mix ordinary and special values.
inline std::vector<RecordSlots> MakeRecordSet(int host_like, int adversarial, std::uint64_t seed = 2026) {
  SplitMix64 random(seed);
  std::vector<RecordSlots> records;
  records.reserve(static_cast<std::size_t>(host_like + adversarial));
  constexpr double kIndices[] = {1.0, 1.33, 1.5, 1.7};

  for (int i = 0; i < host_like; ++i) {
    RecordSlots r{};
    double x, y, z, q;
    do {  // a direction uniform in the unit ball, then normalised by the model
      x = random.Signed();
      y = random.Signed();
      z = random.Signed();
      q = (x * x + y * y) + z * z;
    } while (q > 1.0 || q < 1e-6);
    const bool normal_up = (random() & 1u) != 0;
    r[QelRayDir + 0] = x;
    r[QelRayDir + 1] = y;
    r[QelRayDir + 2] = z;
    r[QelSurfNormal + 0] = normal_up ? 0.0 : 0.1 * random.Signed();
    r[QelSurfNormal + 1] = normal_up ? 0.0 : 0.1 * random.Signed();
    r[QelSurfNormal + 2] = normal_up ? 1.0 : (random() & 1u) != 0 ? 1.0 : -1.0;
    r[QelIndexTransmitted] = kIndices[random() % 4];
    r[QelIndexIncident] = kIndices[random() % 4];
    r[QelTransmitFlag] = random.Uniform() < 0.9 ? 1.0 : 0.0;
    r[QelRandomSeed] = static_cast<double>(random() >> 40);
    r[QelOrientationDeg] = 720.0 * random.Signed();
    records.push_back(r);
  }

  constexpr int kInputSlots[] = {QelRayDir,         QelRayDir + 1,     QelRayDir + 2,       QelSurfNormal,
                                 QelSurfNormal + 1, QelSurfNormal + 2, QelIndexTransmitted, QelIndexIncident,
                                 QelTransmitFlag,   QelRandomSeed,     QelOrientationDeg};
  for (int i = 0; i < adversarial; ++i) {
    RecordSlots r = records.empty() ? RecordSlots{} : records[random() % records.size()];
    const int changes = 1 + static_cast<int>(random() % 4);
    for (int c = 0; c < changes; ++c) r[kInputSlots[random() % 11]] = SpecialValue(random);
    records.push_back(r);
  }
  return records;
}

}  // namespace qel::test
