// The explorer's WebAssembly core, compiled for the build machine: an angle's
// results from the parts of its chunks are the same bits whatever order the
// parts arrive in (the page's workers finish in any order), the tool's own
// sums in chunk order; parts that are not whole chunks 0, 1, 2, ... give no
// results.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

extern "C" {
const unsigned char* qel_explorer_trace(const double* scene_in, double first_chunk, double chunks, double total_rays,
                                        int map, int samples, double* sample, double* sizes);
const char* qel_explorer_summary(const double* scene_in, const unsigned char* parts, double bytes);
int qel_explorer_chunk_rays();
}

namespace {

// The scene block of explorer_core.cpp: polar, azimuth, orientation, the two
// indices, refract, the normal, the seed rule (sequential) and the base seed;
// at 35 degrees from the dense side it both transmits and falls back to
// diffuse draws, whose sums show the order they were added in.
const double kScene[] = {35.0, 0.0, 0.0, 1.0, 1.5, 1.0, 0.0, 0.0, 1.0, 0.0, 12345.0};

using Part = std::vector<unsigned char>;

Part Trace(double first_chunk, double chunks, double total_rays) {
  double sizes[2] = {0, 0};
  const unsigned char* bytes = qel_explorer_trace(kScene, first_chunk, chunks, total_rays, 1, 0, nullptr, sizes);
  return Part(bytes, bytes + static_cast<std::size_t>(sizes[0]));
}

std::string Summary(const std::vector<Part>& parts) {
  Part all;
  for (const Part& p : parts) all.insert(all.end(), p.begin(), p.end());
  return qel_explorer_summary(kScene, all.data(), static_cast<double>(all.size()));
}

TEST(ExplorerCore, PartsInAnyOrderGiveTheSameResults) {
  const double rays = 7.5 * qel_explorer_chunk_rays();  // 8 chunks, the last cut short
  const std::vector<Part> parts = {Trace(0, 3, rays), Trace(3, 1, rays), Trace(4, 2, rays), Trace(6, 2, rays)};
  const std::string in_order = Summary(parts);
  ASSERT_FALSE(in_order.empty());
  EXPECT_NE(in_order.find("\"rays\":" + std::to_string(static_cast<std::uint64_t>(rays))), std::string::npos)
      << in_order.substr(0, 200);
  std::vector<Part> reversed(parts.rbegin(), parts.rend());
  EXPECT_EQ(Summary(reversed), in_order);
  std::vector<Part> shuffled = {parts[2], parts[0], parts[3], parts[1]};
  EXPECT_EQ(Summary(shuffled), in_order);
  // One part of all the chunks: the same again.
  EXPECT_EQ(Summary({Trace(0, 8, rays)}), in_order);
}

TEST(ExplorerCore, PartsThatAreNotWholeChunksFromZeroGiveNoResults) {
  const double rays = 4.0 * qel_explorer_chunk_rays();
  EXPECT_EQ(Summary({Trace(0, 1, rays), Trace(2, 2, rays)}), "");  // chunk 1 missing
  EXPECT_EQ(Summary({Trace(1, 3, rays)}), "");                     // chunk 0 missing
  EXPECT_EQ(Summary({Trace(0, 2, rays), Trace(1, 3, rays)}), "");  // chunk 1 twice
  Part cut = Trace(0, 4, rays);
  cut.pop_back();
  EXPECT_EQ(Summary({cut}), "");
}

}  // namespace
