/*
 * Generates reproducible pseudo-random scatter records and compares a library's results on them,
 * bit for bit, with the release model compiled into the tool. Each record is built from a stream
 * number and an index, copied for both sides, and passed to both through the same LibraryCalls
 * interface; the result slots and return values are then compared. Scatter calls write into the
 * records they are given, so copies must be taken before the first call. The later functions turn
 * measurements made elsewhere, such as speed, stack depth and leftover process changes, into the
 * same Check form of outcome, result line, details and data.
 */
#include "check/host_records.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "base/text.h"
#include "bits.h"
#include "record_set.h"

namespace qel::trace::check {

// ---- The release, built in ----------------------------------------------------------

LibraryCalls InProcess(ScatterFn scatter, int (*param_names)(char*)) {
  // The lambdas capture the function pointers by value, so the returned object stays usable after
  // this function ends. The scatter call returns the elapsed wall time in seconds, which includes
  // starting and joining the threads when there are several.
  LibraryCalls calls;
  calls.scatter = [scatter](double* records, std::size_t count, std::size_t stride, unsigned threads, int* returns) {
    const auto start = std::chrono::steady_clock::now();
    // Zero threads is treated as one, and the records then run in order on the caller's thread
    // with no pool.
    if (threads <= 1) {
      for (std::size_t i = 0; i < count; ++i) returns[i] = scatter(records + i * stride);
    } else {
      // Small chunks taken in turn, so that neighbouring records are scattered
      // on different threads at the same time.
      constexpr std::size_t kChunk = 64;
      // Each fetch_add hands out a chunk once, so no two threads touch the same record or return
      // value and no lock is needed. With 100 records, the chunks start at 0 and 64, the second
      // stops at 100, and the next value, 128, ends the loop.
      std::atomic<std::size_t> next{0};
      auto work = [&] {
        for (std::size_t first; (first = next.fetch_add(kChunk)) < count;)
          for (std::size_t i = first; i < std::min(count, first + kChunk); ++i)
            returns[i] = scatter(records + i * stride);
      };
      std::vector<std::thread> pool;
      for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work);
      // The workers hold references to the counter and to this call's arguments, so all must
      // finish before the function returns.
      for (std::thread& t : pool) t.join();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  calls.param_names = [param_names](unsigned char* buffer) { return param_names(reinterpret_cast<char*>(buffer)); };
  return calls;
}

std::string ProveBuiltin() {
  // The built-in model goes through the same record checks as a library under test. Only a pass
  // yields the empty text; any other outcome is turned into a message that carries the result and
  // its details.
  RecordChecks proof(InProcess(BuiltinScatter, BuiltinParamNames), 1);
  const Check bits = proof.SameBits();
  if (bits.outcome == Outcome::kPass) return {};
  std::string text = "qel-trace's built-in copy of the release does not give the release's bits (" + bits.result;
  for (const std::string& d : bits.details) text += "; " + d;
  return text + "): this build of qel-trace cannot judge a library";
}

// ---- The records ---------------------------------------------------------------------

namespace {

// The order must match the names in SeedKinds(), because HostRecords uses these values as indices
// into its counters and pairs the counters with the names. The last entry is the number of kinds
// and sizes those counters.
enum SeedKind { kSeedBelow24, kSeedAbove24, kSeedEdge, kSeedNegative, kSeedFraction, kSeedBeyond32, kSeedKinds };
// Same rule as for the seeds: the order follows OrientationKinds(), and the last entry is the
// count.
enum OrientationKind { kOrientation15, kOrientation90, kOrientationWhole, kOrientationContinuous, kOrientationKinds };

// A seed a host passes: most hosts number their rays, some pass a random double.
double HostSeed(test::SplitMix64& random, int& kind) {
  static const double kEdges[] = {0.0,          1.0,          0x1p24 - 1.0, 0x1p24,       0x1p24 + 1.0,
                                  0x1p31 - 1.0, 0x1p31,       0x1p31 + 1.0, 0x1p32 - 1.0, 0x1p32,
                                  0x1p32 + 1.0, 0x1p53 - 1.0, 0x1p53,       -0x1p31,      -0x1p32};
  // Both words are drawn before the kind is chosen, so a seed takes two draws whatever its kind.
  // The sixteen values of pick set the weights: 4 for small seeds, 5 for the full 32-bit range, 1
  // for edges, and 2 each for negative, fractional and very large seeds.
  const std::uint64_t pick = random() % 16;
  const std::uint64_t word = random();
  if (pick < 4) {
    kind = kSeedBelow24;
    return static_cast<double>(word >> 40);  // [0, 2^24)
  }
  if (pick < 9) {  // all of [0, 2^32), as a host's ray counter runs
    const std::uint64_t seed = word >> 32;
    // The kind follows the value and not the branch, since about one in 256 of these 32-bit seeds
    // falls below 2^24 and must be counted with the small ones.
    kind = seed < (std::uint64_t{1} << 24) ? kSeedBelow24 : kSeedAbove24;
    return static_cast<double>(seed);
  }
  if (pick < 10) {
    kind = kSeedEdge;
    // Moves the chosen edge by -1, 0 or +1: 2^24 with a remainder of 2 becomes 16777217. The
    // offset comes from higher bits of the word than the low byte, and the edge 0 can become -1,
    // still counted as an edge.
    return kEdges[word % (sizeof kEdges / sizeof kEdges[0])] + static_cast<double>((word >> 8) % 3) - 1.0;
  }
  if (pick < 12) {
    kind = kSeedNegative;
    // The added 1 keeps zero out, so the values run from -1 down to -2^32.
    return -static_cast<double>(1 + (word >> 32));
  }
  if (pick < 14) {
    kind = kSeedFraction;  // a whole number and a fraction of 1/1024 steps, or a random double in [0, 1)
    // Bit 0 picks the form. The first form takes 24 bits for the whole part and ten other bits for
    // the fraction, 34 in all, so the sum is exact in a double; the second scales a 53-bit integer
    // by a power of two, which is exact too.
    return (word & 1) != 0 ? static_cast<double>(word >> 40) + static_cast<double>((word >> 1) & 1023) * 0x1p-10
                           : static_cast<double>(word >> 11) * 0x1p-53;
  }
  kind = kSeedBeyond32;
  return static_cast<double>(word >> 11);  // whole numbers up to 2^53
}

double HostOrientation(test::SplitMix64& random, int& kind) {
  // Of eight equally likely values, three give multiples of 15 degrees, two multiples of 90, one
  // whole degrees and two continuous angles. A multiple of 90 drawn in the 15-degree branch is
  // still counted as kOrientation15.
  const std::uint64_t pick = random() % 8;
  const std::uint64_t word = random();
  if (pick < 3) {
    kind = kOrientation15;
    // The remainder is made signed before 48 is subtracted; in unsigned arithmetic a small
    // remainder would wrap to a huge number. A remainder of 0 gives -720 and 96 gives 720.
    return 15.0 * static_cast<double>(static_cast<std::int64_t>(word % 97) - 48);  // -720 to 720
  }
  if (pick < 5) {
    kind = kOrientation90;
    return 90.0 * static_cast<double>(static_cast<std::int64_t>(word % 17) - 8);  // -720 to 720
  }
  if (pick < 6) {
    kind = kOrientationWhole;
    return static_cast<double>(static_cast<std::int64_t>(word % 1441) - 720);
  }
  kind = kOrientationContinuous;
  return 1440.0 * (static_cast<double>(word >> 11) * 0x1p-53) - 720.0;
}

// Real refractive indices: vacuum, air, water, fused silica, crown and flint
// glasses, sapphire, diamond, and the top of the range.
constexpr double kIndices[] = {1.0, 1.000293, 1.333, 1.4585, 1.5168, 1.52, 1.62, 1.7, 1.77, 1.9, 2.0, 2.42, 2.5};

double HostIndex(test::SplitMix64& random) {
  const std::uint64_t word = random();
  // The low bit chooses between the table and a continuous value from 1.0 to 2.5; the table
  // position comes from the remaining bits, so it does not depend on that choice.
  if ((word & 1) != 0) return kIndices[(word >> 1) % (sizeof kIndices / sizeof kIndices[0])];
  return 1.0 + 1.5 * (static_cast<double>(word >> 11) * 0x1p-53);
}

}  // namespace

const std::vector<std::string>& SeedKinds() {
  static const std::vector<std::string> kinds = {"whole-number seeds in [0, 2^24)",
                                                 "whole-number seeds in [2^24, 2^32)",
                                                 "seeds at 2^24, 2^31, 2^32, 2^53 +-1",
                                                 "negative whole-number seeds",
                                                 "fractional seeds",
                                                 "whole-number seeds in [2^32, 2^53)"};
  return kinds;
}

const std::vector<std::string>& OrientationKinds() {
  static const std::vector<std::string> kinds = {"orientations at multiples of 15 degrees",
                                                 "orientations at multiples of 90 degrees", "whole-degree orientations",
                                                 "continuous orientations"};
  return kinds;
}

HostRecord MakeHostRecord(std::uint64_t stream, std::uint64_t index) {
  // The generator starts afresh from the two numbers, so a record does not depend on those made
  // before it, on the batch size or on the threads. The order of the draws below is part of a
  // record's definition: adding, removing or moving one changes the records that a given stream
  // number stands for.
  test::SplitMix64 random((stream * 0x9e3779b97f4a7c15ull) ^ (index * 0xd1b54a32d192ed03ull) ^ 0x686f7374);
  // Zeroes every slot first, so the slots that are not filled below hold 0.
  HostRecord h{};
  double* r = h.slots;
  r[QelRandomSeed] = HostSeed(random, h.seed_kind);
  r[QelOrientationDeg] = HostOrientation(random, h.orientation_kind);

  // The normal: +-z or tilted, of unit length or scaled as a host's mesh gives it.
  double n[3] = {0.0, 0.0, 1.0};
  // One word decides the normal's shape by separate bits: the low two leave it along z in one case
  // of four, bit 2 flips its z component, and bits 3 and 4 keep the scale at 1 in one case of
  // four.
  const std::uint64_t shape = random();
  if ((shape & 3) != 0) {
    n[0] = 0.4 * random.Signed();
    n[1] = 0.4 * random.Signed();
    n[2] = 1.0;
  }
  if ((shape & 4) != 0) n[2] = -n[2];
  // Otherwise the factor has a power of two from 2^-8 to 2^8 in it. It multiplies all three
  // components alike, so it changes the normal's length and not the way it points, beyond
  // rounding.
  const double scale =
      (shape & 24) == 0 ? 1.0 : std::ldexp(1.0 + random.Uniform(), static_cast<int>(random() % 17) - 8);
  for (int i = 0; i < 3; ++i) r[QelSurfNormal + i] = n[i] * scale;

  // The direction: any, along the normal, or grazing the surface.
  const std::uint64_t way = random() % 8;
  double d[3];
  if (way == 0) {  // normal incidence, either side
    // Uses the normal before scaling, so the direction is parallel or antiparallel to it and its
    // length is set separately below.
    const double sign = (random() & 1) != 0 ? -1.0 : 1.0;
    for (int i = 0; i < 3; ++i) d[i] = sign * n[i];
  } else if (way == 1) {  // grazing: in the plane of a +-z normal, tipped by a tiny angle
    // The exponent runs from 0 to -39, so the tilt out of the surface ranges from large to about
    // 2^-39, and the sign decides which side the ray comes from.
    const double tip = std::ldexp(random.Signed(), -static_cast<int>(random() % 40));
    d[0] = random.Signed();
    d[1] = random.Signed();
    d[2] = tip;
    // Replaces the normal written above, which may be tilted, with one exactly along z. Only then
    // is d[2] the sole component along the normal, which makes a small tip a grazing ray. The sign
    // bit and scale chosen earlier are kept.
    for (int i = 0; i < 3; ++i) r[QelSurfNormal + i] = i == 2 ? ((shape & 4) != 0 ? -scale : scale) : 0.0;
  } else {
    double q;
    // Redraws until the point lies inside the unit ball, so directions do not crowd towards the
    // corners of the cube. Points with a squared length below 1e-6 are refused as well, which
    // keeps out the zero vector, as it has no direction.
    do {
      d[0] = random.Signed();
      d[1] = random.Signed();
      d[2] = random.Signed();
      q = (d[0] * d[0] + d[1] * d[1]) + d[2] * d[2];
    } while (q > 1.0 || q < 1e-6);
  }
  // Odd values of way, grazing included, leave the vector as drawn. Even ones scale it by a power
  // of two from 1/16 to 16, which changes the length without rounding the components.
  const double length = (way & 1) != 0 ? 1.0 : std::ldexp(1.0, static_cast<int>(random() % 9) - 4);
  for (int i = 0; i < 3; ++i) r[QelRayDir + i] = d[i] * length;

  r[QelIndexTransmitted] = HostIndex(random);
  r[QelIndexIncident] = HostIndex(random);
  // Three records in four get 1.0 and the rest 0.0.
  r[QelTransmitFlag] = (random() & 3) != 0 ? 1.0 : 0.0;
  // The result slots as a host leaves them from its previous ray: a call
  // must set slot 10 and, on reflection, slot 12 whatever they held.
  r[QelCallDone] = -1.0;
  r[QelReflectedMark] = -1.0;
  return h;
}

// ---- The check -------------------------------------------------------------------------

namespace {

std::string Hex(double x) {
  char text[48];
  // A NaN is shown by its bit pattern, because results are compared by bits and two different NaNs
  // could otherwise print alike. Other values use %a, which loses no digits.
  if (std::isnan(x))
    std::snprintf(text, sizeof text, "nan (0x%016" PRIx64 ")", test::Bits(x));
  else
    std::snprintf(text, sizeof text, "%a", x);
  return text;
}

// Also the interval at which the stop request is polled and progress is reported, since both
// happen once per batch.
constexpr std::size_t kHostBatch = 8192;

}  // namespace

// Works batch by batch: make the records, run both sides on their own copies, compare, and count
// by kind. An exception from the library's calls passes through to the caller and no Check is
// returned.
Check HostRecords(const LibraryCalls& calls, const HostRecordsPlan& plan) {
  Check check{"host", "records a host passes", Outcome::kPass, {}, {}, {}};
  const std::size_t stride = QelRecordSlots;
  std::vector<double> library(kHostBatch * stride), reference(kHostBatch * stride);
  std::vector<int> library_returns(kHostBatch), reference_returns(kHostBatch);
  std::vector<int> seed_kind(kHostBatch), orientation_kind(kHostBatch);
  // The first pair counts differing records by kind and the second all records by kind, so a
  // failure can be reported as a share of each kind.
  std::vector<std::uint64_t> by_seed(kSeedKinds), by_orientation(kOrientationKinds);
  std::vector<std::uint64_t> seen_seed(kSeedKinds), seen_orientation(kOrientationKinds);
  std::uint64_t done = 0, differing = 0, nonzero = 0;
  std::string first;
  const LibraryCalls release = InProcess(BuiltinScatter, BuiltinParamNames);
  const unsigned threads = std::max(1u, plan.threads);

  for (std::uint64_t batch = 0; done < plan.calls; ++batch) {
    if (plan.stop && plan.stop()) break;
    // The last batch may be short: 1,000,000 calls make 122 full batches of 8192 and one of 576.
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(kHostBatch, plan.calls - done));
    for (std::size_t i = 0; i < count; ++i) {
      const HostRecord h = MakeHostRecord(plan.stream, done + i);
      std::memcpy(library.data() + i * stride, h.slots, sizeof h.slots);
      seed_kind[i] = h.seed_kind;
      orientation_kind[i] = h.orientation_kind;
    }
    // Copied before either side runs, because the calls write their results into the same slots
    // array they read from.
    std::memcpy(reference.data(), library.data(), count * stride * sizeof(double));
    // Batches in turn on 1, 2, ... threads, so that calls overlap in
    // different ways, and the reference on as many.
    const unsigned on = 1 + static_cast<unsigned>(batch % threads);
    // The release's results in this process while the worker makes the
    // library's: on several cores the reference costs no time of its own.
    std::thread reference_thread(
        [&] { release.scatter(reference.data(), count, stride, on, reference_returns.data()); });
    try {
      calls.scatter(library.data(), count, stride, on, library_returns.data());
    } catch (...) {
      // Destroying a std::thread that was not joined ends the process, and this one still writes
      // into the local buffers, so it is joined before the exception goes on.
      reference_thread.join();
      throw;
    }
    reference_thread.join();
    for (std::size_t i = 0; i < count; ++i) {
      ++seen_seed[seed_kind[i]];
      ++seen_orientation[orientation_kind[i]];
      nonzero += library_returns[i] != 0;
      const double* got = library.data() + i * stride;
      const double* want = reference.data() + i * stride;
      // Stays -1 when every result slot agrees; otherwise it is the first differing slot in the
      // order of kResultSlots. A record counts once however many slots differ, and a differing
      // return value alone is enough.
      int slot = -1;
      for (const int s : test::kResultSlots)
        if (!test::SameBits(got[s], want[s])) {
          slot = s;
          break;
        }
      if (slot < 0 && library_returns[i] == reference_returns[i]) continue;
      ++differing;
      ++by_seed[seed_kind[i]];
      ++by_orientation[orientation_kind[i]];
      if (!first.empty()) continue;
      // The input is made again from its two numbers, since the buffer has been through the
      // library's call and no longer has to hold what was passed in.
      const HostRecord h = MakeHostRecord(plan.stream, done + i);
      const double* in = h.slots;
      first = "record " + Thousands(done + i) + " of stream " + std::to_string(plan.stream) + " (seed " +
              Hex(in[QelRandomSeed]) + ", orientation " + Hex(in[QelOrientationDeg]) + ", direction " +
              Hex(in[QelRayDir]) + " " + Hex(in[QelRayDir + 1]) + " " + Hex(in[QelRayDir + 2]) + ", normal " +
              Hex(in[QelSurfNormal]) + " " + Hex(in[QelSurfNormal + 1]) + " " + Hex(in[QelSurfNormal + 2]) +
              ", indices " + Hex(in[QelIndexTransmitted]) + " " + Hex(in[QelIndexIncident]) + ", mode " +
              Hex(in[QelTransmitFlag]) + "): ";
      if (slot >= 0)
        first += "slot " + std::to_string(slot) + ": the release writes " + Hex(want[slot]) + ", this library " +
                 Hex(got[slot]);
      else
        first += "returned " + std::to_string(library_returns[i]) + ", the release 0";
    }
    // Advanced only after the comparison, because done + i is the record's index in the stream
    // both when it is made and when it is named.
    done += count;
    if (plan.progress) plan.progress(done, plan.calls);
  }

  check.data["calls"] = done;
  check.data["stream"] = plan.stream;
  check.data["threads"] = threads;
  check.data["differing"] = differing;
  check.data["nonzero_returns"] = nonzero;
  if (differing == 0) {
    check.result = Thousands(done) + " calls with the seeds, orientations, normals, indices and incidences hosts pass" +
                   ", on 1 to " + std::to_string(threads) + " threads: bit-identical to the release's";
    return check;
  }
  check.outcome = Outcome::kFail;
  check.result = "the results differ from the release's in " + Thousands(differing) + " of " + Thousands(done) +
                 " calls with values hosts pass";
  // The kinds of record that differ, named when the difference keeps to them.
  auto kinds = [&](const std::vector<std::string>& names, const std::vector<std::uint64_t>& bad,
                   const std::vector<std::uint64_t>& seen) {
    std::string text;
    for (std::size_t k = 0; k < names.size(); ++k)
      if (bad[k] != 0)
        text += (text.empty() ? "" : "; ") + names[k] + ": " + Thousands(bad[k]) + " of " + Thousands(seen[k]);
    return text;
  };
  check.details.push_back("by seed: " + kinds(SeedKinds(), by_seed, seen_seed));
  check.details.push_back("by orientation: " + kinds(OrientationKinds(), by_orientation, seen_orientation));
  check.details.push_back("first " + first);
  return check;
}

Check FirstCalls(const std::function<LibraryCalls()>& fresh, unsigned threads, unsigned rounds) {
  Check check{"first_calls", "first calls from many threads", Outcome::kPass, {}, {}, {}};
  // At least two threads, since calls from a single thread could not overlap.
  threads = std::max(2u, threads);
  // Four chunks of the seam's 64 records a thread: every thread's first
  // chunk starts at about the same moment.
  const std::size_t count = std::size_t{threads} * 64 * 4, stride = QelRecordSlots;
  const LibraryCalls release = InProcess(BuiltinScatter, BuiltinParamNames);
  std::uint64_t differing = 0;
  std::string first;
  for (unsigned round = 0; round < rounds; ++round) {
    std::vector<double> library(count * stride), reference;
    for (std::size_t i = 0; i < count; ++i) {
      // Each round draws from a stream of its own, so the rounds do not repeat the same records.
      const HostRecord h = MakeHostRecord(1000 + round, i);
      std::memcpy(library.data() + i * stride, h.slots, sizeof h.slots);
    }
    // This copy and the next are taken while the records are still untouched: one for the release,
    // one for the second pass through the library.
    reference = library;
    std::vector<double> later = library;
    std::vector<int> library_returns(count), reference_returns(count), later_returns(count);
    // A fresh set of calls for each round, and the threaded scatter must be the first use made of
    // it; any earlier call would end the state this check is after.
    const LibraryCalls calls = fresh();
    calls.scatter(library.data(), count, stride, threads, library_returns.data());
    release.scatter(reference.data(), count, stride, 1, reference_returns.data());
    // The same records again, from one thread, once the first calls are
    // over: a record wrong then too is wrong whenever it is called (the
    // records a host passes name it), not only while the first calls overlap.
    calls.scatter(later.data(), count, stride, 1, later_returns.data());
    // Returns the first differing slot, -1 for full agreement, or QelRecordSlots, one past the
    // last valid slot, when only the return value differs. The message below tells the last two
    // cases apart by comparing with that number.
    auto first_slot = [&](const std::vector<double>& got, const std::vector<int>& returns, std::size_t i) {
      for (const int s : test::kResultSlots)
        if (!test::SameBits(got[i * stride + s], reference[i * stride + s])) return s;
      return returns[i] == reference_returns[i] ? -1 : QelRecordSlots;
    };
    for (std::size_t i = 0; i < count; ++i) {
      const int slot = first_slot(library, library_returns, i);
      // Counts a record only if it was wrong in the overlapping calls and right when repeated from
      // one thread.
      if (slot < 0 || first_slot(later, later_returns, i) >= 0) continue;
      if (differing++ == 0)
        first = "round " + std::to_string(round + 1) + ", record " + Thousands(i) +
                (slot < QelRecordSlots
                     ? ", slot " + std::to_string(slot) + ": the release writes " + Hex(reference[i * stride + slot]) +
                           ", this library " + Hex(library[i * stride + slot])
                     : ": returned " + std::to_string(library_returns[i]) + ", the release 0");
    }
  }
  const std::uint64_t calls = std::uint64_t{rounds} * count;
  check.data["rounds"] = rounds;
  check.data["threads"] = threads;
  check.data["calls"] = calls;
  check.data["differing"] = differing;
  if (differing == 0) {
    check.result = "the first " + Thousands(count) + " calls of " + std::to_string(rounds) +
                   " freshly loaded copies, from " + std::to_string(threads) +
                   " threads at once: bit-identical to the release's";
    return check;
  }
  check.outcome = Outcome::kFail;
  check.result = "the results differ from the release's while the first calls overlap (" + Thousands(differing) +
                 " of " + Thousands(calls) + " calls, from " + std::to_string(threads) + " threads at once)";
  check.details.push_back("first in " + first);
  check.details.push_back("called again from one thread once the first calls were over, every one of them agrees");
  return check;
}

Check SpeedBesideRelease(Check library, const Check& release, std::string& warning, double warn_factor) {
  const double ns = library.data.value("ns_per_call", 0.0), release_ns = release.data.value("ns_per_call", 0.0);
  // A missing figure reads as 0. Without two positive numbers there is no ratio to give, so the
  // check goes back unchanged; written this way, the test also catches NaN.
  if (!(ns > 0.0 && release_ns > 0.0)) return library;
  const double factor = ns / release_ns;
  char text[200];
  // Ratios below 10 get one decimal and larger ones none: 11,277 ns against 660 ns is 17.09 and
  // prints as 17.
  std::snprintf(text, sizeof text, "%s ns per call, %.*f x the release's %s ns",
                Thousands(static_cast<std::uint64_t>(ns + 0.5)).c_str(), factor < 10 ? 1 : 0, factor,
                Thousands(static_cast<std::uint64_t>(release_ns + 0.5)).c_str());
  // Keeps the old result from its first comma on, behind the new text. If there is no comma, the
  // minimum turns npos into the length, and substr gives an empty text instead of throwing.
  const std::string how = library.result.substr(std::min(library.result.find(','), library.result.size()));
  library.result = text + how;
  library.data["release_ns_per_call"] = release_ns;
  library.data["times_release"] = factor;
  // The outcome is left alone here; a slow library only gains a detail line, and `warning` is
  // written in this case alone.
  if (factor > warn_factor) {
    std::snprintf(text, sizeof text, "the library is %.0f times slower than the release (%s ns per call against %s ns)",
                  factor, Thousands(static_cast<std::uint64_t>(ns + 0.5)).c_str(),
                  Thousands(static_cast<std::uint64_t>(release_ns + 0.5)).c_str());
    warning = text;
    library.details.push_back(warning + ": a warning, not a failure (more than " +
                              std::to_string(static_cast<int>(warn_factor)) +
                              " x; the release's speed is measured "
                              "here, in the same worker, on the same records)");
  }
  return library;
}

Check StackUse(const StackDepth& library, const StackDepth& release, std::uint64_t bound) {
  Check check{"stack", "stack a call uses", Outcome::kPass, {}, {}, {}};
  // Rounds up, so one byte over 64 KiB shows as 65 KiB and not as the bound itself.
  auto kib = [](std::uint64_t bytes) { return Thousands((bytes + 1023) / 1024) + " KiB"; };
  check.data["bytes"] = library.used;
  check.data["release_bytes"] = release.used;
  check.data["bound_bytes"] = bound;
  check.data["measured_to_bytes"] = library.looked;
  // A depth at the end of what was painted may go deeper still.
  const bool whole = library.used != 0 && library.used + 2 * 1024 >= library.looked;
  const std::string used = (whole ? "at least " : "") + kib(library.used);
  check.result = used + " in the deepest call, the release " + kib(release.used) + " (bound " + kib(bound) + ")";
  // The release's call keeps its generator's 624 words on the stack, so it
  // always reaches a few KiB; a reading of 0 means the painted stack did not
  // see the calls' frames (AddressSanitizer, say, keeps a call's arrays on a
  // stack of its own), and the reading proves nothing either way.
  if (release.used == 0 && library.used <= bound) {
    check.outcome = Outcome::kInfo;
    check.result = "not measured in this build: the release's calls left the painted stack untouched";
  }
  // Exactly the bound passes. This overwrites the result line set above, while the data fields
  // stay the same for every outcome.
  if (library.used > bound) {
    check.outcome = Outcome::kFail;
    check.result = "uses " + used + " of stack in a call, more than " + kib(bound) +
                   ": a host's thread with a small stack overflows (the release uses " + kib(release.used) + ")";
  }
  return check;
}

Check LeftBehind(const std::vector<std::string>& findings) {
  Check check{"left_behind", "what the library leaves behind", Outcome::kPass, {}, {}, {}};
  // Stored before the outcome is decided, so a pass records an empty list.
  check.data["changes"] = findings;
  if (findings.empty()) {
    check.result =
        "floating-point settings, threads, child processes, descriptors, working folder, "
        "umask, locale, signal handlers, stdout, stderr: as before loading";
    return check;
  }
  check.outcome = Outcome::kFail;
  check.result = findings.front();
  // The first finding stands in the result line and the others are only counted: three findings
  // give "(and 2 more changes)", two give "(and 1 more change)". The details carry the full list,
  // the first one included.
  if (findings.size() > 1)
    check.result +=
        " (and " + std::to_string(findings.size() - 1) + " more change" + (findings.size() > 2 ? "s" : "") + ")";
  check.details = findings;
  return check;
}

}  // namespace qel::trace::check
