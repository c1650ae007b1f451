#include "core/trace.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

namespace qel::trace {

Expected ExpectedAt(const Scene& scene, double polar_deg) {
  Expected e;
  e.frame = FrameAbout(scene.normal);
  e.incident = IncidentDirection(e.frame, polar_deg, scene.azimuth_deg);
  e.surface_mirror = Mirrored(e.incident, e.frame.n);
  e.surface_refracted = Refracted(e.incident, e.frame.n, scene.index_arrived, scene.index_entered);
  e.at_facet = SurfaceExit(e.incident, e.frame.n, scene.refract, scene.index_entered, scene.index_arrived);
  e.axis = FilmAxis(scene.orientation_deg);
  // At the facet the ray crosses back, from slot 13's medium into slot 14's.
  e.facet = AtFacet(e.at_facet, e.axis, scene.index_entered, scene.index_arrived);
  return e;
}

const char* SeedRuleName(SeedRule rule) {
  switch (rule) {
    case SeedRule::kSequential:
      return "sequential";
    case SeedRule::kConstant:
      return "constant";
    case SeedRule::kRandom:
      return "random";
  }
  return "?";
}

double SeedOf(SeedRule rule, std::uint64_t base_seed, std::uint64_t ray) {
  switch (rule) {
    case SeedRule::kSequential:
      return static_cast<double>(base_seed + ray);
    case SeedRule::kConstant:
      return static_cast<double>(base_seed);
    case SeedRule::kRandom:
      return static_cast<double>(SplitMix64(base_seed + ray) >> 11);
  }
  return 0.0;
}

double SeedOf(const Scene& scene, std::uint64_t ray) { return SeedOf(scene.seeds, scene.base_seed, ray); }

int MapBin(double cosine) {
  double position = (cosine + 1.0) * (0.5 * kMapBins);
  if (!(position >= 0.0)) position = 0.0;
  if (position > kMapBins - 1) position = kMapBins - 1;
  return static_cast<int>(position);
}

int DistributionBin(const NormalFrame& f, const Vec3& out) {
  // A library may return any double: NaN, infinities, zero or subnormal
  // lengths, components near the largest double.  Only a finite, non-zero
  // direction has a bin; it is brought within [2^-500, 2^500] by a power of
  // two first (exact), so that its squared length neither overflows nor
  // underflows.  A direction already there, every ordinary one, is binned
  // from its own bits.
  if (!(std::isfinite(out.x) && std::isfinite(out.y) && std::isfinite(out.z))) return -1;
  const double largest = std::max({std::fabs(out.x), std::fabs(out.y), std::fabs(out.z)});
  if (largest == 0.0) return -1;
  Vec3 d = out;
  if (largest < 0x1p-500 || largest > 0x1p500) {
    const int shift = -std::ilogb(largest);
    d = {std::ldexp(d.x, shift), std::ldexp(d.y, shift), std::ldexp(d.z, shift)};
  }
  const double c = std::clamp(Dot(d, f.n) / Length(d), -1.0, 1.0);
  // The correctly rounded acos, so that a ray falls in the same bin on every
  // platform; atan2 is the C library's, whose results agree wherever a bin
  // edge is not within an ulp.
  double polar = qel::math::CrAcos(c) * (180.0 / M_PI) / kPolarBinDeg;
  double azimuth = std::atan2(Dot(d, f.v), Dot(d, f.u)) * (180.0 / M_PI);
  if (azimuth < 0.0) azimuth += 360.0;
  azimuth /= kAzimuthBinDeg;
  // Clamped in double, NaN to 0, so that the conversions are defined whatever
  // the arithmetic above gave.
  if (!(polar >= 0.0)) polar = 0.0;
  if (!(azimuth >= 0.0)) azimuth = 0.0;
  polar = std::min(polar, kPolarBins - 1.0);
  azimuth = std::min(azimuth, kAzimuthBins - 1.0);
  return static_cast<int>(polar) * kAzimuthBins + static_cast<int>(azimuth);
}

void Add(AngleSummary& total, const AngleSummary& part) {
  total.rays += part.rays;
  total.transmitted += part.transmitted;
  total.front += part.front;
  total.back += part.back;
  total.in_plane += part.in_plane;
  total.nan += part.nan;
  total.diffuse += part.diffuse;
  total.unexplained += part.unexplained;
  total.nonzero_returns += part.nonzero_returns;
  total.nonfinite_directions += part.nonfinite_directions;
  total.nonunit_directions += part.nonunit_directions;
  total.sum_front = total.sum_front + part.sum_front;
  total.sum_back = total.sum_back + part.sum_back;
}

namespace {

using Record = std::array<double, QelRecordSlots>;

Record TemplateRecord(const Scene& scene, const Vec3& incident) {
  Record r{};
  r[QelRayDir + 0] = incident.x;
  r[QelRayDir + 1] = incident.y;
  r[QelRayDir + 2] = incident.z;
  r[QelSurfNormal + 0] = scene.normal.x;
  r[QelSurfNormal + 1] = scene.normal.y;
  r[QelSurfNormal + 2] = scene.normal.z;
  r[QelIndexTransmitted] = scene.index_entered;
  r[QelIndexIncident] = scene.index_arrived;
  r[QelOrientationDeg] = scene.orientation_deg;
  return r;
}

bool Near(const Vec3& a, const Vec3& b, double tolerance) {
  return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance && std::fabs(a.z - b.z) <= tolerance;
}

// Where the facet's decision sends a ray before the side test, and whether
// that exit is on the wrong side of the surface.
struct FacetOutcome {
  Vec3 exit;
  bool falls_back;
};

FacetOutcome Outcome(const Expected& e, bool transmitted) {
  if (transmitted) return {e.facet.transmitted, Dot(e.frame.n, e.facet.transmitted) < 0.0};
  return {e.facet.reflected, Dot(e.frame.n, e.facet.reflected) > 0.0};
}

// Counts of one worker; 32 bits hold the at most 10^9 rays of an angle.
struct WorkerBins {
  std::vector<std::uint32_t> front, back, distribution;
};

// Sums the results of rays [first, first + count) in ray order; bins them
// into `bins` and, when `rays` is given, keeps them there (rays[0] is ray
// `first`).
AngleSummary SumChunk(const Expected& e, const CallResult* results, std::uint64_t count, WorkerBins& bins,
                      std::vector<RayResult>* rays) {
  AngleSummary s;
  const FacetOutcome outcomes[2] = {Outcome(e, false), Outcome(e, true)};
  const bool map = !bins.front.empty();
  for (std::uint64_t i = 0; i < count; ++i) {
    const CallResult& r = results[i];
    const Vec3& out = r.out;
    const bool transmitted = r.transmit_flag == 1.0;
    const FacetOutcome& o = outcomes[transmitted ? 1 : 0];

    ++s.rays;
    s.nonzero_returns += r.status != 0;
    s.transmitted += transmitted;
    s.diffuse += o.falls_back;
    const bool explained =
        Near(r.axis, e.axis, kExplainedTolerance) && (o.falls_back || Near(out, o.exit, kExplainedTolerance));
    s.unexplained += !explained;
    // A finite direction's squared length is finite or +inf, never NaN.
    const bool finite = std::isfinite(out.x) && std::isfinite(out.y) && std::isfinite(out.z);
    s.nonfinite_directions += !finite;
    s.nonunit_directions += finite && !(std::fabs(Dot(out, out) - 1.0) <= 2.0 * kUnitTolerance);
    const double side = Dot(out, e.frame.n);
    if (std::isnan(side)) {
      ++s.nan;
    } else {
      if (side > 0.0) {
        ++s.front;
        s.sum_front = s.sum_front + out;
      } else if (side < 0.0) {
        ++s.back;
        s.sum_back = s.sum_back + out;
      } else {
        ++s.in_plane;
      }
      // A direction with an infinite component is not mapped; the
      // distribution takes any double (no bin for a zero or non-finite one).
      if (const int bin = DistributionBin(e.frame, out); bin >= 0) ++bins.distribution[static_cast<std::size_t>(bin)];
      if (finite && map && side != 0.0) {
        auto& counts = side > 0.0 ? bins.front : bins.back;
        ++counts[static_cast<std::size_t>(MapBin(Dot(out, e.frame.v))) * kMapBins + MapBin(Dot(out, e.frame.u))];
      }
    }
    if (rays != nullptr) rays->push_back({out, transmitted, o.falls_back});
  }
  return s;
}

template <class T>
void AddCounts(std::vector<std::uint64_t>& total, const std::vector<T>& part) {
  if (total.size() < part.size()) total.resize(part.size(), 0);
  for (std::size_t i = 0; i < part.size(); ++i) total[i] += part[i];
}

}  // namespace

InProcessScatterer::Lane& InProcessScatterer::LaneOf(unsigned lane) {
  std::lock_guard lock(mutex_);
  if (lanes_.size() <= lane) lanes_.resize(lane + 1);
  if (!lanes_[lane]) lanes_[lane] = std::make_unique<Lane>();
  return *lanes_[lane];
}

void InProcessScatterer::Begin(unsigned lane, const ChunkRequest& chunk) {
  Lane& l = LaneOf(lane);
  l.chunks[l.begun++ % 2] = chunk;
}

const CallResult* InProcessScatterer::Finish(unsigned lane) {
  Lane& l = LaneOf(lane);
  const unsigned n = l.finished++ % 2;
  const ChunkRequest& chunk = l.chunks[n];
  std::vector<CallResult>& results = l.results[n];
  results.resize(chunk.count);
  for (std::uint64_t i = 0; i < chunk.count; ++i) {
    Record r;
    std::copy(chunk.model, chunk.model + QelRecordSlots, r.begin());
    r[QelTransmitFlag] = chunk.mode;
    r[QelRandomSeed] = SeedOf(chunk.seeds, chunk.base_seed, chunk.first + i);
    CallResult& out = results[i];
    out.status = scatter_(r.data());
    out.out = {r[QelRayDir], r[QelRayDir + 1], r[QelRayDir + 2]};
    out.axis = {r[QelFilmAxis], r[QelFilmAxis + 1], r[QelFilmAxis + 2]};
    out.transmit_flag = r[QelTransmitFlag];
  }
  return results.data();
}

AngleResult TraceAngleBinned(ScatterFn scatter, const Scene& scene, double polar_deg, unsigned threads,
                             const TraceOptions& options) {
  InProcessScatterer scatterer(scatter);
  return TraceAngleBinned(scatterer, scene, polar_deg, threads, options);
}

AngleResult TraceAngleBinned(Scatterer& scatterer, const Scene& scene, double polar_deg, unsigned threads,
                             const TraceOptions& options) {
  const Expected e = ExpectedAt(scene, polar_deg);
  const Record model = TemplateRecord(scene, e.incident);
  const std::uint64_t chunks = (scene.rays + kChunkRays - 1) / kChunkRays;
  const std::uint64_t workers = std::clamp<std::uint64_t>(threads, 1, chunks == 0 ? 1 : chunks);

  // Finished chunks wait here until every chunk before them has been folded
  // in; a worker does not start a chunk more than `window` ahead of the fold,
  // so at most that many chunks are held.  The worker with the oldest chunk
  // never waits, so the fold always advances.
  const std::uint64_t window = 4 * workers;
  struct Done {
    AngleSummary part;
    std::vector<RayResult> rays;
  };
  std::mutex mutex;
  std::condition_variable advanced;
  std::map<std::uint64_t, Done> pending;
  std::uint64_t folded = 0;  // chunks folded into `result`
  bool stopped = false;
  AngleResult result;
  result.summary.polar_deg = polar_deg;
  result.summary.expected = e;
  std::atomic<std::uint64_t> next_chunk{0};

  std::vector<WorkerBins> bins(workers);
  for (WorkerBins& b : bins) {
    b.distribution.assign(static_cast<std::size_t>(kPolarBins) * kAzimuthBins, 0);
    if (options.map) {
      b.front.assign(static_cast<std::size_t>(kMapBins) * kMapBins, 0);
      b.back.assign(static_cast<std::size_t>(kMapBins) * kMapBins, 0);
    }
  }
  auto request_for = [&](std::uint64_t c) {
    ChunkRequest request;
    request.model = model.data();
    request.mode = scene.refract ? 1.0 : 0.0;
    request.seeds = scene.seeds;
    request.base_seed = scene.base_seed;
    request.first = c * kChunkRays;
    request.count = std::min(scene.rays, request.first + kChunkRays) - request.first;
    request.polar_deg = polar_deg;
    return request;
  };
  auto stop_all = [&] {
    std::lock_guard lock(mutex);
    stopped = true;
    advanced.notify_all();
  };
  constexpr std::uint64_t kNone = ~std::uint64_t{0};
  // The next chunk to trace, or kNone when there is none or the run stops.
  auto reserve = [&]() -> std::uint64_t {
    if (options.stop && options.stop()) {
      stop_all();
      return kNone;
    }
    const std::uint64_t c = next_chunk.fetch_add(1, std::memory_order_relaxed);
    return c < chunks ? c : kNone;
  };
  // Whether chunk c lies in the window; with `wait`, until it does (false
  // when the run stops meanwhile).
  auto in_window = [&](std::uint64_t c, bool wait) {
    std::unique_lock lock(mutex);
    if (wait) advanced.wait(lock, [&] { return stopped || c < folded + window; });
    return !stopped && c < folded + window;
  };
  // Each worker keeps its lane busy: it begins its next chunk before it sums
  // the one just finished, if that chunk is in the window; else (the fold
  // lags) it sums first, so that a worker holding the oldest chunk never
  // waits, and the fold always advances.
  auto work = [&](unsigned lane, WorkerBins& mine) {
    std::vector<RayResult> rays;
    std::uint64_t current = reserve();
    if (current == kNone || !in_window(current, true)) return;
    scatterer.Begin(lane, request_for(current));
    for (;;) {
      const CallResult* results = scatterer.Finish(lane);
      if (results == nullptr) {
        stop_all();
        return;
      }
      const std::uint64_t next = reserve();
      const bool begun = next != kNone && in_window(next, false);
      if (begun) scatterer.Begin(lane, request_for(next));

      const std::uint64_t count = request_for(current).count;
      rays.clear();
      Done done{SumChunk(e, results, count, mine, options.sink ? &rays : nullptr), {}};
      done.rays.swap(rays);
      {
        std::lock_guard lock(mutex);
        pending.emplace(current, std::move(done));
        for (auto it = pending.find(folded); it != pending.end(); it = pending.find(folded)) {
          Add(result.summary, it->second.part);
          if (options.sink) options.sink(it->first * kChunkRays, it->second.rays);
          pending.erase(it);
          ++folded;
        }
        advanced.notify_all();
      }
      if (options.rays_done != nullptr) options.rays_done->fetch_add(count, std::memory_order_relaxed);

      if (next == kNone) return;
      if (!begun) {
        if (!in_window(next, true)) return;
        scatterer.Begin(lane, request_for(next));
      }
      current = next;
    }
  };
  std::vector<std::thread> pool;
  for (std::uint64_t t = 1; t < workers; ++t) pool.emplace_back(work, static_cast<unsigned>(t), std::ref(bins[t]));
  work(0, bins[0]);
  for (auto& t : pool) t.join();

  result.complete = folded == chunks;
  for (const WorkerBins& b : bins) {
    AddCounts(result.bins.distribution, b.distribution);
    AddCounts(result.bins.front, b.front);
    AddCounts(result.bins.back, b.back);
  }
  return result;
}

AngleSummary TraceAngle(ScatterFn scatter, const Scene& scene, double polar_deg, unsigned threads,
                        std::vector<RayResult>* rays, std::atomic<std::uint64_t>* rays_done) {
  InProcessScatterer scatterer(scatter);
  return TraceAngle(scatterer, scene, polar_deg, threads, rays, rays_done);
}

AngleSummary TraceAngle(Scatterer& scatterer, const Scene& scene, double polar_deg, unsigned threads,
                        std::vector<RayResult>* rays, std::atomic<std::uint64_t>* rays_done) {
  TraceOptions options;
  options.rays_done = rays_done;
  if (rays != nullptr) {
    rays->clear();
    rays->reserve(scene.rays);
    options.sink = [rays](std::uint64_t, const std::vector<RayResult>& chunk) {
      rays->insert(rays->end(), chunk.begin(), chunk.end());
    };
  }
  return TraceAngleBinned(scatterer, scene, polar_deg, threads, options).summary;
}

Traced TraceAll(Scatterer& scatterer, const Plan& plan, const RaySink& rays, const AngleSink& angles,
                const std::function<void(std::uint64_t)>& progress, const std::function<bool()>& stop) {
  Traced traced;
  std::atomic<std::uint64_t> done{0};
  std::atomic<bool> finished{false};
  std::exception_ptr failure;
  std::thread tracer([&] {
    try {
      for (std::size_t i = 0; i < plan.angles.size(); ++i) {
        TraceOptions options;
        options.map = plan.map_index == i;
        options.rays_done = &done;
        options.stop = stop;
        const double angle = plan.angles[i];
        if (rays) options.sink = [&](std::uint64_t first, const std::vector<RayResult>& r) { rays(angle, first, r); };
        AngleResult result = TraceAngleBinned(scatterer, plan.scene, angle, plan.threads, options);
        if (!result.complete) {
          traced.interrupted = true;
          break;
        }
        if (angles) angles(i, result);
        traced.summaries.push_back(result.summary);
        if (options.map) traced.map_bins = std::move(result.bins);
      }
    } catch (...) {
      failure = std::current_exception();
    }
    finished = true;
  });
  while (!finished) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (progress) progress(done.load());
  }
  tracer.join();
  if (failure) std::rethrow_exception(failure);
  return traced;
}

}  // namespace qel::trace
