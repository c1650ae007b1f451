// The explorer's batch entry: qel-trace's own tracing core (trace.cpp) over the
// library's own scatter call (entry.cpp), compiled together into one
// WebAssembly module.  The page therefore classifies and sums its rays with
// the very arithmetic of the tool, and its counts and mean directions are the
// tool's for the same scene and seeds.
//
// The page splits the rays of an angle into qel-trace's chunks of kChunkRays
// and may hand them to several workers; TraceChunks returns each chunk's sums
// on their own, and the page adds them in chunk order exactly as the tool's
// TraceAngle does.
//
// Seeds.  TraceAngle gives ray i of a scene the seed base_seed + i.  Here every
// chunk is traced as a scene of its own with base seed 0, so the record of its
// ray j arrives in the scatter call below with slot 16 = j; the call turns that
// into the chunk's first ray plus j and applies the seed rule:
//   sequential  base + i
//   constant    base
//   random      double(SplitMix64(base + i) >> 11)
// The explorer's module is single-threaded, so the rule lives in globals.
#include <emscripten/emscripten.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "qel_scatter.h"
#include "trace.h"

namespace {

using namespace qel::trace;

enum SeedRule { kSequential = 0, kConstant = 1, kRandom = 2 };

SeedRule g_rule = kSequential;
std::uint64_t g_base = 0;
std::uint64_t g_first_ray = 0;

std::uint64_t SplitMix64(std::uint64_t x) {
  std::uint64_t z = x + 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

int ScatterWithSeedRule(double* record) {
  const std::uint64_t ray = g_first_ray + static_cast<std::uint64_t>(record[QelRandomSeed]);
  switch (g_rule) {
    case kSequential: record[QelRandomSeed] = static_cast<double>(g_base + ray); break;
    case kConstant: record[QelRandomSeed] = static_cast<double>(g_base); break;
    case kRandom: record[QelRandomSeed] = static_cast<double>(SplitMix64(g_base + ray) >> 11); break;
  }
  return UserScatterDefinition(record);
}

// The scene block the page passes in, in this order.
struct SceneIn {
  double polar_deg, azimuth_deg, orientation_deg, index_entered, index_arrived, refract;
  double normal_x, normal_y, normal_z;
  double seed_rule, base_seed;
};

Scene SceneFrom(const double* in) {
  const auto* s = reinterpret_cast<const SceneIn*>(in);
  Scene scene;
  scene.azimuth_deg = s->azimuth_deg;
  scene.orientation_deg = s->orientation_deg;
  scene.index_entered = s->index_entered;
  scene.index_arrived = s->index_arrived;
  scene.refract = s->refract != 0.0;
  scene.normal = {s->normal_x, s->normal_y, s->normal_z};
  scene.base_seed = 0;
  return scene;
}

// Doubles per chunk in TraceChunks' output.
constexpr int kChunkFields = 14;

void Put(double*& out, const Vec3& v) {
  *out++ = v.x;
  *out++ = v.y;
  *out++ = v.z;
}

int Bin(double c, int bins) {
  const int b = static_cast<int>(std::floor((c + 1.0) * 0.5 * bins));
  return b < 0 ? 0 : (b >= bins ? bins - 1 : b);
}

}  // namespace

extern "C" {

// Traces `chunks` chunks of kChunkRays rays (the last one cut at `total_rays`)
// from chunk `first_chunk` on, at the scene's polar angle.
//   out:     kChunkFields doubles per chunk: rays, transmitted, front, back,
//            in_plane, nan, diffuse, unexplained, sum_front x y z, sum_back x y z
//   map:     when bins > 0, bins*bins counts of front rays then bins*bins of back
//            rays, row-major v-rows of u-columns over (u.out, v.out) in [-1, 1]
//            (added to, so the caller zeroes it)
//   sample:  the outgoing directions of the first `samples` rays, x y z each
// Returns the number of rays traced.
EMSCRIPTEN_KEEPALIVE double qel_explorer_trace(const double* scene_in, double first_chunk, double chunks,
                                               double total_rays, double* out, int bins, double* map, int samples,
                                               double* sample) {
  const Scene base = SceneFrom(scene_in);
  const double polar = scene_in[0];
  g_rule = static_cast<SeedRule>(static_cast<int>(scene_in[9]));
  g_base = static_cast<std::uint64_t>(scene_in[10]);
  const Expected e = ExpectedAt(base, polar);
  const auto total = static_cast<std::uint64_t>(total_rays);
  std::vector<RayResult> rays;
  double traced = 0;
  int sampled = 0;
  for (std::uint64_t c = static_cast<std::uint64_t>(first_chunk), end = c + static_cast<std::uint64_t>(chunks);
       c < end; ++c) {
    const std::uint64_t first = c * kChunkRays;
    if (first >= total) break;
    Scene scene = base;
    scene.rays = total - first < kChunkRays ? total - first : kChunkRays;
    g_first_ray = first;
    const bool keep = bins > 0 || sampled < samples;
    const AngleSummary s = TraceAngle(ScatterWithSeedRule, scene, polar, 1, keep ? &rays : nullptr);
    traced += static_cast<double>(s.rays);
    const double fields[kChunkFields] = {
        static_cast<double>(s.rays),     static_cast<double>(s.transmitted), static_cast<double>(s.front),
        static_cast<double>(s.back),     static_cast<double>(s.in_plane),    static_cast<double>(s.nan),
        static_cast<double>(s.diffuse),  static_cast<double>(s.unexplained), s.sum_front.x,
        s.sum_front.y,                   s.sum_front.z,                      s.sum_back.x,
        s.sum_back.y,                    s.sum_back.z};
    for (double f : fields) *out++ = f;
    if (!keep) continue;
    for (const RayResult& r : rays) {
      if (sampled < samples) {
        Put(sample, r.out);
        ++sampled;
      }
      if (bins <= 0) continue;
      const double side = Dot(r.out, e.frame.n);
      if (!(side > 0.0) && !(side < 0.0)) continue;
      const int u = Bin(Dot(r.out, e.frame.u), bins);
      const int v = Bin(Dot(r.out, e.frame.v), bins);
      map[(side > 0.0 ? 0 : bins * bins) + v * bins + u] += 1.0;
    }
  }
  return traced;
}

// What the tool expects at the scene's polar angle, from its own optics:
// frame u v n, incident, surface mirror, surface refracted (NaN under total
// internal reflection), the direction at the facet, the film axis, the facet's
// transmitted (unit; NaN under total internal reflection) and reflected (unit)
// directions: 10 vectors, then the Fresnel transmittance (0 under total
// internal reflection), the facet cosine a.s and 1 for total internal reflection.
EMSCRIPTEN_KEEPALIVE void qel_explorer_expected(const double* scene_in, double* out) {
  const Scene scene = SceneFrom(scene_in);
  const Expected e = ExpectedAt(scene, scene_in[0]);
  const Vec3 none{NAN, NAN, NAN};
  const bool tir = e.facet.total_internal_reflection;
  for (const Vec3& v : {e.frame.u, e.frame.v, e.frame.n, e.incident, e.surface_mirror,
                        e.surface_refracted ? *e.surface_refracted : none, e.at_facet, e.axis,
                        tir ? none : Unit(e.facet.transmitted), Unit(e.facet.reflected)})
    Put(out, v);
  *out++ = tir ? 0.0 : e.facet.transmittance;
  *out++ = e.facet.cosine;
  *out++ = tir ? 1.0 : 0.0;
}

// The label of model parameter `number`, from the library's UserParamNames,
// in a buffer of at least QelParamNameBytes bytes.
EMSCRIPTEN_KEEPALIVE void qel_explorer_param_name(int number, char* buffer) {
  buffer[0] = static_cast<char>(number);
  UserParamNames(buffer);
}

EMSCRIPTEN_KEEPALIVE int qel_explorer_chunk_rays() { return static_cast<int>(kChunkRays); }

}  // extern "C"
