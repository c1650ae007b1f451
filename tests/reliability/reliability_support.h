// Shared by the reliability tests: the built library, loaded by path as a host
// loads it, and records to feed it.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "bits.h"
#include "built_library.h"
#include "record_set.h"

namespace qel::reliability {

inline const host::ScatterLibrary& Library() { return test::BuiltLibrary(); }

using test::Bits;

// Records that take every path of a call, the diffuse fallback (which takes
// all six generator words) included: host-like and adversarial records from
// the shared set, then rays that graze a downward normal and always fall back.
inline std::vector<test::RecordSlots> VariedRecords(int host_like, int adversarial, std::uint64_t seed = 2026) {
  std::vector<test::RecordSlots> records = test::MakeRecordSet(host_like, adversarial, seed);
  for (int i = 0; i < 64; ++i) {
    test::RecordSlots r{};
    r[QelRayDir + 0] = 1.0;
    r[QelRayDir + 2] = 0.001;
    r[QelSurfNormal + 2] = -1.0;
    r[QelIndexTransmitted] = 1.5;
    r[QelIndexIncident] = 1.0;
    r[QelRandomSeed] = i;
    r[QelOrientationDeg] = 5.0 * i;
    records.push_back(r);
  }
  return records;
}

}  // namespace qel::reliability
