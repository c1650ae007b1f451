/*
 * Traces a scene's rays through a caller-supplied scatter function and checks each result against
 * geometry worked out once per angle. TraceAll walks the plan's angles on a background thread
 * while the calling thread reports progress. For each angle TraceAngle computes the expected
 * directions, splits the rays into fixed-size chunks shared among workers, and adds up the chunk
 * summaries in chunk order. Since chunk bounds and adding order ignore the thread count, the
 * floating-point sums come out the same for any number of threads.
 */
#include "trace.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <exception>
#include <thread>

namespace qel::trace {

Expected ExpectedAt(const Scene& scene, double polar_deg) {
  Expected e;
  e.frame = FrameAbout(scene.normal);
  e.incident = IncidentDirection(e.frame, polar_deg, scene.azimuth_deg);
  e.surface_mirror = Mirrored(e.incident, e.frame.n);
  e.surface_refracted = Refracted(e.incident, e.frame.n, scene.index_arrived, scene.index_entered);
  // Takes the entered index before the arrived one, the reverse of the Refracted call above.
  e.at_facet = SurfaceExit(e.incident, e.frame.n, scene.refract, scene.index_entered, scene.index_arrived);
  e.axis = FilmAxis(scene.orientation_deg);
  // At the facet the ray crosses back, from slot 13's medium into slot 14's.
  e.facet = AtFacet(e.at_facet, e.axis, scene.index_entered, scene.index_arrived);
  return e;
}

namespace {

using Record = std::array<double, QelRecordSlots>;

Record TemplateRecord(const Scene& scene, const Vec3& incident) {
  // Slots not set here stay zero; TraceChunk fills the transmit flag and the seed for each ray.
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

// A NaN component fails its comparison, so a NaN direction is never near anything.
bool Near(const Vec3& a, const Vec3& b, double tolerance) {
  return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance && std::fabs(a.z - b.z) <= tolerance;
}

// Where the facet's decision sends a ray before the side test, and whether
// that exit is on the wrong side of the surface.
struct FacetOutcome {
  Vec3 exit;
  bool falls_back;
};

// A transmitted ray belongs on the +n side and a reflected one on the -n side. An exit exactly in
// the surface (dot product 0) does not fall back.
FacetOutcome Outcome(const Expected& e, bool transmitted) {
  if (transmitted) return {e.facet.transmitted, Dot(e.frame.n, e.facet.transmitted) < 0.0};
  return {e.facet.reflected, Dot(e.frame.n, e.facet.reflected) > 0.0};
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
  total.sum_front = total.sum_front + part.sum_front;
  total.sum_back = total.sum_back + part.sum_back;
}

// Scatters rays [first, last) and sums them in ray order.
AngleSummary TraceChunk(ScatterFn scatter, const Scene& scene, const Expected& e, const Record& model,
                        std::uint64_t first, std::uint64_t last, RayResult* rays) {
  AngleSummary s;
  const FacetOutcome outcomes[2] = {Outcome(e, false), Outcome(e, true)};
  for (std::uint64_t i = first; i < last; ++i) {
    // A fresh copy per ray, because scatter writes its results into the same slots that held the
    // inputs.
    Record r = model;
    // On entry this slot selects refraction or mirroring at the surface; after the call it is read
    // as the facet's decision.
    r[QelTransmitFlag] = scene.refract ? 1.0 : 0.0;
    r[QelRandomSeed] = static_cast<double>(scene.base_seed + i);
    scatter(r.data());

    const Vec3 out{r[QelRayDir], r[QelRayDir + 1], r[QelRayDir + 2]};
    const Vec3 axis{r[QelFilmAxis], r[QelFilmAxis + 1], r[QelFilmAxis + 2]};
    const bool transmitted = r[QelTransmitFlag] == 1.0;
    const FacetOutcome& o = outcomes[transmitted ? 1 : 0];

    ++s.rays;
    s.transmitted += transmitted;
    s.diffuse += o.falls_back;
    // A ray that falls back has no single predicted direction, so only its film axis is checked.
    const bool explained = Near(axis, e.axis, kExplainedTolerance) &&
                           (o.falls_back || Near(out, o.exit, kExplainedTolerance));
    s.unexplained += !explained;
    const double side = Dot(out, e.frame.n);
    // NaN must be tested first: it fails both comparisons below and would be counted as in-plane.
    if (std::isnan(side)) {
      ++s.nan;
    } else if (side > 0.0) {
      ++s.front;
      s.sum_front = s.sum_front + out;
    } else if (side < 0.0) {
      ++s.back;
      s.sum_back = s.sum_back + out;
    } else {
      ++s.in_plane;
    }
    // Indexed by the ray's number in the whole trace, so chunks write disjoint elements and need
    // no lock.
    if (rays != nullptr) rays[i] = {out, transmitted, o.falls_back};
  }
  return s;
}

}  // namespace

AngleSummary TraceAngle(ScatterFn scatter, const Scene& scene, double polar_deg, unsigned threads,
                        std::vector<RayResult>* rays, std::atomic<std::uint64_t>* rays_done) {
  const Expected e = ExpectedAt(scene, polar_deg);
  const Record model = TemplateRecord(scene, e.incident);
  // Rounds up: 10 * kChunkRays + 123 rays make 11 chunks, the last holding 123.
  const std::uint64_t chunks = (scene.rays + kChunkRays - 1) / kChunkRays;
  if (rays != nullptr) rays->resize(scene.rays);
  RayResult* ray_out = rays != nullptr ? rays->data() : nullptr;

  std::vector<AngleSummary> parts(chunks);
  std::atomic<std::uint64_t> next_chunk{0};
  auto work = [&] {
    // Relaxed order is enough, as the counter only hands out distinct chunk numbers; the joins
    // make the parts visible to the summing loop.
    for (std::uint64_t c; (c = next_chunk.fetch_add(1, std::memory_order_relaxed)) < chunks;) {
      const std::uint64_t first = c * kChunkRays;
      const std::uint64_t last = std::min(scene.rays, first + kChunkRays);
      parts[c] = TraceChunk(scatter, scene, e, model, first, last, ray_out);
      if (rays_done != nullptr) rays_done->fetch_add(last - first, std::memory_order_relaxed);
    }
  };
  // The calling thread is one of the workers: 8 threads for 3 chunks give 3 workers, 2 of them in
  // the pool. Zero threads count as one.
  const std::uint64_t workers = std::clamp<std::uint64_t>(threads, 1, chunks == 0 ? 1 : chunks);
  std::vector<std::thread> pool;
  for (std::uint64_t t = 1; t < workers; ++t) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();

  AngleSummary total;
  total.polar_deg = polar_deg;
  for (const AngleSummary& part : parts) Add(total, part);
  return total;
}

Traced TraceAll(ScatterFn scatter, const Plan& plan, const RaySink& sink,
                const std::function<void(std::uint64_t)>& progress) {
  Traced traced;
  traced.summaries.resize(plan.angles.size());
  // Runs on across angles, so progress receives the rays traced so far in the whole plan.
  std::atomic<std::uint64_t> done{0};
  std::atomic<bool> finished{false};
  std::exception_ptr failure;
  std::thread tracer([&] {
    try {
      std::vector<RayResult> rays;
      for (std::size_t i = 0; i < plan.angles.size(); ++i) {
        const bool keep = sink || plan.map_index == i;
        traced.summaries[i] =
            TraceAngle(scatter, plan.scene, plan.angles[i], plan.threads, keep ? &rays : nullptr, &done);
        // Runs on the tracer thread, and must precede the swap below, which takes the rays away.
        // The vector is reused for the next angle.
        if (sink) sink(plan.angles[i], rays);
        if (plan.map_index == i) traced.map_rays.swap(rays);
      }
    } catch (...) {
      // An exception leaving a thread's function would end the program, so it is carried over and
      // rethrown on the calling thread after the join.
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
