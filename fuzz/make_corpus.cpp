// Writes the fuzzer's seed corpus: records that take the model down each of
// its paths, in the input layout of fuzz_input.h (52 or 64 doubles, then the
// label number).  The committed fuzz/corpus/ is this program's output:
//
//   qel_fuzz_corpus DIRECTORY
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "qel_scatter.h"

namespace {

// The kSeeds table drives the program: main walks it in order, Bytes turns each row into a flat
// byte image, and main writes that image to a file named after the row. Rows share no state, so
// one can change without affecting the others. The first failed write ends the run and leaves the
// files already written in place.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Seed {
  // Also the output file's name, so it must be unique: a later row with the same name would
  // overwrite the earlier file.
  const char* name;
  double ray[3];
  double normal[3];
  double index_transmitted;
  double index_incident;
  double flag;  // 1.0 refracts at the surface
  double seed;
  double orientation;
  std::uint8_t label;  // the parameter number
  // Keep within 52 to 64: Bytes indexes a record of this length, and the fuzzer clips longer ones.
  std::size_t slots = QelRecordSlots;
};

const Seed kSeeds[] = {
    {"normal_incidence", {0, 0, 1}, {0, 0, 1}, 1.5, 1.0, 1.0, 1.0, 0.0, 1},
    {"oblique_refracted", {0.3, -0.4, 0.8}, {0, 0, 1}, 1.5, 1.0, 1.0, 17.0, 30.0, 0},
    {"oblique_mirrored", {0.3, -0.4, 0.8}, {0.1, 0, 1}, 1.5, 1.0, 0.0, 18.0, -45.0, 2},
    {"grazing_total_reflection", {1, 0, 0.01}, {0, 0, 1}, 1.0, 1.5, 1.0, 3.0, 0.0, 1},
    {"diffuse_fallback_all_draws", {1, 0, 0.001}, {0, 0, -1}, 1.5, 1.0, 0.0, 4.0, 0.0, 0},
    {"nan_ray", {kNaN, 0, 1}, {0, 0, 1}, 1.5, 1.0, 1.0, 9.0, 0.0, 0x81},
    {"infinite_normal", {0, 0, 1}, {kInf, 0, 1}, 1.5, 1.0, 1.0, 10.0, 0.0, 0xff},
    {"zero_vectors", {0, 0, 0}, {0, 0, 0}, 1.5, 1.0, 1.0, 6.0, 0.0, 127},
    {"huge_seed", {0, 0.5, 1}, {0, 0, 1}, 1.5, 1.0, 1.0, 1e300, 0.0, 1},
    {"negative_seed_minus_2_63", {0, 0.5, 1}, {0, 0, 1}, 1.5, 1.0, 1.0, -0x1p63, 0.0, 0},
    {"negative_indices", {0, 0.5, 1}, {0, 0, 1}, -1.5, 1.0, 1.0, 15.0, 0.0, 1},
    {"nan_flag_and_orientation", {0, 0.5, 1}, {0, 0, 1}, 1.5, 1.0, kNaN, 11.0, kNaN, 0},
    {"huge_ray_and_orientation", {1e200, 0, 1}, {0, 0, 1}, 1.5, 1.0, 1.0, 8.0, 1e300, 'O'},
    // Indices of opposite signs, facet met almost edge-on: totally reflected.
    {"opposite_sign_indices", {3e-5, 1, 0}, {0, 0, 1}, -1.0000000005, 1.0, 0.0, 19.0, 0.0, 1},
    {"subnormal_ray_long_record", {0x1p-1074, 0, 0x1p-1074}, {0, 0, 1}, 1.7, 1.33, 1.0, 0x1p32 + 5, 720.0, 1, 64},
};

std::vector<unsigned char> Bytes(const Seed& s) {
  std::vector<double> record(s.slots, 0.0);
  for (int i = 0; i < 3; ++i) {
    record[QelRayDir + i] = s.ray[i];
    record[QelSurfNormal + i] = s.normal[i];
  }
  record[QelIndexTransmitted] = s.index_transmitted;
  record[QelIndexIncident] = s.index_incident;
  record[QelTransmitFlag] = s.flag;
  record[QelRandomSeed] = s.seed;
  record[QelOrientationDeg] = s.orientation;
  // The extra byte adds no slot when read back: 52 doubles give 417 bytes, and 417 / 8 is 52
  // again.
  std::vector<unsigned char> bytes(record.size() * sizeof(double) + 1);
  std::memcpy(bytes.data(), record.data(), record.size() * sizeof(double));
  bytes.back() = s.label;
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  for (const Seed& s : kSeeds) {
    const std::string path = std::string(argv[1]) + "/" + s.name;
    // Binary mode keeps Windows from expanding 0x0A bytes, which would shift the slots. The
    // directory must already exist.
    std::FILE* out = std::fopen(path.c_str(), "wb");
    const std::vector<unsigned char> bytes = Bytes(s);
    // The order matters: a null stream is caught before fwrite uses it, and fclose is checked too
    // because buffered bytes may fail only when flushed.
    if (out == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fclose(out) != 0) {
      std::perror(path.c_str());
      return 1;
    }
  }
  return 0;
}
