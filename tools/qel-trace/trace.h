// The tracing core of qel-trace: fills host records for one scene, scatters
// them through a loaded library on several threads, and sums up where the
// rays went.
//
// Determinism.  Ray i of an angle carries seed base_seed + i, and the rays are
// cut into chunks of kChunkRays whatever the thread count.  Each chunk is summed
// on its own, in ray order, and the chunk sums are added in chunk order, so a
// summary is the same bits for any number of threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "optics.h"
#include "qel_scatter.h"

namespace qel::trace {

using ScatterFn = int (*)(double*);

inline constexpr std::uint64_t kChunkRays = 4096;

struct Scene {
  double azimuth_deg = 0.0;      // incidence azimuth in the normal's frame
  double orientation_deg = 0.0;  // slot 51
  double index_entered = 1.5;    // slot 13
  double index_arrived = 1.0;    // slot 14
  bool refract = true;           // slot 15: 1.0 refract, 0.0 mirror
  Vec3 normal{0.0, 0.0, 1.0};    // slots 7-9, as given (any length)
  std::uint64_t rays = 100000;   // per incidence angle
  std::uint64_t base_seed = 0;   // ray i gets seed base_seed + i
};

// What the tool expects at one incidence angle, from its own optics.
struct Expected {
  NormalFrame frame;
  Vec3 incident;                    // unit arriving direction
  Vec3 surface_mirror;              // mirror image at the surface
  std::optional<Vec3> surface_refracted;  // Snell's law at the surface; empty under TIR
  Vec3 at_facet;                    // the direction that meets the facets (depends on the mode)
  Vec3 axis;                        // the film axis
  FacetExits facet;                 // the facet's two exits and its transmittance
};

Expected ExpectedAt(const Scene& scene, double polar_deg);

// One ray's result, kept when the caller asks for the rays.
struct RayResult {
  Vec3 out;
  bool transmitted;  // slot 15 came back 1.0
  bool diffuse;      // the facet exit lay on the wrong side: the library drew a diffuse direction
};

// Sums over the rays of one angle.  Sides are told by the sign of out.n for
// the unit normal n: front where out.n > 0 (the side the normal points into),
// back where out.n < 0, in_plane where it is zero; NaN outputs count apart.
struct AngleSummary {
  double polar_deg = 0.0;
  std::uint64_t rays = 0;
  std::uint64_t transmitted = 0;  // slot 15 = 1.0
  std::uint64_t front = 0;
  std::uint64_t back = 0;
  std::uint64_t in_plane = 0;
  std::uint64_t nan = 0;
  // Rays whose facet exit, re-derived by the tool from the ray, the normal,
  // the indices, the film axis and the facet's decision (slot 15), points to
  // the wrong side of the surface: a transmitted exit with out.n < 0 or a
  // reflected one with out.n > 0.  The library replaces those by a diffuse
  // direction.
  std::uint64_t diffuse = 0;
  // Rays the tool cannot account for: a film axis in slots 7-9 other than its
  // own, or a non-diffuse output away from the re-derived facet exit (by more
  // than kExplainedTolerance in any component).  Zero for a library that
  // follows the documented model.
  std::uint64_t unexplained = 0;
  Vec3 sum_front;  // sums of the outgoing directions on each side
  Vec3 sum_back;
};

inline constexpr double kExplainedTolerance = 1e-9;

// Traces scene.rays rays at one incidence angle on `threads` threads.  When
// `rays` is given it is resized and filled in ray order; `rays_done`, when
// given, is advanced as chunks finish (for a progress display).
AngleSummary TraceAngle(ScatterFn scatter, const Scene& scene, double polar_deg, unsigned threads,
                        std::vector<RayResult>* rays = nullptr, std::atomic<std::uint64_t>* rays_done = nullptr);

// What to trace, checked: a scene, its incidence angles, the angle whose rays
// are mapped, and the thread count.
struct Plan {
  Scene scene;
  std::vector<double> angles;
  std::optional<std::size_t> map_index;
  unsigned threads = 1;
};

// The results of a run: a summary per angle, and the rays of the mapped angle.
struct Traced {
  std::vector<AngleSummary> summaries;
  std::vector<RayResult> map_rays;
};

// Receives the rays of one angle in ray order (ray 0 first).
using RaySink = std::function<void(double polar_deg, const std::vector<RayResult>& rays)>;

// Traces every angle of the plan on worker threads while the calling thread
// calls `progress` with the rays done so far, a few hundred times a second.
// With a `sink`, every ray goes to it.  Rethrows what the tracing threw.
Traced TraceAll(ScatterFn scatter, const Plan& plan, const RaySink& sink,
                const std::function<void(std::uint64_t)>& progress);

}  // namespace qel::trace
