// The benchmarks' host-like records: unit directions over the hemisphere
// arriving at a surface of normal +z, from index 1.0 into 1.5, refracting for
// about 90% of records and mirrored for the rest, a different seed per record,
// orientation 30 degrees.
#pragma once

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "call/scatter_call.h"
#include "counting_stream.h"
#include "qel_scatter.h"
#include "random/seed.h"

namespace qel::bench {

using Record = std::array<double, QelRecordSlots>;

inline std::vector<Record> HostLikeRecords() {
  std::mt19937_64 random(1);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<Record> records(4096);
  for (std::size_t i = 0; i < records.size(); ++i) {
    Record& r = records[i];
    r.fill(0.0);
    const double z = unit(random);  // uniform in z: uniform over the hemisphere's area
    const double phi = 2.0 * M_PI * unit(random);
    const double s = std::sqrt(1.0 - z * z);
    r[QelRayDir + 0] = s * std::cos(phi);
    r[QelRayDir + 1] = s * std::sin(phi);
    r[QelRayDir + 2] = -z;
    r[QelSurfNormal + 2] = 1.0;
    r[QelIndexTransmitted] = 1.5;
    r[QelIndexIncident] = 1.0;
    r[QelTransmitFlag] = unit(random) < 0.9 ? 1.0 : 0.0;
    r[QelRandomSeed] = static_cast<double>(i + 1000);
    r[QelOrientationDeg] = 30.0;
  }
  return records;
}

// Records that take no draw: grazing rays mirrored at the surface, totally
// reflected by the facet, leaving below the surface as the mirror should.
inline std::vector<Record> NoDrawRecords() {
  std::vector<Record> records = HostLikeRecords();
  for (std::size_t i = 0; i < records.size(); ++i) {
    Record& r = records[i];
    const double phi = 0.4 * static_cast<double>(i % 16) / 16.0 - 0.2;
    r[QelRayDir + 0] = std::cos(phi);
    r[QelRayDir + 1] = std::sin(phi);
    r[QelRayDir + 2] = 0.0;
    r[QelTransmitFlag] = 0.0;
    r[QelOrientationDeg] = 0.0;
  }
  return records;
}

inline const std::vector<Record>& HostLike() {
  static const std::vector<Record> records = HostLikeRecords();
  return records;
}

// The words the library's call on `r` takes: 0 (no draw), 2 (the facet's
// draw), 4 (a total reflection that falls back to the diffuse draw) or 6 (the
// facet's draw and the diffuse one).
inline int WordsTaken(Record r) {
  test::CountingStream words(SeedFromRandomSeed(r[QelRandomSeed]));
  ScatterCall(r.data(), words);
  return words.taken;
}

// The host-like records whose call takes `words` words.
inline std::vector<Record> HostLikeTaking(int words) {
  std::vector<Record> chosen;
  for (const Record& r : HostLike())
    if (WordsTaken(r) == words) chosen.push_back(r);
  return chosen;
}

}  // namespace qel::bench
