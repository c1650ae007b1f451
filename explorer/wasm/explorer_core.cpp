// The explorer's batch entry: qel-trace's own tracing core (trace.cpp) and its
// results (summary.cpp) over the library's own scatter call (entry.cpp),
// compiled together into one WebAssembly module.  The page therefore
// classifies and sums its rays with the very arithmetic of the tool, and
// shows the rows and maps of the tool's summary.json, computed by the tool's
// own code, for the same scene and seeds.
//
// The page splits the rays of an angle into tasks of a few of qel-trace's
// chunks of kChunkRays and may hand them to several workers.
// qel_explorer_trace returns a task's part: the sums of each of its chunks
// and, when mapped, its direction-map counts, as bytes that only this file
// writes and reads.  qel_explorer_summary takes the parts of an angle in any
// order, adds the chunks' sums in chunk order exactly as the tool does, and
// returns the angle's results as JSON.
//
// Seeds.  Each chunk is traced as a scene of its own, whose ray j is the
// angle's ray first + j.  The tool's seed rules give ray i the seed base + i
// (sequential), base (constant) or SplitMix64(base + i) >> 11 (random), so the
// chunk's scene takes the base seed base + first for the sequential and the
// random rule, and base for the constant one.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "base/command_line.h"
#include "core/ranges.h"
#include "core/summary.h"
#include "core/trace.h"
#include "output/csv.h"
#include "qel_scatter.h"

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

// A part, as bytes: this header, then `chunks` AngleSummary, then, when
// `mapped`, kMapBins^2 front and kMapBins^2 back counts and the
// kPolarBins * kAzimuthBins counts of the scatter distribution (the lobe's).  One module writes
// and reads it, so the structs' own layout is the format.
struct PartHeader {
  std::uint64_t first_chunk;
  std::uint64_t chunks;
  std::uint64_t mapped;
};
static_assert(std::is_trivially_copyable_v<AngleSummary>);

constexpr std::size_t kMapCells = static_cast<std::size_t>(kMapBins) * kMapBins;
constexpr std::size_t kDistributionCells = static_cast<std::size_t>(kPolarBins) * kAzimuthBins;

std::vector<unsigned char> part_bytes;  // the last part, until the next call
std::string summary_text;               // the last summary, until the next call
std::string csv_text;                   // the last document's angles.csv

#ifndef QEL_SCATTER_VERSION
#  define QEL_SCATTER_VERSION "0"
#endif

template <class T>
void Append(std::vector<unsigned char>& bytes, const T* data, std::size_t count) {
  const auto* p = reinterpret_cast<const unsigned char*>(data);
  bytes.insert(bytes.end(), p, p + count * sizeof(T));
}

template <class T>
void Read(const unsigned char*& p, T* data, std::size_t count) {
  std::memcpy(data, p, count * sizeof(T));
  p += count * sizeof(T);
}

nlohmann::ordered_json Json(const Vec3& v) { return {v.x, v.y, v.z}; }

// Adds up the parts in [p, end) (in any order) as the tool adds an angle's
// chunks, in chunk order, into `total`, and their counts into `counts`
// (`mapped` when they hold maps).  False unless the parts are whole chunks
// 0, 1, 2, ...
bool SumParts(const unsigned char* p, const unsigned char* end, AngleSummary& total, Bins& counts, bool& mapped) {
  std::vector<std::pair<std::uint64_t, AngleSummary>> chunks;
  while (p < end) {
    PartHeader header;
    if (end - p < static_cast<std::ptrdiff_t>(sizeof header)) return false;
    Read(p, &header, 1);
    // A part cut short (or not one of this file's) gives no results, never a
    // read past its end.
    const std::uint64_t left = static_cast<std::uint64_t>(end - p);
    if (header.chunks > left / sizeof(AngleSummary) ||
        (header.mapped &&
         left - header.chunks * sizeof(AngleSummary) < (2 * kMapCells + kDistributionCells) * sizeof(std::uint64_t)))
      return false;
    std::vector<AngleSummary> sums(header.chunks);
    Read(p, sums.data(), sums.size());
    for (std::uint64_t i = 0; i < header.chunks; ++i) chunks.emplace_back(header.first_chunk + i, sums[i]);
    if (header.mapped) {
      mapped = true;
      std::vector<std::uint64_t> front(kMapCells), back(kMapCells), distribution(kDistributionCells);
      Read(p, front.data(), kMapCells);
      Read(p, back.data(), kMapCells);
      Read(p, distribution.data(), kDistributionCells);
      counts.front.resize(kMapCells, 0);
      counts.back.resize(kMapCells, 0);
      counts.distribution.resize(kDistributionCells, 0);
      for (std::size_t i = 0; i < kMapCells; ++i) counts.front[i] += front[i], counts.back[i] += back[i];
      for (std::size_t i = 0; i < kDistributionCells; ++i) counts.distribution[i] += distribution[i];
    }
  }
  if (p != end || chunks.empty()) return false;
  std::sort(chunks.begin(), chunks.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  total = AngleSummary();
  total.polar_deg = chunks.front().second.polar_deg;
  total.expected = chunks.front().second.expected;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (chunks[i].first != i) return false;
    Add(total, chunks[i].second);
  }
  return true;
}

}  // namespace

extern "C" {

// Traces `chunks` chunks of kChunkRays rays (the last one cut at `total_rays`)
// from chunk `first_chunk` on, at the scene's polar angle, and returns the
// part's bytes (valid until the next call).
//   map:     nonzero to count the tool's direction maps too
//   sample:  the outgoing directions of the first `samples` rays, x y z each
//   sizes:   set to the part's count of bytes and the count of rays sampled
EMSCRIPTEN_KEEPALIVE const unsigned char* qel_explorer_trace(const double* scene_in, double first_chunk, double chunks,
                                                             double total_rays, int map, int samples, double* sample,
                                                             double* sizes) {
  const Scene base = SceneFrom(scene_in);
  const double polar = scene_in[0];
  const auto total = static_cast<std::uint64_t>(total_rays);
  int sampled = 0;
  std::vector<AngleSummary> sums;
  Bins counts;
  if (map)
    counts.front.assign(kMapCells, 0), counts.back.assign(kMapCells, 0),
        counts.distribution.assign(kDistributionCells, 0);
  const auto first = static_cast<std::uint64_t>(first_chunk);
  for (std::uint64_t c = first, end = c + static_cast<std::uint64_t>(chunks); c < end; ++c) {
    const std::uint64_t first_ray = c * kChunkRays;
    if (first_ray >= total) break;
    Scene scene = base;
    scene.rays = std::min<std::uint64_t>(total - first_ray, kChunkRays);
    if (scene.seeds != SeedRule::kConstant) scene.base_seed = base.base_seed + first_ray;
    TraceOptions options;
    options.map = map != 0;
    if (sampled < samples) {
      options.sink = [&](std::uint64_t, const std::vector<RayResult>& rays) {
        for (const RayResult& r : rays) {
          if (sampled >= samples) break;
          *sample++ = r.out.x;
          *sample++ = r.out.y;
          *sample++ = r.out.z;
          ++sampled;
        }
      };
    }
    const AngleResult result = TraceAngleBinned(UserScatterDefinition, scene, polar, 1, options);
    sums.push_back(result.summary);
    for (std::size_t i = 0; i < result.bins.front.size() && i < counts.front.size(); ++i)
      counts.front[i] += result.bins.front[i];
    for (std::size_t i = 0; i < result.bins.back.size() && i < counts.back.size(); ++i)
      counts.back[i] += result.bins.back[i];
    for (std::size_t i = 0; i < result.bins.distribution.size() && i < counts.distribution.size(); ++i)
      counts.distribution[i] += result.bins.distribution[i];
  }
  const PartHeader header{first, sums.size(), map ? 1u : 0u};
  part_bytes.clear();
  Append(part_bytes, &header, 1);
  Append(part_bytes, sums.data(), sums.size());
  if (map) {
    Append(part_bytes, counts.front.data(), kMapCells);
    Append(part_bytes, counts.back.data(), kMapCells);
    Append(part_bytes, counts.distribution.data(), kDistributionCells);
  }
  sizes[0] = static_cast<double>(part_bytes.size());
  sizes[1] = sampled;
  return part_bytes.data();
}

// The results of one angle from the parts of its chunks (`bytes` bytes, the
// parts one after another, in any order), as JSON text valid until the next
// call:
//   {"angle": the row of summary.json's "angles",
//    "maps": summary.json's two "maps" (none unless the parts are mapped),
//    "fresnel_curve": summary.json's, for the scene traced at this angle alone,
//    "lobe": summary.json's "lobe" (null unless the parts are mapped),
//    "view": {"n", "axis", "incident", "facet_transmitted", "facet_reflected"}}
// with the tool's own code: the chunks' sums are added in chunk order, as the
// tool adds them, so the counts and mean directions are the tool's bits.
// Returns an empty text when the parts are not whole chunks 0, 1, 2, ...
EMSCRIPTEN_KEEPALIVE const char* qel_explorer_summary(const double* scene_in, const unsigned char* parts,
                                                      double bytes) {
  const Scene scene = SceneFrom(scene_in);
  AngleSummary total;
  Bins counts;
  bool mapped = false;
  summary_text.clear();
  if (!SumParts(parts, parts + static_cast<std::size_t>(bytes), total, counts, mapped)) return summary_text.c_str();
  const Expected& e = total.expected;
  nlohmann::ordered_json json;
  json["angle"] = AngleJson(scene, total);
  json["maps"] = nlohmann::ordered_json::array();
  if (mapped) {
    json["maps"].push_back(MapJson(scene, total, true, counts.front));
    json["maps"].push_back(MapJson(scene, total, false, counts.back));
  }
  json["lobe"] = mapped ? LobeJson(scene, total, counts.distribution) : nlohmann::ordered_json();
  json["fresnel_curve"] = FresnelCurveJson(scene, {total.polar_deg});
  json["view"] = {{"n", Json(e.frame.n)},
                  {"axis", Json(e.axis)},
                  {"incident", Json(e.incident)},
                  {"facet_transmitted",
                   e.facet.total_internal_reflection ? nlohmann::ordered_json() : Json(Unit(e.facet.transmitted))},
                  {"facet_reflected", Json(Unit(e.facet.reflected))}};
  summary_text = json.dump();
  return summary_text.c_str();
}

// The label of model parameter `number`, from the library's UserParamNames,
// in a buffer of at least QelParamNameBytes bytes.
EMSCRIPTEN_KEEPALIVE void qel_explorer_param_name(int number, char* buffer) {
  buffer[0] = static_cast<char>(number);
  UserParamNames(buffer);
}

EMSCRIPTEN_KEEPALIVE int qel_explorer_chunk_rays() { return static_cast<int>(kChunkRays); }

// summary.json's "fresnel_curve" for the scene and the `count` planned angles
// `angles`, by the tool's own code, as JSON text valid until the next call.
EMSCRIPTEN_KEEPALIVE const char* qel_explorer_fresnel_curve(const double* scene_in, const double* angles, int count) {
  summary_text = FresnelCurveJson(SceneFrom(scene_in), std::vector<double>(angles, angles + count)).dump();
  return summary_text.c_str();
}

// The tool's summary.json of a run the page traced, by the tool's own writer
// (SummaryJson), and its angles.csv (AnglesCsvText, kept for
// qel_explorer_angles_csv): `count` angles whose parts lie one after
// another in `parts`, angle i's from byte offsets[i] to offsets[i + 1]; the
// mapped angle `map_index` (-1: none); and the run's manifest, its numbers
// {rays per angle, threads, elapsed seconds} and its texts, each ended by a
// zero byte: the platform, the start (UTC), the count of the command line's
// arguments and each argument, the count of files and each file's name (the
// page's own, read without a JSON parser so that the module stays small).
// The library is the one compiled into the core: its label from the library,
// its version that of this tree.  Returns an empty text when a part is not
// whole.
EMSCRIPTEN_KEEPALIVE const char* qel_explorer_document(const double* scene_in, const double* offsets, int count,
                                                       const unsigned char* parts, int map_index, const double* numbers,
                                                       const char* texts) {
  summary_text.clear();
  csv_text.clear();
  const auto next = [&texts]() {
    std::string text(texts);
    texts += text.size() + 1;
    return text;
  };
  const auto list = [&next]() {
    std::vector<std::string> items(static_cast<std::size_t>(std::strtoul(next().c_str(), nullptr, 10)));
    for (std::string& item : items) item = next();
    return items;
  };
  Plan plan;
  plan.scene = SceneFrom(scene_in);
  plan.scene.rays = static_cast<std::uint64_t>(numbers[0]);
  plan.threads = static_cast<unsigned>(numbers[1]);
  Traced traced;
  for (int i = 0; i < count; ++i) {
    AngleSummary total;
    Bins counts;
    bool mapped = false;
    const auto from = static_cast<std::size_t>(offsets[i]), to = static_cast<std::size_t>(offsets[i + 1]);
    if (!SumParts(parts + from, parts + to, total, counts, mapped)) return summary_text.c_str();
    plan.angles.push_back(total.polar_deg);
    traced.summaries.push_back(total);
    if (i == map_index && mapped) {
      plan.map_index = static_cast<std::size_t>(i);
      traced.map_bins = std::move(counts);
    }
  }
  char label[QelParamNameBytes] = {1};
  UserParamNames(label);
  RunInfo run;
  run.platform = next();
  run.started_utc = next();
  run.command_line = list();
  run.files = list();
  run.elapsed_s = numbers[2];
  run.command_line_text = CommandLineText(run.command_line);
  run.library.path = "qel-scatter " QEL_SCATTER_VERSION ", compiled into the explorer's WebAssembly core";
  run.library.label = label;
  run.library.file_version = QEL_SCATTER_VERSION;
  run.mode = plan.scene.refract ? "refract" : "mirror";
  summary_text = SummaryJson(run, plan, traced);
  csv_text = AnglesCsvText(traced.summaries);
  return summary_text.c_str();
}

// The angles.csv of the last qel_explorer_document.
EMSCRIPTEN_KEEPALIVE const char* qel_explorer_angles_csv() { return csv_text.c_str(); }

// The ranges qel-trace's options take for the scene (core/ranges.h), as JSON
// text: {"theta": [low, high, low_open, integer], ...}.
EMSCRIPTEN_KEEPALIVE const char* qel_explorer_ranges() {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  for (const OptionRange& r : kSceneRanges) json[r.option] = {r.low, r.high, r.low_open, r.integer};
  summary_text = json.dump();
  return summary_text.c_str();
}

// The versions the core was built from, as JSON text: {"tool": ..., "library": ...}.
EMSCRIPTEN_KEEPALIVE const char* qel_explorer_versions() {
  summary_text = nlohmann::ordered_json{{"tool", kToolVersion}, {"library", QEL_SCATTER_VERSION}}.dump();
  return summary_text.c_str();
}

}  // extern "C"
