/*
 * Decides whether a scatter library behaves as the release does: it calls the library through the
 * functions in LibraryCalls and compares what comes back with compiled-in digests, a compiled-in
 * sample and the model built into the tool. InWorker binds those functions to a worker, spreading
 * records over its lanes. RecordChecks keeps the record set and the results of the one-thread run;
 * SameBits fills these, and Contract needs them, so the order of those two is fixed. The
 * statistical and file checks work from values handed to them and call no library. Each check
 * yields a Check, which Judge reduces to a verdict and the last functions turn into text and JSON.
 */
#include "check/check.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/text.h"
#include "check/check_data.h"
#include "worker/builtin_release.h"
#include "base/numbers.h"
#include "core/summary.h"
#include "platform/platform.h"
#include "qel_scatter.h"
#include "record_format.h"
#include "base/sha256.h"

namespace qel::trace::check {

namespace {

using test::RecordSlots;

// ---- Small texts ------------------------------------------------------------

std::string HexBits(double x) {
  // The text takes 18 characters and a zero byte; 1.0 gives 0x3ff0000000000000.
  char text[24];
  std::snprintf(text, sizeof text, "0x%016" PRIx64, test::Bits(x));
  return text;
}

// A result as C's hexadecimal float; the one NaN a call writes as "nan", any
// other NaN with its bits.
std::string HexFloat(double x) {
  // This test comes first because isnan holds for the written NaN too, which would then be shown
  // with its bits.
  if (test::Bits(x) == test::kWrittenNaN) return "nan";
  if (std::isnan(x)) return "nan (" + HexBits(x) + ")";
  char text[40];
  std::snprintf(text, sizeof text, "%a", x);
  return text;
}

// What a result slot holds, for messages.
std::string SlotName(int slot) {
  switch (slot) {
    case QelRayDir:
      return "slot 4 (outgoing direction x)";
    case QelRayDir + 1:
      return "slot 5 (outgoing direction y)";
    case QelRayDir + 2:
      return "slot 6 (outgoing direction z)";
    case QelFilmAxis:
      return "slot 7 (film axis x)";
    case QelFilmAxis + 1:
      return "slot 8 (film axis y)";
    case QelFilmAxis + 2:
      return "slot 9 (film axis z)";
    case QelCallDone:
      return "slot 10 (1.0 after every call)";
    case QelReflectedMark:
      return "slot 12 (0.0 when the facet reflected)";
    case QelTransmitFlag:
      return "slot 15 (facet transmitted)";
    default:
      return "slot " + std::to_string(slot);
  }
}

// A label as bytes a reader can see: printable ASCII as it is, the rest as \xNN.
std::string Quoted(const unsigned char* bytes, std::size_t size) {
  // Stops at the zero byte or at size, whichever comes first, so a buffer without a zero byte is
  // not read past its end. Quotes and backslashes also go out as hex, which keeps the quoted text
  // unambiguous: a newline becomes \x0a and a quote \x22.
  std::string out = "\"";
  for (std::size_t i = 0; i < size && bytes[i] != 0; ++i) {
    if (bytes[i] >= 0x20 && bytes[i] < 0x7F && bytes[i] != '"' && bytes[i] != '\\') {
      out += static_cast<char>(bytes[i]);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", bytes[i]);
      out += hex;
    }
  }
  return out + "\"";
}

// Two results agree when their bits do: the library writes one NaN,
// 0x7ff8000000000000, and the record set's text tells any other apart.
bool Same(double a, double b) { return test::SameBits(a, b); }

// ---- The record set ---------------------------------------------------------

constexpr std::size_t kResults = test::kResultSlots.size();
// The batch bounds the size of the working buffers, which are reused from batch to batch however
// large the set is.
constexpr std::size_t kBatch = 10 * kBlockRecords;  // records scattered per call of the seam

// Slots a call reads; every other slot of a record is unread (slots 10 and 12
// are written but never read).
constexpr std::array<int, 11> kReadSlots = {QelRayDir,         QelRayDir + 1,     QelRayDir + 2,       QelSurfNormal,
                                            QelSurfNormal + 1, QelSurfNormal + 2, QelIndexTransmitted, QelIndexIncident,
                                            QelTransmitFlag,   QelRandomSeed,     QelOrientationDeg};
bool IsRead(int slot) { return std::find(kReadSlots.begin(), kReadSlots.end(), slot) != kReadSlots.end(); }
bool IsWritten(int slot) {
  return std::find(test::kResultSlots.begin(), test::kResultSlots.end(), slot) != test::kResultSlots.end();
}

// The contract check's records: the 52 slots of the record and 28 more, all
// of them junk but those a call reads.
constexpr int kContractSlots = 80;

// The committed sample: 300 records with the release's results.
struct SampleRecord {
  std::array<double, QelRecordSlots> input;
  // In the order of test::kResultSlots, not by slot number: result[k] belongs to slot
  // kResultSlots[k].
  std::array<double, kResults> result;
  int line;  // of the "out" line in records/reference_records.txt
};

// An "in" line fills the inputs of the current record, and the "out" line after it adds the
// results and stores the record. An "out" line must therefore follow its own "in" line, or it
// would be stored with the inputs of the record before. Lines that start with neither are skipped
// but still counted, so that the line numbers stay those of the whole text.
std::vector<SampleRecord> ParseSample() {
  std::vector<SampleRecord> sample;
  int number = 0;
  SampleRecord current{};
  auto values = [](const std::string& l, std::size_t count) {
    std::vector<double> v;
    // Both prefixes, "in " and "out", are three characters long.
    const char* p = l.c_str() + 3;
    while (*p == ' ') ++p;
    while (*p != '\0') {
      // "nan" is the one NaN a call writes; strtod would choose a NaN of its own.
      if (std::strncmp(p, "nan", 3) == 0) {
        v.push_back(test::FromBits(test::kWrittenNaN));
        p += 3;
      } else {
        char* end = nullptr;
        const double x = std::strtod(p, &end);
        // Text that is no number ends the reading here, and the count below then finds values
        // missing.
        if (end == p) break;
        v.push_back(x);
        p = end;
      }
      while (*p == ' ') ++p;
    }
    // The callers rely on the exact count: one indexes the values by position, the other copies
    // all of them into an array of kResults, which a longer line would overrun.
    if (v.size() != count) throw std::runtime_error("the compiled-in sample is malformed: " + l);
    return v;
  };
  for (std::size_t l = 0; l < data::kSampleLineCount; ++l) {
    const std::string line = data::kSampleLines[l];
    ++number;
    if (line.rfind("in ", 0) == 0) {
      const auto v = values(line, kReadSlots.size());
      // Every slot but the inputs starts at -1000.25 - slot, as the sample was written.
      for (int s = 0; s < QelRecordSlots; ++s) current.input[s] = -1000.0 - s - 0.25;
      // The values of an "in" line stand in the order of kReadSlots, so the first one goes to
      // QelRayDir.
      for (std::size_t i = 0; i < kReadSlots.size(); ++i) current.input[kReadSlots[i]] = v[i];
    } else if (line.rfind("out", 0) == 0) {
      const auto v = values(line, kResults);
      std::copy(v.begin(), v.end(), current.result.begin());
      current.line = number;
      sample.push_back(current);
    }
  }
  return sample;
}

// The record set's text (record_format.h) of results kept kResults a record,
// from record `first` to `last` (excluded), appended to `text`.
void AppendResults(std::string& text, const std::vector<double>& results, std::size_t first, std::size_t last) {
  // AppendResultSlots takes a record addressed by slot number, so the packed results are spread
  // out into one first. The slots that hold no result stay zero.
  double record[QelRecordSlots] = {};
  for (std::size_t r = first; r < last; ++r) {
    for (std::size_t k = 0; k < kResults; ++k) record[test::kResultSlots[k]] = results[r * kResults + k];
    test::AppendResultSlots(text, record);
  }
}

// The SHA-256 of the whole text, and, asked only when that differs from the
// release's, of each block of kBlockRecords records.
std::string WholeDigest(const std::vector<double>& results) {
  // Hashing block by block gives the digest of the whole text while only one block of it is in
  // memory at a time.
  const std::size_t n = results.size() / kResults;
  Sha256Hasher whole;
  std::string text;
  for (std::size_t first = 0; first < n; first += kBlockRecords) {
    text.clear();
    AppendResults(text, results, first, std::min(n, first + kBlockRecords));
    whole.Update(text.data(), text.size());
  }
  return whole.Finish();
}

// Cuts the results at the same records as WholeDigest but starts a new digest for each block, so
// that a difference can be placed. The last block is shorter when the count is no multiple of
// kBlockRecords. The order of the digests is that of data::kBlockDigests, which SameBits compares
// by index.
std::vector<std::string> BlockDigests(const std::vector<double>& results) {
  const std::size_t n = results.size() / kResults;
  std::vector<std::string> blocks;
  std::string text;
  for (std::size_t first = 0; first < n; first += kBlockRecords) {
    text.clear();
    AppendResults(text, results, first, std::min(n, first + kBlockRecords));
    blocks.push_back(Sha256(text));
  }
  return blocks;
}

}  // namespace

// ---- The seam, in the worker ---------------------------------------------------

LibraryCalls InWorker(ScatterWorker& worker, bool builtin) {
  // Both functions hold the worker by reference, so it must outlive the LibraryCalls returned.
  // `fresh` is not set here; Contract tests for it before calling it.
  LibraryCalls calls;
  calls.scatter = [&worker, builtin](double* records, std::size_t count, std::size_t stride, unsigned threads,
                                     int* returns) {
    const auto start = std::chrono::steady_clock::now();
    std::atomic<bool> ended{false};
    // At least one lane and no more than the worker has: 8 threads asked of a worker with 4 lanes
    // give 4, and 0 threads give 1.
    const unsigned lanes = std::max(1u, std::min(threads, worker.lanes()));
    if (lanes == 1) {
      // With one lane all the records go in a single call, in order, and no thread is started.
      ended = worker.CallRecords(0, records, count, stride, returns, builtin) != ScatterWorker::Status::kOk;
    } else {
      // Small chunks taken in turn, each lane its own, so that neighbouring
      // records are scattered on different threads at the same time.
      constexpr std::size_t kChunk = 64;
      // fetch_add hands each lane a range no other lane gets, so the lanes write to records and
      // returns without a lock. For 150 records the chunks start at 0, 64 and 128, the last
      // holding 22; a lane that draws a start of 150 or more is finished.
      std::atomic<std::size_t> next{0};
      auto work = [&](unsigned lane) {
        // `ended` is looked at before a chunk is taken, so after a failure on one lane the others
        // finish the chunk they are in and take no more.
        for (std::size_t first; !ended && (first = next.fetch_add(kChunk)) < count;)
          if (worker.CallRecords(lane, records + first * stride, std::min(kChunk, count - first), stride,
                                 returns + first, builtin) != ScatterWorker::Status::kOk)
            ended = true;
      };
      std::vector<std::thread> pool;
      for (unsigned lane = 0; lane < lanes; ++lane) pool.emplace_back(work, lane);
      // All lanes are joined before anything is thrown: they use locals of this call by reference,
      // and destroying a thread that is still joinable would terminate the process.
      for (std::thread& t : pool) t.join();
    }
    // Thrown on the calling thread, since an exception that left a pool thread would terminate the
    // process. The records may be partly scattered by then.
    if (ended) throw CallsEnded();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  calls.param_names = [&worker](unsigned char* buffer) {
    int status = 0;
    // Two results are kept apart here: the worker's status says whether the call came back, and
    // `status` is what the library returned.
    if (worker.ParamNames(buffer, kLabelBufferBytes, &status) != ScatterWorker::Status::kOk) throw CallsEnded();
    return status;
  };
  return calls;
}

// ---- The checks of records -----------------------------------------------------------

struct RecordChecks::Set {
  // The order of the two parts matters: SameBits reports the first test::kDumpHostLike records as
  // host-like and the rest as degenerate, and Speed takes its records from the front.
  std::vector<RecordSlots> inputs = test::MakeRecordSet(test::kDumpHostLike, test::kDumpAdversarial);
  std::vector<double> results;  // kResults a record, from the run on one thread
  bool same_bits = false;
};

// At least two threads, so that the second run of SameBits asks for concurrent calls even when 0
// or 1 was requested.
RecordChecks::RecordChecks(LibraryCalls calls, unsigned threads)
    : calls_(std::move(calls)), threads_(std::max(2u, threads)), set_(std::make_unique<Set>()) {}
// Defined here, where Set is a complete type, because unique_ptr needs that to delete it.
RecordChecks::~RecordChecks() = default;

std::size_t RecordChecks::records() const { return set_->inputs.size(); }

// Scatters the whole set twice, on one thread and on several, and judges both runs by the digest
// of their text. Only on a failure are the blocks hashed to show where the runs differ, and the
// embedded sample called to name a record and slot.
Check RecordChecks::SameBits() {
  Check check{{}, {}, Outcome::kPass, {}, {}, {}};
  const std::size_t n = set_->inputs.size();
  // Rounded up, so a block that held records of both parts would count as host-like: 2500 records
  // in blocks of 1000 would give 3.
  const std::size_t host_blocks = (test::kDumpHostLike + kBlockRecords - 1) / kBlockRecords;
  std::uint64_t nonzero = 0;

  // One run of the whole set: its results, kResults a record.
  auto run = [&](unsigned threads, std::vector<double>& results) {
    results.clear();
    results.reserve(n * kResults);
    // Scatter writes its results into the records it is given, so it gets copies. The inputs stay
    // as they were for the second run and for the other checks.
    std::vector<double> buffer(kBatch * QelRecordSlots);
    std::vector<int> returns(kBatch);
    for (std::size_t first = 0; first < n; first += kBatch) {
      const std::size_t count = std::min(kBatch, n - first);
      for (std::size_t i = 0; i < count; ++i)
        std::copy(set_->inputs[first + i].begin(), set_->inputs[first + i].end(), buffer.begin() + i * QelRecordSlots);
      calls_.scatter(buffer.data(), count, QelRecordSlots, threads, returns.data());
      for (std::size_t i = 0; i < count; ++i) {
        const double* record = buffer.data() + i * QelRecordSlots;
        // Summed over both runs, so one record can count twice. The number is only reported; the
        // outcome rests on the digests.
        nonzero += returns[i] != 0;
        for (const int slot : test::kResultSlots) results.push_back(record[slot]);
      }
    }
  };

  std::vector<double> many_results;
  // The one-thread results stay in the set, where Contract later takes them as what the library
  // gives without junk. The other run's results are dropped when this method returns.
  run(1, set_->results);
  run(threads_, many_results);
  const std::string one_digest = WholeDigest(set_->results);
  // The same bits (compared as bits: -0.0 is not 0.0 here) give the same digest.
  const bool same_runs =
      many_results.size() == set_->results.size() &&
      std::memcmp(many_results.data(), set_->results.data(), many_results.size() * sizeof(double)) == 0;
  // The second digest is computed only when the memory comparison finds a difference, which saves
  // formatting and hashing the whole text again in the usual case.
  const std::string many_digest = same_runs ? one_digest : WholeDigest(many_results);

  // Where a run's blocks differ from the release's, part by part.
  auto describe = [&](const std::string& digest, const std::vector<double>& results) -> std::string {
    // A matching digest answers at once; the block digests are needed only to locate a difference.
    if (digest == data::kReleaseDigest) return "the same as the release";
    const std::vector<std::string> blocks = BlockDigests(results);
    std::string text;
    for (const bool host : {true, false}) {
      const std::size_t from = host ? 0 : host_blocks, to = host ? host_blocks : blocks.size();
      // `first` starts at the end of the range, above every index in it, so the minimum finds the
      // lowest differing block. A block beyond the compiled-in table counts as differing, which
      // also keeps the index within that table.
      std::size_t differing = 0, first = to;
      for (std::size_t b = from; b < to; ++b)
        if (b >= data::kBlockCount || blocks[b] != data::kBlockDigests[b]) {
          ++differing;
          first = std::min(first, b);
        }
      if (!text.empty()) text += "; ";
      text += host ? "host-like records " : "degenerate records ";
      if (differing == 0) {
        text += "the same";
      } else {
        // Block numbers become record numbers counted from 0. With blocks of 1000, block 3 is
        // shown as records 3,000-3,999, and the min cuts the range at the last record of the set.
        text += "differ in " + Thousands(differing) + " of " + Thousands(to - from) + " blocks of " +
                Thousands(kBlockRecords) + ", first in records " + Thousands(first * kBlockRecords) + "-" +
                Thousands(std::min(n, (first + 1) * kBlockRecords) - 1);
      }
    }
    return text;
  };

  const bool one_ok = one_digest == data::kReleaseDigest, many_ok = many_digest == data::kReleaseDigest;
  set_->same_bits = one_ok && many_ok;
  check.data["records"] = n;
  check.data["host_like_records"] = test::kDumpHostLike;
  check.data["degenerate_records"] = test::kDumpAdversarial;
  check.data["threads"] = threads_;
  check.data["release_sha256"] = data::kReleaseDigest;
  check.data["one_thread_sha256"] = one_digest;
  check.data["threads_sha256"] = many_digest;
  check.data["nonzero_returns"] = nonzero;
  if (set_->same_bits) {
    check.result = Thousands(n) + " records bit-identical to the release's, on one thread and on " +
                   std::to_string(threads_) + " (SHA-256 " + std::string(data::kReleaseDigest).substr(0, 12) + "...)";
    return check;
  }

  check.outcome = Outcome::kFail;
  check.result = "the results differ from the release's";
  // One of the two digests is wrong by now, so a right one-thread digest means that only the
  // threaded run failed.
  if (one_ok) check.result += " only when called from " + std::to_string(threads_) + " threads at once";
  const std::string on_one = describe(one_digest, set_->results);
  const std::string on_many = describe(many_digest, many_results);
  check.details.push_back("on one thread: " + on_one);
  check.details.push_back("on " + std::to_string(threads_) + " threads: " +
                          (many_digest == one_digest ? std::string("the same as on one thread") : on_many));
  check.data["one_thread"] = on_one;
  check.data["threads_result"] = on_many;

  // The committed sample names the first record and slot that differ.
  const std::vector<SampleRecord> sample = ParseSample();
  std::vector<double> buffer(sample.size() * QelRecordSlots);
  std::vector<int> returns(sample.size());
  for (std::size_t i = 0; i < sample.size(); ++i)
    std::copy(sample[i].input.begin(), sample[i].input.end(), buffer.begin() + i * QelRecordSlots);
  // On one thread, so that a difference found here cannot come from concurrent calls.
  calls_.scatter(buffer.data(), sample.size(), QelRecordSlots, 1, returns.data());
  bool found = false;
  for (std::size_t i = 0; i < sample.size() && !found; ++i)
    for (std::size_t k = 0; k < kResults && !found; ++k) {
      // The record is addressed by slot number and the expected results by position k;
      // kResultSlots links the two. Both loops test `found`, so only the first difference is
      // reported.
      const double got = buffer[i * QelRecordSlots + test::kResultSlots[k]];
      const double want = sample[i].result[k];
      if (Same(got, want)) continue;
      found = true;
      // Named in words a user can act on: the sample is compiled into the
      // tool, and the source tree's file it comes from is not in a release.
      const std::string where = "record " + std::to_string(i + 1) + " of the release's " +
                                std::to_string(sample.size()) + "-record sample, embedded in qel-trace, " +
                                SlotName(test::kResultSlots[k]);
      check.details.push_back(where + ": the release writes " + HexFloat(want) + ", this library " + HexFloat(got));
      check.data["sample"] = {{"record", i + 1},
                              {"line", sample[i].line},
                              {"slot", test::kResultSlots[k]},
                              {"release", HexFloat(want)},
                              {"library", HexFloat(got)}};
    }
  // Every sample record agreed although a digest did not. If the one-thread run was right, the
  // cause may also be the concurrent calls, which the sample does not exercise, and the text then
  // says so.
  if (!found)
    check.details.push_back("the release's " + std::to_string(sample.size()) +
                            "-record sample of the release, embedded in qel-trace, on one thread, give "
                            "the release's results: the difference lies in records outside it" +
                            std::string(one_ok ? " or in calls from several threads" : ""));
  return check;
}

// Runs the set once more with random bits in every slot a call does not read and a stride longer
// than the record. The result slots are then compared with the built-in model's, and the remaining
// slots with what went in. When results differ, single calls for the first such record look for
// the cause: earlier calls, or one particular slot.
Check RecordChecks::Contract() {
  Check check{{}, {}, Outcome::kPass, {}, {}, {}};
  const std::size_t n = set_->inputs.size();
  // The results of the run without junk are needed below to tell an effect of junk from a result
  // that was wrong already.
  if (set_->results.size() != n * kResults) throw std::logic_error("Contract() runs after SameBits()");
  // A fixed seed gives the same junk in every run of the check, so a failure can be repeated.
  test::SplitMix64 junk(0x51ab1e5eed);

  std::uint64_t changed = 0, nonzero = 0;
  std::vector<std::uint64_t> written(kContractSlots, 0);
  std::string first_change, first_write;
  // n stands for no changed record, since real indices end at n - 1.
  std::size_t first_changed_record = n;

  // The release's results, from the model built into the tool: junk is
  // blamed only where the library's own run without it gave them.
  std::vector<double> release(n * kResults);
  {
    double record[QelRecordSlots];
    for (std::size_t r = 0; r < n; ++r) {
      std::copy(set_->inputs[r].begin(), set_->inputs[r].end(), record);
      // Works in place, so the record is filled from the inputs again for each call.
      BuiltinScatter(record);
      for (std::size_t k = 0; k < kResults; ++k) release[r * kResults + k] = record[test::kResultSlots[k]];
    }
  }
  std::vector<double> first_junk;  // the first changed record as it was called, junk and all

  std::vector<double> before(kBatch * kContractSlots), after(kBatch * kContractSlots);
  std::vector<int> returns(kBatch);
  for (std::size_t first = 0; first < n; first += kBatch) {
    const std::size_t count = std::min(kBatch, n - first);
    for (std::size_t i = 0; i < count; ++i) {
      double* r = before.data() + i * kContractSlots;
      // Junk goes into all slots first and the inputs over it; the other order would destroy the
      // inputs. As the junk is raw bits, it can be a NaN or an infinity, and later comparisons
      // must go by bits.
      for (int s = 0; s < kContractSlots; ++s) r[s] = test::FromBits(junk());
      for (const int s : kReadSlots) r[s] = set_->inputs[first + i][s];
    }
    // `before` keeps what was passed in, the reference for finding slots that a call changed.
    after = before;
    calls_.scatter(after.data(), count, kContractSlots, threads_, returns.data());
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t record = first + i;
      const double* in = before.data() + i * kContractSlots;
      const double* out = after.data() + i * kContractSlots;
      const double* clean = release.data() + record * kResults;
      const double* own = set_->results.data() + record * kResults;
      nonzero += returns[i] != 0;
      // Taken from the library's own output. It decides how slot 12 is judged: against its junk
      // when the facet transmitted, against the model's value otherwise.
      const bool transmitted = out[QelTransmitFlag] == 1.0;
      // A record the library got wrong without junk is the bits check's.
      const bool own_right = std::memcmp(own, clean, kResults * sizeof(double)) == 0;
      // Stays false for a record that was wrong without junk, because the loop below does not run
      // for it.
      bool differs = false;
      for (std::size_t k = 0; k < kResults && own_right; ++k) {
        const int slot = test::kResultSlots[k];
        // Slot 12 is left as it was when the facet transmits.
        const bool ok =
            slot == QelReflectedMark && transmitted ? test::SameBits(out[slot], in[slot]) : Same(out[slot], clean[k]);
        if (ok) continue;
        if (!differs && first_change.empty())
          first_change = "record " + Thousands(record) + ", " + SlotName(slot) + ": " + HexFloat(clean[k]) +
                         " with the unread slots zero, " + HexFloat(out[slot]) + " with junk in them";
        differs = true;
      }
      if (differs) {
        ++changed;
        // Records are visited in ascending order, so this holds once, for the record that
        // first_change describes. The calls further down repeat this record with exactly this
        // junk.
        if (record < first_changed_record) {
          first_changed_record = record;
          first_junk.assign(in, in + kContractSlots);
        }
      }
      // Looks at every slot that must come back unchanged, including the inputs a call only reads
      // and the slots past the end of the record. Result slots are passed over, except that slot
      // 12 counts when the facet transmitted. A change there can thus show up twice, as another
      // result and as a write.
      for (int s = 0; s < kContractSlots; ++s) {
        if (IsWritten(s) && s != QelReflectedMark) continue;
        if (s == QelReflectedMark && !transmitted) continue;
        if (test::SameBits(in[s], out[s])) continue;
        // Counts the records in which each slot changed, but describes only the first change of
        // all.
        if (written[s]++ == 0 && first_write.empty())
          first_write = "record " + Thousands(record) + ", slot " + std::to_string(s) + ": " + HexBits(in[s]) +
                        " became " + HexBits(out[s]);
      }
    }
  }

  check.data["records"] = n;
  check.data["slots"] = kContractSlots;
  check.data["junk_slots"] = "0-3, 10-12, 17-50, 52-" + std::to_string(kContractSlots - 1);
  check.data["records_with_other_results"] = changed;
  check.data["nonzero_returns"] = nonzero;
  // Only slots that changed get a key, so the object is empty for a library that keeps the
  // contract.
  nlohmann::ordered_json writes = nlohmann::ordered_json::object();
  for (int s = 0; s < kContractSlots; ++s)
    if (written[s] != 0) writes[std::to_string(s)] = written[s];
  check.data["records_writing_slot"] = writes;

  // The first such record called again alone, with the same junk and
  // without, in a fresh process whose library has made no call before: when
  // both agree with the release, the junk is not the cause, the calls before
  // it are (whatever the library keeps from them).
  bool earlier_calls = false;
  if (changed != 0) {
    // Called before the two single calls, because what the library kept from earlier calls would
    // blur the comparison.
    if (calls_.fresh) calls_.fresh();
    const double* clean = release.data() + first_changed_record * kResults;
    // Both records have the contract's 80 slots; in `plain` the slots past the end of the inputs
    // are zero.
    std::vector<double> again = first_junk, plain(kContractSlots, 0.0);
    std::copy(set_->inputs[first_changed_record].begin(), set_->inputs[first_changed_record].end(), plain.begin());
    int status = 0;
    // The call with junk comes first, so that no other call stands between the restart and it.
    calls_.scatter(again.data(), 1, kContractSlots, 1, &status);
    calls_.scatter(plain.data(), 1, kContractSlots, 1, &status);
    // Holds until one result disagrees with the release's. Slot 12 is excused only in the junk
    // call, where a transmitting facet leaves the junk in it; the plain call starts from the same
    // record as the model, so all its results must match.
    earlier_calls = true;
    for (std::size_t k = 0; k < kResults; ++k) {
      const int slot = test::kResultSlots[k];
      if (!Same(plain[slot], clean[k])) earlier_calls = false;
      if (!(slot == QelReflectedMark && again[QelTransmitFlag] == 1.0) && !Same(again[slot], clean[k]))
        earlier_calls = false;
    }
  }
  if (changed != 0 && earlier_calls) {
    check.details.push_back(
        Thousands(changed) + " of " + Thousands(n) +
        " records gave other results in the run with junk in the unread slots, yet the release's when called again "
        "alone, with the same junk and without: the results depend on the calls made before, not on the junk; first " +
        first_change);
    check.data["depends_on_earlier_calls"] = true;
  } else if (changed != 0) {
    // Which unread slot the results follow: junk in one slot at a time.
    std::vector<int> read;
    const RecordSlots& input = set_->inputs[first_changed_record];
    const double* clean = release.data() + first_changed_record * kResults;
    // The inputs with zeros behind them and one unread slot changed at a time, so a different
    // result can be laid to that slot.
    std::vector<double> one(kContractSlots, 0.0);
    int status = 0;
    // Ordinary values first (a library that takes a slot for a parameter of
    // its own reacts to those), then a few bit patterns.
    test::SplitMix64 probe(first_changed_record);
    std::vector<double> values = {1.0, -1.0, 0.5, 37.25, 1e6, NAN, INFINITY};
    for (int i = 0; i < 4; ++i) values.push_back(test::FromBits(probe()));
    for (int s = 0; s < kContractSlots; ++s) {
      if (IsRead(s)) continue;
      for (const double value : values) {
        // Built anew for each value, since the call before has written its results into the
        // record.
        std::fill(one.begin(), one.end(), 0.0);
        std::copy(input.begin(), input.end(), one.begin());
        one[s] = value;
        calls_.scatter(one.data(), 1, kContractSlots, 1, &status);
        bool differs = false;
        for (std::size_t k = 0; k < kResults; ++k) {
          const int slot = test::kResultSlots[k];
          // The slot under test holds the probe value itself, so its own content says nothing
          // about whether the other results follow it.
          if (slot == s) continue;
          if (slot == QelReflectedMark && one[QelTransmitFlag] == 1.0) continue;
          differs = differs || !Same(one[slot], clean[k]);
        }
        if (differs) {
          read.push_back(s);
          // One value that changes a result is enough to list the slot; the rest need not be
          // tried.
          break;
        }
      }
    }
    // Stays empty when no single slot changed a result for the values tried, and the message then
    // names no slot.
    std::string slots;
    for (const int s : read) slots += (slots.empty() ? "" : ", ") + std::to_string(s);
    check.details.push_back(Thousands(changed) + " of " + Thousands(n) +
                            " records give other results with junk in the slots a call does not read" +
                            (read.empty() ? std::string() : " (the results follow slot " + slots + ")") + "; first " +
                            first_change);
    check.data["slots_read"] = read;
  }
  std::uint64_t writing = 0;
  std::string slots;
  int slot_count = 0;
  for (int s = 0; s < kContractSlots; ++s)
    if (written[s] != 0) {
      // The largest count of any slot, hence "up to" in the message: slot 3 changed in 5 records
      // and slot 20 in 12 give 12.
      writing = std::max(writing, written[s]);
      slots += (slots.empty() ? "" : ", ") + std::to_string(s);
      ++slot_count;
    }
  if (writing != 0)
    check.details.push_back(std::string(slot_count == 1 ? "writes slot " : "writes slots ") + slots +
                            ", which a call must leave untouched (in up to " + Thousands(writing) +
                            " records); first " + first_write);
  if (nonzero != 0)
    check.details.push_back("returned non-zero for " + Thousands(nonzero) + " of " + Thousands(n) + " records");

  // The details decide the outcome, so a new way to fail must add a detail or it would pass
  // unnoticed.
  if (check.details.empty()) {
    check.result = Thousands(n) + " records with junk in slots 0-3, 10-12, 17-50, 52-" +
                   std::to_string(kContractSlots - 1) + ": the same results, no other slot written, 0 returned";
  } else {
    check.outcome = Outcome::kFail;
    check.result = "the library does not keep the record's contract";
  }
  return check;
}

// Asks for the label of every number a signed byte can hold. The number goes in as the buffer's
// first byte and the label comes back in the same buffer. Problems are gathered as texts, the
// first of which becomes the result line.
Check RecordChecks::Label() {
  Check check{{}, {}, Outcome::kPass, {}, {}, {}};
  static const char kLabel[] = "Orientation of QEL";  // 18 characters and its zero byte
  constexpr std::size_t kLabelBytes = sizeof kLabel;
  static_assert(kLabelBytes == QelParamNameBytes);
  std::vector<std::string> problems;
  int wrong_empty = 0;
  std::vector<int> numbers = {1};  // parameter 1 first, so that its problem is named first
  // An int, because a signed char could not go past 127 and the loop would not end.
  for (int number = -128; number <= 127; ++number)
    if (number != 1) numbers.push_back(number);
  for (const int number : numbers) {
    unsigned char buffer[kLabelBufferBytes];
    std::memset(buffer, 0xFF, sizeof buffer);
    // The casts keep the two's complement byte: -128 goes in as 0x80 and -1 as 0xFF.
    buffer[0] = static_cast<unsigned char>(static_cast<signed char>(number));
    const int status = calls_.param_names(buffer);
    const std::string name = "parameter " + std::to_string(number);
    if (status != 0) problems.push_back(name + ": returned " + std::to_string(status) + " (expected 0)");
    std::size_t beyond = 0;
    // The buffer was filled with 0xFF, so a byte past the label's 19 with another value was
    // written by the call.
    for (std::size_t i = kLabelBytes; i < sizeof buffer; ++i) beyond += buffer[i] != 0xFF;
    if (beyond != 0)
      problems.push_back(name + ": wrote " + std::to_string(beyond) + " bytes past byte " +
                         std::to_string(kLabelBytes - 1) + " (a host gives " + std::to_string(kLabelBytes) + ")");
    if (number == 1) {
      // The length is bounded because the library may have left out the zero byte. The label is
      // kept as the library gave it, right or wrong.
      label_ = std::string(reinterpret_cast<const char*>(buffer),
                           strnlen(reinterpret_cast<const char*>(buffer), kLabelBytes));
      check.data["label"] = label_;
      // The comparison takes in the zero byte, so the right text without its end is a problem too.
      if (std::memcmp(buffer, kLabel, kLabelBytes) != 0)
        problems.push_back(name + ": labelled " + Quoted(buffer, kLabelBytes) + ", expected \"" + kLabel + "\"" +
                           (std::memchr(buffer, 0, kLabelBytes) == nullptr ? " (no zero byte within 19 bytes)" : ""));
    } else if (buffer[0] != 0) {
      // Only the first unwanted label is spelled out and the others are counted, since a library
      // that labels every number would otherwise add 255 lines.
      if (wrong_empty++ == 0)
        problems.push_back(name + ": labelled " + Quoted(buffer, kLabelBytes) + ", expected the empty label");
    }
  }
  if (wrong_empty > 1)
    problems.push_back(std::to_string(wrong_empty) +
                       " of the 255 numbers other than 1 have a label; all should be empty");
  check.data["numbers_checked"] = 256;
  if (problems.empty()) {
    check.result = "parameter 1 is labelled \"Orientation of QEL\", the other 255 numbers have the empty label";
    return check;
  }
  check.outcome = Outcome::kFail;
  check.result = problems.front();
  // There is at least one problem here, because an empty list returned above, so begin() + 1 is
  // valid.
  check.details.assign(problems.begin() + 1, problems.end());
  check.data["problems"] = problems;
  return check;
}

// Its outcome is kInfo, so the time does not bear on the verdict. The set must hold at least
// kRecords records, as they are taken from the front by index.
Check RecordChecks::Speed() {
  Check check{{}, {}, Outcome::kInfo, {}, {}, {}};
  // Host-like records, as a ray tracer passes them; the median of a few runs.
  constexpr std::size_t kRecords = 20000;
  constexpr int kRuns = 5;
  std::vector<double> buffer(kRecords * QelRecordSlots);
  std::vector<int> returns(kRecords);
  std::vector<double> ns;
  for (int run = 0; run < kRuns; ++run) {
    // The records are filled again for each run because the run before overwrote them. Scatter
    // measures its own time, so this copying is not part of it.
    for (std::size_t i = 0; i < kRecords; ++i)
      std::copy(set_->inputs[i].begin(), set_->inputs[i].end(), buffer.begin() + i * QelRecordSlots);
    const double seconds = calls_.scatter(buffer.data(), kRecords, QelRecordSlots, 1, returns.data());
    // Seconds for the run to nanoseconds a call: 0.002 s for 20000 records is 100 ns.
    ns.push_back(seconds * 1e9 / kRecords);
  }
  std::vector<double> sorted = ns;
  std::sort(sorted.begin(), sorted.end());
  // kRuns is odd, so the middle of the sorted times, index 2 of 5, is the median. The unsorted
  // times go into the data in the order of the runs.
  const double median = sorted[kRuns / 2];
  char text[160];
  std::snprintf(text, sizeof text, "%.0f ns per call, one thread (median of %d runs of %s records)", median, kRuns,
                Thousands(kRecords).c_str());
  check.result = text;
  check.data["ns_per_call"] = median;
  check.data["runs_ns_per_call"] = ns;
  check.data["records_per_run"] = kRecords;
  return check;
}

// ---- Statistics -------------------------------------------------------------------------

double BinomialTwoSidedP(std::uint64_t k, std::uint64_t n, double p) {
  // Written as a negation so that a NaN for p is caught too. The 0 returned makes HolmRejects
  // reject the angle.
  if (k > n || !(p >= 0.0 && p <= 1.0)) return 0.0;
  // The two ends are settled here because log(0) is minus infinity and 0 times that is a NaN. With
  // p = 0 a single success is already impossible; Statistics passes 0 for a facet hit from behind.
  if (p == 0.0) return k == 0 ? 1.0 : 0.0;
  if (p == 1.0) return k == n ? 1.0 : 0.0;
  const double nd = static_cast<double>(n), kd = static_cast<double>(k);
  // P(X = k), from the log-gamma function; the neighbours follow by the ratio
  // P(X = j + 1) / P(X = j) = (n - j) / (j + 1) * p / (1 - p).
  const double log_pmf = std::lgamma(nd + 1.0) - std::lgamma(kd + 1.0) - std::lgamma(nd - kd + 1.0) + kd * std::log(p) +
                         (nd - kd) * std::log1p(-p);
  // p lies strictly between 0 and 1 here, so neither this division nor the one by `odds` below
  // divides by zero.
  const double odds = p / (1.0 - p);
  // Working with logarithms keeps the factorials from overflowing. If P(X = k) itself underflows
  // to 0, the loop stops after one step and the p-value is 0.
  double term = std::exp(log_pmf), tail = 0.0;
  // The tail on k's side of the mean, whose terms fall away from the mean:
  // summed until they no longer change the sum.
  if (kd >= nd * p) {
    // For n = 10, p = 0.5 and k = 8 the terms are 45/1024, 10/1024 and 1/1024, a tail of 0.0547
    // and a p-value of 0.109. At j = n the factor n - j makes the next term 0, which ends the
    // loop.
    for (std::uint64_t j = k; j <= n; ++j) {
      tail += term;
      term *= static_cast<double>(n - j) / static_cast<double>(j + 1) * odds;
      if (term <= tail * 1e-17) break;
    }
  } else {
    // j is unsigned, so the loop has no condition and leaves at 0 before the decrement could wrap.
    // The ratio is the inverse of the one above, as the terms are followed downwards.
    for (std::uint64_t j = k;; --j) {
      tail += term;
      if (j == 0) break;
      term *= static_cast<double>(j) / static_cast<double>(n - j + 1) / odds;
      if (term <= tail * 1e-17) break;
    }
  }
  // Near the mean the tail is more than a half: n = 2, p = 0.5 and k = 1 give 0.75, and twice that
  // is cut to 1.
  return std::min(1.0, 2.0 * tail);
}

std::vector<bool> HolmRejects(const std::vector<double>& p_values, double alpha) {
  const std::size_t m = p_values.size();
  std::vector<std::size_t> order(m);
  for (std::size_t i = 0; i < m; ++i) order[i] = i;
  // Indices are sorted rather than values, so that the answers can be given in the caller's order.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return p_values[a] < p_values[b]; });
  std::vector<bool> rejected(m, false);
  // The i-th smallest p-value (from 0) is held against alpha / (m - i); the
  // first that passes its bound stops the procedure.
  for (std::size_t i = 0; i < m; ++i) {
    // For 0.04, 0.01 and 0.03 at alpha 0.05, 0.01 is within 0.05 / 3 and rejected, but 0.03 is
    // above 0.05 / 2 and stops the procedure. 0.04 is then kept although it is below alpha, since
    // going on past a failed bound would give up the limit on the family's error rate.
    if (!(p_values[order[i]] <= alpha / static_cast<double>(m - i))) break;
    rejected[order[i]] = true;
  }
  return rejected;
}

// Compares the transmitted count at each angle with the model's transmittance, and corrects for
// testing many angles at once. Unexplained rays and non-zero returns fail the check by themselves,
// whatever the p-values are.
Check Statistics(const Scene& scene, const std::vector<AngleSummary>& summaries, double alpha) {
  Check check{{}, {}, Outcome::kPass, {}, {}, {}};
  std::vector<double> p_values, expected;
  std::uint64_t unexplained = 0, nonzero = 0, rays = 0;
  for (const AngleSummary& s : summaries) {
    const Expected e = ExpectedAt(scene, s.polar_deg);
    // A facet hit from behind is expected to transmit nothing, so one transmitted ray there gives
    // a p-value of 0.
    const double p = FacetFromBehind(e) ? 0.0 : e.facet.transmittance;
    expected.push_back(p);
    p_values.push_back(BinomialTwoSidedP(s.transmitted, s.rays, p));
    unexplained += s.unexplained;
    nonzero += s.nonzero_returns;
    rays += s.rays;
  }
  const std::vector<bool> rejected = HolmRejects(p_values, alpha);
  nlohmann::ordered_json angles = nlohmann::ordered_json::array();
  std::size_t rejections = 0;
  for (std::size_t i = 0; i < summaries.size(); ++i) {
    const AngleSummary& s = summaries[i];
    // All angles are listed, rejected or not. Judge finds these entries by the keys "angles" and
    // "rays" and adds up the rays, so a renamed key would change the number of calls in the PASS
    // line.
    angles.push_back({{"polar_deg", s.polar_deg},
                      {"rays", s.rays},
                      {"transmitted_rays", s.transmitted},
                      {"expected_fraction", expected[i]},
                      {"p_value", p_values[i]},
                      {"rejected", static_cast<bool>(rejected[i])}});
    if (!rejected[i]) continue;
    // Counts every rejection but describes only the first four, in the order of the summaries;
    // with 7 rejections the line after the loop speaks of 3 more angles.
    if (rejections++ < 4) {
      // Holm's bound for this p-value is at least alpha / m: a smaller one is
      // past any bound the procedure uses.
      char p_text[48];
      if (p_values[i] < 1e-300)
        std::snprintf(p_text, sizeof p_text, "p < 1e-300");
      else
        std::snprintf(p_text, sizeof p_text, "p = %.2g", p_values[i]);
      char text[240];
      std::snprintf(text, sizeof text, "at %s°: %s of %s rays transmitted (%.5f), the model gives %.5f (%s)",
                    Shortest(s.polar_deg).c_str(), Thousands(s.transmitted).c_str(), Thousands(s.rays).c_str(),
                    static_cast<double>(s.transmitted) / static_cast<double>(s.rays), expected[i], p_text);
      check.details.push_back(text);
    }
  }
  if (rejections > 4) check.details.push_back("and at " + std::to_string(rejections - 4) + " more angles");
  std::size_t unexplained_angles = 0;
  for (const AngleSummary& s : summaries) unexplained_angles += s.unexplained != 0;
  if (unexplained != 0)
    check.details.push_back(Thousands(unexplained) + " rays at " + std::to_string(unexplained_angles) + " of " +
                            std::to_string(summaries.size()) +
                            " angles left in directions the model does not give (a film axis other than its own, "
                            "or an exit away from the facet's)");
  if (nonzero != 0)
    check.details.push_back("UserScatterDefinition returned non-zero for " + Thousands(nonzero) + " rays");

  check.data["method"] =
      "exact two-sided binomial test of the facet's transmitted count at each angle, Holm's step-down";
  check.data["family_error_rate"] = alpha;
  check.data["angles"] = angles;
  check.data["rejected_angles"] = rejections;
  check.data["unexplained_rays"] = unexplained;
  check.data["nonzero_returns"] = nonzero;
  char rate[32];
  std::snprintf(rate, sizeof rate, "%g", alpha);
  // Drops the zero that pads the exponent to two digits. memmove is used because source and target
  // overlap, and the extra byte carries the end of the string along. An exponent such as e-10 does
  // not match and stays.
  if (char* e = std::strstr(rate, "e-0")) std::memmove(e + 2, e + 3, std::strlen(e + 3) + 1);  // 1e-06 -> 1e-6
  if (rejections == 0 && unexplained == 0 && nonzero == 0) {
    check.result = std::to_string(summaries.size()) + " angles, " + Thousands(rays) +
                   " rays: transmitted as the Fresnel transmittance says (Holm at " + rate +
                   "); no unexplained rays, no non-zero returns";
    return check;
  }
  check.outcome = Outcome::kFail;
  std::vector<std::string> what;
  if (rejections != 0)
    what.push_back("the transmitted fraction is off the Fresnel transmittance at " + std::to_string(rejections) +
                   " of " + std::to_string(summaries.size()) + " angles");
  if (unexplained != 0) what.push_back(Thousands(unexplained) + " unexplained rays");
  if (nonzero != 0) what.push_back(Thousands(nonzero) + " non-zero returns");
  for (std::size_t i = 0; i < what.size(); ++i) check.result += (i == 0 ? "" : "; ") + what[i];
  return check;
}

// Takes the digest from each line made of 64 lowercase hexadecimal digits, a space and at least
// one more character. Other lines are passed over without an error, so a text with no such line
// gives an empty list.
std::vector<std::string> ReleaseFileDigests(const std::string& text) {
  std::vector<std::string> digests;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // A last line without a newline ends with the text; `start` then lies past the end and the
    // loop stops.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    // The length is tested first, so that index 64 exists.
    if (line.size() < 66 || line[64] != ' ') continue;
    const std::string digest = line.substr(0, 64);
    if (digest.find_first_not_of("0123456789abcdef") == std::string::npos) digests.push_back(digest);
  }
  return digests;
}

Check File(const std::string& sha256, bool behaves_as_release) {
  Check check{{}, {}, Outcome::kInfo, {}, {}, {}};
  std::vector<std::string> installed;
  // The list beside the executable is optional. Without it only the compiled-in digest is
  // compared.
  if (std::FILE* f = platform::OpenFile(platform::ExecutableDirectory() / "release.sha256", "r")) {
    std::string text;
    char buffer[4096];
    // Nothing more is added once the text holds 65536 bytes, which bounds the memory a wrong file
    // could take.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0 && text.size() < 65536;)
      text.append(buffer, n);
    std::fclose(f);
    installed = ReleaseFileDigests(text);
  }
  const bool same =
      sha256 == data::kReleaseLibrarySha256 || std::find(installed.begin(), installed.end(), sha256) != installed.end();
  // Only the digest proves the file is the release's; a passing check is
  // evidence of its behaviour, never of its origin.
  check.result = same                 ? "the release's file"
                 : behaves_as_release ? "not the release's file: the check above is the evidence"
                                      : "not the release's file";
  check.result += " (SHA-256 " + sha256.substr(0, 12) + "...)";
  check.data["sha256"] = sha256;
  check.data["release_sha256"] = data::kReleaseLibrarySha256;
  check.data["release_files_sha256"] = installed;
  check.data["same_file"] = same;
  return check;
}

// ---- Verdict ---------------------------------------------------------------------------

Verdict Judge(const std::vector<Check>& checks, std::size_t records) {
  // Only failed checks count against the library; one with the outcome kInfo changes neither the
  // verdict nor the count of calls.
  Verdict v;
  std::string failed;
  for (const Check& c : checks)
    if (c.outcome == Outcome::kFail) failed += (failed.empty() ? "" : ", ") + c.title;
  const std::string release = std::string("qel-scatter ") + kToolVersion;
  v.pass = failed.empty();
  if (v.pass) {
    // Every call the judged checks made of the library.
    std::uint64_t calls = 0;
    for (const Check& c : checks) {
      if (c.outcome == Outcome::kInfo) continue;
      // SameBits scatters the set twice and Contract once, so 1000 records give 2000 and 1000
      // calls. The further calls those two make to explain a failure need no counting, as this
      // number appears only in a PASS.
      if (c.id == "bits") calls += 2 * records;
      if (c.id == "contract") calls += records;
      // `contains` is asked first because operator[] on a constant JSON object must not be given a
      // key that is absent.
      if (c.data.contains("calls")) calls += c.data["calls"].get<std::uint64_t>();
      if (c.data.contains("angles"))
        for (const auto& angle : c.data["angles"])
          if (angle.contains("rays")) calls += angle["rays"].get<std::uint64_t>();
    }
    v.line = "PASS: behaves as " + release + " on " + Thousands(calls) +
             " calls of every kind a host passes (bits, contract, label, statistics, what it leaves behind)";
    return v;
  }
  v.line = "FAIL: does not behave as " + release + " (" + failed + ")";
  // Where the release's library comes from, on this platform.
#ifdef _WIN32
  const std::string source = "the qel_scatter.dll of the " + release + " zip";
#else
  const std::string source = std::string(platform::DefaultLibraryName()) + " of " + release;
#endif
  // Set only on a failure; after a pass it stays empty, which Json writes as null.
  v.advice = "do not use it; install " + source +
             " and check again. If that fails too, keep the summary.json and report.html that this check wrote, and "
             "report them.";
  return v;
}

Verdict EndedByLibrary(const std::vector<Check>& checks, const Check& broken) {
  // Judge is used for its advice, which it gives when one of the checks has failed. Its line is
  // replaced below, so the record count of 0 does not show.
  Verdict v = Judge(checks, 0);
  std::string what = broken.result;
  const std::string library = "the scatter library ";
  // Drops the opening words that the new line supplies itself: "the scatter library stopped"
  // becomes "the library stopped".
  if (what.rfind(library, 0) == 0) what.erase(0, library.size());
  v.pass = false;
  v.line = "FAIL: the library " + what + " during the check (" + broken.title + "); do not use it in your ray tracer";
  return v;
}

std::string ConsoleText(const Check& check) {
  const char* word = check.outcome == Outcome::kPass ? "ok" : check.outcome == Outcome::kFail ? "FAIL" : "info";
  char head[16];
  // Two spaces, the word padded to five and a space make eight characters for all three words, so
  // the titles line up.
  std::snprintf(head, sizeof head, "  %-5s ", word);
  std::string text = head + check.title + ": " + check.result + "\n";
  for (const std::string& d : check.details) text += "          " + d + "\n";
  return text;
}

nlohmann::ordered_json Json(const std::vector<Check>& checks, const Verdict& verdict) {
  nlohmann::ordered_json json;
  json["verdict"] = verdict.pass ? "PASS" : "FAIL";
  json["line"] = verdict.line;
  // Every key in every check, null where it does not apply.
  json["advice"] = verdict.advice.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(verdict.advice);
  json["release"] = std::string("qel-scatter ") + kToolVersion;
  // A check that the library ended: which check was running then.
  const bool ended = !checks.empty() && checks.back().data.contains("ended_by_library");
  json["ended_by_library"] = ended;
  json["ended_during"] = ended ? nlohmann::ordered_json(checks.back().id) : nlohmann::ordered_json();
  json["checks"] = nlohmann::ordered_json::array();
  // The checks keep the order they are given in. Seconds are rounded to the millisecond: 1.23456
  // becomes 1.235.
  for (const Check& c : checks)
    json["checks"].push_back({{"id", c.id},
                              {"title", c.title},
                              {"outcome", c.outcome == Outcome::kPass   ? "pass"
                                          : c.outcome == Outcome::kFail ? "fail"
                                                                        : "info"},
                              {"seconds", std::round(c.seconds * 1000) / 1000},
                              {"result", c.result},
                              {"details", c.details},
                              {"data", c.data}});
  return json;
}

}  // namespace qel::trace::check
