// qel-trace --check's records a host passes: calls drawn from the values ray
// tracers really put in a record, where the fixed record set has few or none,
// judged bit for bit against the release's own model compiled into qel-trace.
//
// The fixed record set pins the release with one digest, but its host-like
// seeds all lie below 2^24 and its orientations are continuous, so a library
// wrong only for a host's ray numbers or for the angles users type passes it.
// These records cover, in kinds drawn at random per record:
//   seeds        whole numbers over all of [0, 2^32) and beyond, the edges
//                2^24 +- 1, 2^31 +- 1, 2^32 - 1, 2^32, negative whole numbers,
//                fractions
//   orientation  every multiple of 15 degrees from -720 to 720, 90 k exactly,
//                whole degrees, and continuous angles
//   normals      of unit length and not, tilted and along +-z
//   directions   of any length, grazing the surface and along the normal
//   indices      of real glasses and films, 1.0 to 2.5, either way round
//   mode         refraction and reflection at the surface
// The reference is the release's model (src/, under the same floating-point
// contract as the library), which first proves itself against the pinned
// digest of the record set, so the reference cannot drift from the release.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "check/check.h"
#include "qel_scatter.h"
#include "worker/builtin_release.h"

namespace qel::trace::check {

// The release's UserScatterDefinition and UserParamNames, compiled into qel-trace.
using trace::BuiltinParamNames;
using trace::BuiltinScatter;

// Calls made directly, in this process, on threads of its own (chunks of 64
// records taken in turn): the reference's, and a test's made-up library's.
LibraryCalls InProcess(ScatterFn scatter, int (*param_names)(char*));

// The built-in model against the pinned digest of the record set: an empty
// text when it gives the release's bits, otherwise what differs.  A tool whose
// reference is wrong must not judge anything with it.
std::string ProveBuiltin();

// One host record of the kinds above, and the names of its kinds, so that a
// difference is named by the values a host passes ("whole-number seed in
// [2^24, 2^32)").
struct HostRecord {
  double slots[QelRecordSlots];
  int seed_kind;
  int orientation_kind;
};
// Record `index` of the stream numbered `stream`: the same record for the same
// two numbers, on every platform (integer arithmetic and exact operations only).
HostRecord MakeHostRecord(std::uint64_t stream, std::uint64_t index);
const std::vector<std::string>& SeedKinds();
const std::vector<std::string>& OrientationKinds();

struct HostRecordsPlan {
  std::uint64_t calls = 1000000;  // library calls (as many reference calls in this process)
  unsigned threads = 2;           // the most threads a batch is spread over; batches vary 1..threads
  std::uint64_t stream = 0;       // which records: a run's own number, shown so it can be repeated
  // Called after each batch with the calls done; may print a progress line.
  std::function<void(std::uint64_t done, std::uint64_t total)> progress;
  std::function<bool()> stop;  // true: end early (the check is then not judged)
};

// The check "records a host passes": the library's result slots and return
// value, bit for bit, against the built-in release's, on every record.  On a
// difference it names the kinds of record that differ (with their counts),
// and the first record, slot by slot in hexadecimal floats.
Check HostRecords(const LibraryCalls& calls, const HostRecordsPlan& plan);

// The check "first calls from many threads": `rounds` times, the calls of a
// worker that has made no call yet (`fresh`), whose very first calls come
// from `threads` threads at once, against the built-in release.  A library
// that builds something on its first call and lets other calls use it
// before it is done fails here, and only here.
Check FirstCalls(const std::function<LibraryCalls()>& fresh, unsigned threads, unsigned rounds);

// The speed line with the release's speed beside it, measured the same way
// (the same records, one thread, the median of the same runs) on the model
// built in: "11,277 ns per call, 17 x the release's 660 ns".  Never judged;
// past `warn_factor` times the release's, `warning` says so.
inline constexpr double kSlowFactor = 5.0;
Check SpeedBesideRelease(Check library, const Check& release, std::string& warning, double warn_factor = kSlowFactor);

// The check "stack a call uses": the deepest stack the library's calls used,
// beside the release's, measured the same way; more than kStackBound fails.
// The bound is half of the smallest stack that common platforms give a new
// thread by default (musl's 128 KiB; Windows gives 1 MiB, glibc 8 MiB, macOS
// 512 KiB): a host's thread must keep room for the host's own frames.
inline constexpr std::uint64_t kStackBound = 64 * 1024;
struct StackDepth {
  std::uint64_t used = 0;    // bytes (0: none seen)
  std::uint64_t looked = 0;  // how deep the measure could look
};
Check StackUse(const StackDepth& library, const StackDepth& release, std::uint64_t bound = kStackBound);

// The check "what the library leaves behind": FAIL when `findings` (what
// changed in the worker process, one sentence each) is not empty.
Check LeftBehind(const std::vector<std::string>& findings);

}  // namespace qel::trace::check
