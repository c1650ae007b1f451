// The tracing core of qel-trace: fills host records for one scene, scatters
// them through a loaded library on several threads, and sums up where the
// rays went.
//
// Determinism.  Ray i of an angle carries a seed that depends on i and the seed
// rule alone, and the rays are cut into chunks of kChunkRays whatever the thread
// count.  Each chunk is summed on its own, in ray order, and the chunk sums are
// added in chunk order, so a summary is the same bits for any number of
// threads.  Bins hold integer counts, whose sums do not depend on the order.
//
// Memory.  Rays are binned as they arrive and then dropped: a run holds the
// bins, a summary per angle and a bounded window of chunks in flight, however
// many rays it traces.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/optics.h"
#include "qel_scatter.h"

namespace qel::trace {

using ScatterFn = int (*)(double*);

inline constexpr std::uint64_t kChunkRays = 4096;

// How ray i of an angle gets its seed (slot 16).
enum class SeedRule { kSequential, kConstant, kRandom };

const char* SeedRuleName(SeedRule rule);

// SplitMix64 (Steele, Lea and Flood 2014): z = x + 0x9E3779B97F4A7C15, then two
// xor-shift-multiply rounds and a final xor-shift, all modulo 2^64.
constexpr std::uint64_t SplitMix64(std::uint64_t x) {
  std::uint64_t z = x + 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

struct Scene {
  double azimuth_deg = 0.0;      // incidence azimuth in the normal's frame
  double orientation_deg = 0.0;  // slot 51
  double index_entered = 1.5;    // slot 13
  double index_arrived = 1.0;    // slot 14
  bool refract = true;           // slot 15: 1.0 refract, 0.0 mirror
  Vec3 normal{0.0, 0.0, 1.0};    // slots 7-9, as given (any length)
  std::uint64_t rays = 100000;   // per incidence angle
  std::uint64_t base_seed = 0;   // the base (or master) seed of the seed rule
  SeedRule seeds = SeedRule::kSequential;
};

// The seed of ray `ray`: sequential gives base + i, constant gives base for
// every ray (what a host that passes one seed gets), random gives
// double(SplitMix64(base + i) >> 11), an integer below 2^53.  The same seeds
// at every angle.
double SeedOf(const Scene& scene, std::uint64_t ray);
double SeedOf(SeedRule rule, std::uint64_t base_seed, std::uint64_t ray);

// What the tool expects at one incidence angle, from its own optics.
struct Expected {
  NormalFrame frame;
  Vec3 incident;                          // unit arriving direction
  Vec3 surface_mirror;                    // mirror image at the surface
  std::optional<Vec3> surface_refracted;  // Snell's law at the surface; empty under TIR
  Vec3 at_facet;                          // the direction that meets the facets (depends on the mode)
  Vec3 axis;                              // the film axis
  FacetExits facet;                       // the facet's two exits and its transmittance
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
  // What the tool's optics expect at polar_deg: computed once, as the angle
  // is traced, and read from here by every output.
  Expected expected;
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
  std::uint64_t nonzero_returns = 0;  // calls that returned other than 0
  // Outgoing directions with an infinite or NaN component (not binned), and
  // finite ones whose length is off 1 by more than kUnitTolerance.
  std::uint64_t nonfinite_directions = 0;
  std::uint64_t nonunit_directions = 0;
  Vec3 sum_front;  // sums of the outgoing directions on each side
  Vec3 sum_back;
};

inline constexpr double kExplainedTolerance = 1e-9;
inline constexpr double kUnitTolerance = 1e-9;

// Adds the counts and sums of `part` to `total`, whose angle and expectations
// stay.  The chunks of an angle are added in chunk order, which makes a
// summary the same bits for any number of threads (or of workers).
void Add(AngleSummary& total, const AngleSummary& part);

// Direction-cosine maps: one per side, kMapBins x kMapBins bins of
// (u.out, v.out) over [-1, 1]^2, counts[v * kMapBins + u] (rows of v, columns
// of u).  Odd, so that the centre bin is centred on the normal.
inline constexpr int kMapBins = 121;

// The scatter distribution: outgoing polar angle from n in [0, 180] degrees
// (front below 90) in kPolarBins bins, azimuth about n from u toward v in
// [0, 360) in kAzimuthBins bins; counts[polar * kAzimuthBins + azimuth].
inline constexpr int kPolarBins = 90;
inline constexpr int kAzimuthBins = 72;
inline constexpr double kPolarBinDeg = 180.0 / kPolarBins;
inline constexpr double kAzimuthBinDeg = 360.0 / kAzimuthBins;

// The bin of a direction cosine in [-1, 1]; out-of-range and NaN inputs are
// clamped in double before the conversion, which is then always defined.
int MapBin(double cosine);

// The scatter distribution's bin of an outgoing direction `out` (any length)
// in the normal's frame `f`: polar * kAzimuthBins + azimuth.  Every double is
// taken: a direction with a NaN or infinite component, or of zero length, has
// no bin (-1); any other gets one in [0, kPolarBins * kAzimuthBins), that of
// its direction whatever its length (1e-300 or 1e300 times a unit vector bins
// as the unit vector does).
int DistributionBin(const NormalFrame& f, const Vec3& out);

struct Bins {
  std::vector<std::uint64_t> front;         // kMapBins^2, empty unless mapped
  std::vector<std::uint64_t> back;          // kMapBins^2, empty unless mapped
  std::vector<std::uint64_t> distribution;  // kPolarBins * kAzimuthBins
};

struct AngleResult {
  AngleSummary summary;
  Bins bins;
  bool complete = true;  // false when stopped before the last chunk
};

// Receives the rays of an angle chunk by chunk, in ray order; `first` is the
// index of rays[0].
using ChunkSink = std::function<void(std::uint64_t first, const std::vector<RayResult>& rays)>;

struct TraceOptions {
  bool map = false;                                 // bin the direction maps too
  ChunkSink sink;                                   // every ray, in ray order
  std::atomic<std::uint64_t>* rays_done = nullptr;  // advanced as chunks finish
  std::function<bool()> stop;                       // asked before each chunk
};

// What one call gave back: the slots the tool reads.  64 bytes, a cache line.
struct CallResult {
  Vec3 out;              // slots 4-6, the outgoing direction
  Vec3 axis;             // slots 7-9, the film axis
  double transmit_flag;  // slot 15
  std::int32_t status;   // the call's return value
  std::uint32_t unused = 0;
};
static_assert(sizeof(CallResult) == 64);

// One chunk of calls: rays [first, first + count) of an angle.  Ray i's
// record is `model` with slot 15 = mode and slot 16 = SeedOf(seeds, base_seed, i).
struct ChunkRequest {
  const double* model = nullptr;  // QelRecordSlots doubles, the angle's template record
  double mode = 0.0;
  SeedRule seeds = SeedRule::kSequential;
  std::uint64_t base_seed = 0;
  std::uint64_t first = 0;
  std::uint64_t count = 0;  // at most kChunkRays
  double polar_deg = 0.0;   // the angle, for the scatterer's messages
};

// How the tracing core has a chunk scattered: the one place where it meets
// the library.  A lane (below the thread count of the trace) is used by one
// thread at a time; lanes run at the same time.  On a lane, Begin hands a
// chunk over and Finish returns the results of the oldest chunk begun, at
// most two chunks being outstanding: the core begins a lane's next chunk
// before it sums the one finished, so that a scatterer that calls the
// library elsewhere (qel-trace's worker process, scatter_worker.h) scatters
// the one while the core sums the other.  InProcessScatterer calls a
// function pointer on the calling thread, in Finish.
class Scatterer {
 public:
  virtual ~Scatterer() = default;
  // The chunk's model must stay valid until its Finish.
  virtual void Begin(unsigned lane, const ChunkRequest& chunk) = 0;
  // The `count` results of the lane's oldest outstanding chunk, valid until
  // the lane's second Begin after this; null when the chunk could not be
  // finished (the library failed, or the run is stopping): the trace stops.
  virtual const CallResult* Finish(unsigned lane) = 0;
  const CallResult* Scatter(unsigned lane, const ChunkRequest& chunk) {
    Begin(lane, chunk);
    return Finish(lane);
  }
};

// Calls `scatter` in this process, on the thread that calls Finish.
class InProcessScatterer final : public Scatterer {
 public:
  explicit InProcessScatterer(ScatterFn scatter) : scatter_(scatter) {}
  void Begin(unsigned lane, const ChunkRequest& chunk) override;
  const CallResult* Finish(unsigned lane) override;

 private:
  // Per lane: the chunks begun and not finished, and two buffers used in
  // turn; grown by Begin under the lock, each lane's own used by its thread.
  struct Lane {
    ChunkRequest chunks[2];
    unsigned begun = 0, finished = 0;
    std::vector<CallResult> results[2];
  };
  Lane& LaneOf(unsigned lane);
  ScatterFn scatter_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Lane>> lanes_;
};

// Traces scene.rays rays at one incidence angle on `threads` threads.
AngleResult TraceAngleBinned(Scatterer& scatterer, const Scene& scene, double polar_deg, unsigned threads,
                             const TraceOptions& options);
AngleResult TraceAngleBinned(ScatterFn scatter, const Scene& scene, double polar_deg, unsigned threads,
                             const TraceOptions& options);

// The same, for tests: when `rays` is given it is filled in ray order.
AngleSummary TraceAngle(Scatterer& scatterer, const Scene& scene, double polar_deg, unsigned threads,
                        std::vector<RayResult>* rays = nullptr, std::atomic<std::uint64_t>* rays_done = nullptr);
AngleSummary TraceAngle(ScatterFn scatter, const Scene& scene, double polar_deg, unsigned threads,
                        std::vector<RayResult>* rays = nullptr, std::atomic<std::uint64_t>* rays_done = nullptr);

// What to trace, checked: a scene, its incidence angles (and their text as the
// table and files show them), the angle whose rays are mapped, and the thread
// count.
struct Plan {
  Scene scene;
  std::vector<double> angles;
  std::optional<std::size_t> map_index;
  unsigned threads = 1;
};

// The results of a run: a summary per finished angle, and the bins of the
// mapped angle.
struct Traced {
  std::vector<AngleSummary> summaries;  // angles in plan order; fewer when interrupted
  Bins map_bins;
  bool interrupted = false;
};

// Called as each angle finishes, in plan order.
using AngleSink = std::function<void(std::size_t index, const AngleResult& result)>;
// Receives the rays of one angle, chunk by chunk, in ray order.
using RaySink = std::function<void(double polar_deg, std::uint64_t first, const std::vector<RayResult>& rays)>;

// Traces every angle of the plan on worker threads while the calling thread
// calls `progress` with the rays done so far, a few hundred times a second.
// Stops at the next chunk once `stop` returns true.  Rethrows what the tracing
// threw.
Traced TraceAll(Scatterer& scatterer, const Plan& plan, const RaySink& rays, const AngleSink& angles,
                const std::function<void(std::uint64_t)>& progress, const std::function<bool()>& stop);

}  // namespace qel::trace
