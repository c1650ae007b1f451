// The explorer's batch entry: qel-trace's own tracing core (trace.cpp) over the
// library's own scatter call (entry.cpp), compiled together into one
// WebAssembly module.  The page therefore classifies and sums its rays with
// the very arithmetic of the tool, and its counts and mean directions are the
// tool's for the same scene and seeds.
//
// The page splits the rays of an angle into qel-trace's chunks of kChunkRays
// and may hand them to several workers; qel_explorer_trace returns each
// chunk's sums on their own, and the page adds them in chunk order exactly as
// the tool does.
//
// Seeds.  Each chunk is traced as a scene of its own, whose ray j is the
// angle's ray first + j.  The tool's seed rules give ray i the seed base + i
// (sequential), base (constant) or SplitMix64(base + i) >> 11 (random), so the
// chunk's scene takes the base seed base + first for the sequential and the
// random rule, and base for the constant one.
#include <emscripten/emscripten.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "qel_scatter.h"
#include "trace.h"

namespace {

using namespace qel::trace;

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
  const int rule = static_cast<int>(s->seed_rule);
  scene.seeds = rule == 1 ? SeedRule::kConstant : rule == 2 ? SeedRule::kRandom : SeedRule::kSequential;
  scene.base_seed = static_cast<std::uint64_t>(s->base_seed);
  return scene;
}

// Doubles per chunk in qel_explorer_trace's output.
constexpr int kChunkFields = 14;

void Put(double*& out, const Vec3& v) {
  *out++ = v.x;
  *out++ = v.y;
  *out++ = v.z;
}

}  // namespace

extern "C" {

// Traces `chunks` chunks of kChunkRays rays (the last one cut at `total_rays`)
// from chunk `first_chunk` on, at the scene's polar angle.
//   out:     kChunkFields doubles per chunk: rays, transmitted, front, back,
//            in_plane, nan, diffuse, unexplained, sum_front x y z, sum_back x y z
//   map:     when `map` is not null, the tool's direction maps: kMapBins^2
//            counts of front rays, then kMapBins^2 of back rays, each as
//            counts[v * kMapBins + u] (added to, so the caller zeroes it)
//   sample:  the outgoing directions of the first `samples` rays, x y z each
// Returns the number of rays traced.
EMSCRIPTEN_KEEPALIVE double qel_explorer_trace(const double* scene_in, double first_chunk, double chunks,
                                               double total_rays, double* out, double* map, int samples,
                                               double* sample) {
  const Scene base = SceneFrom(scene_in);
  const double polar = scene_in[0];
  const auto total = static_cast<std::uint64_t>(total_rays);
  double traced = 0;
  int sampled = 0;
  for (std::uint64_t c = static_cast<std::uint64_t>(first_chunk), end = c + static_cast<std::uint64_t>(chunks);
       c < end; ++c) {
    const std::uint64_t first = c * kChunkRays;
    if (first >= total) break;
    Scene scene = base;
    scene.rays = total - first < kChunkRays ? total - first : kChunkRays;
    if (scene.seeds != SeedRule::kConstant) scene.base_seed = base.base_seed + first;
    TraceOptions options;
    options.map = map != nullptr;
    if (sampled < samples) {
      options.sink = [&](std::uint64_t, const std::vector<RayResult>& rays) {
        for (const RayResult& r : rays) {
          if (sampled >= samples) break;
          Put(sample, r.out);
          ++sampled;
        }
      };
    }
    const AngleResult result = TraceAngleBinned(UserScatterDefinition, scene, polar, 1, options);
    const AngleSummary& s = result.summary;
    traced += static_cast<double>(s.rays);
    const double fields[kChunkFields] = {
        static_cast<double>(s.rays),     static_cast<double>(s.transmitted), static_cast<double>(s.front),
        static_cast<double>(s.back),     static_cast<double>(s.in_plane),    static_cast<double>(s.nan),
        static_cast<double>(s.diffuse),  static_cast<double>(s.unexplained), s.sum_front.x,
        s.sum_front.y,                   s.sum_front.z,                      s.sum_back.x,
        s.sum_back.y,                    s.sum_back.z};
    for (double f : fields) *out++ = f;
    if (map == nullptr) continue;
    const std::size_t cells = static_cast<std::size_t>(kMapBins) * kMapBins;
    for (std::size_t i = 0; i < result.bins.front.size() && i < cells; ++i)
      map[i] += static_cast<double>(result.bins.front[i]);
    for (std::size_t i = 0; i < result.bins.back.size() && i < cells; ++i)
      map[cells + i] += static_cast<double>(result.bins.back[i]);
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

// Bins along each side of a direction map.
EMSCRIPTEN_KEEPALIVE int qel_explorer_map_bins() { return kMapBins; }

}  // extern "C"
