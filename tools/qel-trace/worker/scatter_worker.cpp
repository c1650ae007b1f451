// The parent's side of the worker (scatter_worker.h): requests, waiting with
// the call timeout and the stop flag in view, and the words for whatever
// ended the worker.
#include "worker/scatter_worker.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "base/numbers.h"
#include "worker/worker_link.h"
#include "worker/worker_protocol.h"

namespace qel::trace {

namespace {

using namespace worker;
using Clock = std::chrono::steady_clock;

// How often a waiting lane looks at the stop flag and the call in flight: a
// stop is answered within this, and a hang is seen to within it.
constexpr int kPollMilliseconds = 20;

// Nine significant digits are enough to read but can round, which is why SlotLine puts the exact
// form beside it.
std::string Approximate(double x) {
  char text[64];
  std::snprintf(text, sizeof text, "%.9g", x);
  return text;
}

// C's hexadecimal form loses no bit of the double, so a record copied from the report can be
// passed to the library again exactly as it was.
std::string Exact(double x) {
  char text[64];
  std::snprintf(text, sizeof text, "%a", x);
  return text;
}

// With glibc, value 0.5 in slot 7 reads "slot 7 name = 0.5 (0x1p-1)".
std::string SlotLine(const char* name, int slot, double value) {
  return "  slot " + std::to_string(slot) + " " + name + " = " + Approximate(value) + " (" + Exact(value) + ")";
}

// The input slots of a record as the report lists them.
void PutRecord(std::vector<std::string>& lines, const double* m, double mode, double seed) {
  lines.push_back(SlotLine("ray direction x", QelRayDir, m[QelRayDir]));
  lines.push_back(SlotLine("ray direction y", QelRayDir + 1, m[QelRayDir + 1]));
  lines.push_back(SlotLine("ray direction z", QelRayDir + 2, m[QelRayDir + 2]));
  lines.push_back(SlotLine("surface normal x", QelSurfNormal, m[QelSurfNormal]));
  lines.push_back(SlotLine("surface normal y", QelSurfNormal + 1, m[QelSurfNormal + 1]));
  lines.push_back(SlotLine("surface normal z", QelSurfNormal + 2, m[QelSurfNormal + 2]));
  lines.push_back(SlotLine("index entered", QelIndexTransmitted, m[QelIndexTransmitted]));
  lines.push_back(SlotLine("index arrived from", QelIndexIncident, m[QelIndexIncident]));
  // Mode and seed come as arguments because the two callers keep them in different places: a trace
  // request holds the mode beside its model and the seed is worked out per ray, while a batch
  // record carries both in its own slots.
  lines.push_back(SlotLine("mode", QelTransmitFlag, mode));
  lines.push_back(SlotLine("seed", QelRandomSeed, seed));
  lines.push_back(SlotLine("orientation (deg)", QelOrientationDeg, m[QelOrientationDeg]));
}

std::string Seconds(double s) { return Shortest(s) + " s"; }

}  // namespace

// A thread count of 0 means it is not known, and the part ", now N" is left out: 8 gives
// "(--threads, now 8)", 0 gives "(--threads)".
std::string ToolFailureMessage(const std::string& what, unsigned threads) {
  return "cannot run the library on this machine: " + what +
         "; this is qel-trace's limit, not the library's fault: " + "try fewer threads (--threads" +
         (threads != 0 ? ", now " + std::to_string(threads) : std::string()) +
         "), more memory (ulimit -v) or more processes and threads (ulimit -u)";
}

// The newline in front sets the message off from whatever stderr already shows. The detail lines
// bring their own indentation and are printed as they stand.
void PrintLibraryFailure(const LibraryFailure& failure) {
  std::fprintf(stderr, "\nqel-trace: %s\n", failure.what.c_str());
  for (const std::string& line : failure.details) std::fprintf(stderr, "%s\n", line.c_str());
}

// Gives one line at most, however many slots were written. A call that changed slots 11 and 20
// counts once in each slot but once in writes.calls, so the slot counts may add up to more than
// the calls.
std::vector<std::string> ContractWarnings(const ContractWrites& writes) {
  if (writes.calls == 0) return {};
  std::string slots;
  int n = 0;
  for (int slot = 0; slot < QelRecordSlots; ++slot) {
    if (writes.calls_by_slot[slot] == 0) continue;
    // n counts the slots listed so far: it decides on the comma here and on "slot" or "slots"
    // below.
    slots += (n++ == 0 ? "" : ", ") + std::to_string(slot);
  }
  std::string text = std::string("the scatter library wrote ") + (n == 1 ? "slot " : "slots ") + slots +
                     ", which the record's contract leaves alone, in " + std::to_string(writes.calls) + " of " +
                     Count(writes.calls_checked, "call", "calls");
  // Writes seen only in CallRecords leave `first` unset, since a batch has no angle or ray; the
  // sentence then ends after the call counts.
  if (writes.first)
    text += " (the first at " + Shortest(writes.first->first) + "°, ray " + std::to_string(writes.first->second) + ")";
  return {text};
}

// The initialisers run before the body raises settings_.lanes to 1, so each vector applies the
// same minimum itself. All per-lane vectors and the link must agree on the number of lanes, and 0
// lanes count as 1.
ScatterWorker::ScatterWorker(Settings settings)
    : settings_(std::move(settings)),
      sent_(std::max(1u, settings_.lanes), 0),
      collected_(std::max(1u, settings_.lanes), 0),
      chunks_(std::max(1u, settings_.lanes)) {
  settings_.lanes = std::max(1u, settings_.lanes);
  link_ = Link::Start(settings_.lanes, settings_.library);
}

ScatterWorker::~ScatterWorker() { End(); }

// Can be called more than once: the link is gone after the first call, and the destructor's call
// then returns at once. The other methods use link_ without a test, so none but BlameSignal may
// follow it.
void ScatterWorker::End() {
  if (!link_) return;
  Header& h = HeaderOf(link_->base());
  // Busy: a lane has a request that it has not answered (the run stopped,
  // or a call hangs).
  bool busy = false;
  for (unsigned lane = 0; lane < settings_.lanes; ++lane)
    busy = busy || ChannelOf(link_->base(), lane).reply.load() != sent_[lane];
  // Asking the worker to quit makes sense only when it is past its set-up and no lane is in a
  // call; otherwise nobody may be there to hear it. An idle worker that still does not end in the
  // time given to Reap is killed as well.
  if (!busy && h.phase.load() == kReady) {
    link_->SignalQuit();
    if (!link_->Reap(1000)) link_->Kill();
  } else {
    link_->Kill();
  }
  link_.reset();  // reaps it
}

// The first failure is the one reported; later ones, often just its consequences on other lanes,
// are dropped but still return kFailed. The flag is set after failure_, with release order, so a
// lane that sees it also sees a finished failure_. The mutex is not recursive: callers must not
// hold it.
ScatterWorker::Status ScatterWorker::Fail(LibraryFailure failure) {
  std::lock_guard lock(mutex_);
  if (!failure_) failure_ = std::move(failure);
  failed_.store(true, std::memory_order_release);
  return Status::kFailed;
}

// Looks at the worker's phase in turns of at most about kPollMilliseconds until it is ready, has
// failed, has ended, or one of the time limits is over. No request may be sent before this has
// returned kOk.
ScatterWorker::Status ScatterWorker::Load() {
  Header& h = HeaderOf(link_->base());
  // The call timeout counts from the moment the library's loading begins:
  // the worker's own start-up (its process and threads) is the tool's, and
  // has a bound of its own.
  constexpr double kStartupSeconds = 60;
  auto started = Clock::now();
  bool loading = false;
  for (;;) {
    // The phase comes before the check for the process's end, so a worker that wrote down why it
    // failed and then exited is reported in its own words.
    const std::uint32_t phase = h.phase.load();
    if (phase == kReady) return Status::kOk;
    if (phase == kLoadFailed) {
      load_error_ = h.load_error;
      return Status::kRefused;
    }
    if (phase == kSetupFailed) {
      tool_error_ = std::string("the worker process ") + h.load_error;
      return Status::kToolFailed;
    }
    if (!loading && phase == kLoading) {
      loading = true;
      // The clock starts again just once, when loading is first seen. If the worker took 5 s to
      // start its threads, those 5 s are not charged to the library.
      started = Clock::now();
    }
    if (link_->Ended().ended) {
      // The worker may have recorded its failure and ended after the phase was read above. Another
      // turn of the loop lets the checks at the top report it.
      if (h.phase.load() >= kLoadFailed) continue;
      if (h.phase.load() < kLoading) {
        tool_error_ = "the worker process ended before it could load the library";
        return Status::kToolFailed;
      }
      // Lane -1, because loading belongs to no lane.
      return Fail(Describe(-1, false));
    }
    if (h.refused.load(std::memory_order_acquire) != kNotRefused) return RefusedElsewhere(-1);
    if (settings_.stop && settings_.stop()) return Status::kStopped;
    if (!loading && std::chrono::duration<double>(Clock::now() - started).count() > kStartupSeconds) {
      tool_error_ = "the worker process has not started its " + std::to_string(settings_.lanes) + " threads after " +
                    Seconds(kStartupSeconds);
      return Status::kToolFailed;
    }
    // Once the library is loaded, the worker's look at the process (a
    // thread's worth of work for each of its lanes) is the tool's again.
    if (loading && h.library_loaded.load() != 0) {
      // The clock is not started again here: it still runs from the start of loading. A load that
      // took 8 s leaves 52 s for the rest of the set-up.
      if (std::chrono::duration<double>(Clock::now() - started).count() > kStartupSeconds) {
        tool_error_ = "the worker process has not finished setting up after loading the library, after " +
                      Seconds(kStartupSeconds);
        return Status::kToolFailed;
      }
    } else if (loading && std::chrono::duration<double>(Clock::now() - started).count() > settings_.call_timeout_s) {
      // Describe comes before Kill, because it looks at the live process; after the kill it would
      // see the end that the parent itself caused.
      LibraryFailure f = Describe(-1, true);
      link_->Kill();
      return Fail(std::move(f));
    }
    link_->WaitStarted(kPollMilliseconds);
  }
}

// A refused call ends the process that made it.  When that is one the
// library started, not the worker, the worker is ended here, and the call
// named all the same.
ScatterWorker::Status ScatterWorker::RefusedElsewhere(int lane) {
  // When another lane has already reported the failure, there is nothing to describe again and its
  // words stand.
  if (failed_.load(std::memory_order_acquire)) return Status::kFailed;
  link_->Reap(100);  // the worker's own end, when it made the call, tells the most
  // Described before the kill, so that the parent's own signal is not taken for the way the worker
  // ended.
  LibraryFailure f = Describe(lane, false);
  link_->Kill();
  return Fail(std::move(f));
}

// Waits for the lane's answer to request `number`.  A call that runs longer
// than the timeout (the same call in flight all along) is a hang.
ScatterWorker::Status ScatterWorker::Await(unsigned lane, std::uint32_t number) {
  Channel& c = ChannelOf(link_->base(), lane);
  // Whether request `number` is answered; the numbers wrap around at 2^32.
  auto answered = [&] { return static_cast<std::int32_t>(c.reply.load(std::memory_order_acquire) - number) >= 0; };
  // These three hold the call last seen in flight and when it was first seen. They are local, so
  // each wait starts its own timing.
  std::uint32_t request = 0;
  std::uint64_t call = kIdle;
  auto since = Clock::now();
  for (;;) {
    // Kept for WaitReply at the bottom: as it is read before the checks, an answer that arrives
    // during them differs from this value.
    const std::uint32_t reply = c.reply.load(std::memory_order_acquire);
    // A later answer counts too: with two chunks out, reply 8 also answers request 7, while reply
    // 6 gives 6 - 7 = -1 and the wait goes on.
    if (answered()) return Status::kOk;
    if (link_->Ended().ended) {
      // The worker may have answered between the first look and its end. That chunk is complete
      // and is still handed back; the failure shows at the next request.
      if (answered()) return Status::kOk;
      if (failed_.load(std::memory_order_acquire)) return Status::kFailed;
      return Fail(Describe(static_cast<int>(lane), false));
    }
    if (failed_.load(std::memory_order_acquire))
      return Status::kFailed;  // another lane's failure ends the worker anyway
    if (HeaderOf(link_->base()).refused.load(std::memory_order_acquire) != kNotRefused) return RefusedElsewhere(lane);
    // Asked after the checks for an answer and for a failure, so a finished chunk or a known cause
    // is not lost to a stop that comes at the same moment.
    if (settings_.stop && settings_.stop()) return Status::kStopped;
    // Relaxed loads will do: the two values are just compared with the last ones seen, and no
    // other data is read on the strength of them.
    const std::uint32_t now_request = c.in_flight_request.load(std::memory_order_relaxed);
    const std::uint64_t now_call = c.in_flight.load(std::memory_order_relaxed);
    const auto now = Clock::now();
    // Any progress starts the clock again. With a timeout of 10 s, a chunk of 1000 calls of 1 s
    // each goes through, while one call that stays in flight for more than 10 s is a hang. A lane
    // that never takes up its request keeps the pair unchanged and meets the same limit.
    if (now_request != request || now_call != call) {
      request = now_request;
      call = now_call;
      since = now;
    } else if (std::chrono::duration<double>(now - since).count() > settings_.call_timeout_s) {
      LibraryFailure f = Describe(static_cast<int>(lane), true);
      link_->Kill();
      return Fail(std::move(f));
    }
    link_->WaitReply(lane, reply, kPollMilliseconds);
  }
}
// Just the low byte of the number reaches the library: -1 is passed as 255, and Describe reads it
// back as a signed char, so a message says -1 again. On a status other than kOk the label holds
// that byte and zeros, and *returned is not set.
ScatterWorker::Status ScatterWorker::ParamNames(int number, char (&label)[QelParamNameBytes], int* returned) {
  unsigned char buffer[QelParamNameBytes] = {};
  buffer[0] = static_cast<unsigned char>(number);
  const Status status = ParamNames(buffer, sizeof buffer, returned);
  std::memcpy(label, buffer, sizeof label);
  return status;
}

ScatterWorker::Status ScatterWorker::ParamNames(unsigned char* buffer, std::size_t bytes, int* returned) {
  if (bytes == 0 || bytes > kMaxLabelBytes) throw std::invalid_argument("label buffer of unsupported size");
  // Lane 0 has to be idle: setting collected_[0] to this request's number below would otherwise
  // skip a chunk that nobody has collected.
  if (sent_[0] != collected_[0]) throw std::logic_error("ParamNames on a lane with a chunk outstanding");
  const std::uint32_t number = sent_[0] + 1;
  Request& q = ChannelOf(link_->base(), 0).slot(number);
  q.kind = kLabel;
  q.count = 1;
  q.label_bytes = static_cast<std::uint32_t>(bytes);
  std::memcpy(q.label, buffer, bytes);
  // A label has no angle or rays, so an empty chunk replaces whatever an earlier request left in
  // this slot's entry.
  Post(0, number, ChunkRequest{});
  const Status status = Await(0, number);
  // Marked as collected even when the wait failed, so the lane's two counters stay equal. End is
  // not misled by this, as it compares the worker's reply with sent_.
  collected_[0] = number;
  if (status != Status::kOk) return status;
  // A write before the buffer does not meet the no-access page behind it, so it comes to light
  // here, after the call has returned.
  if (q.wrote_before != 0)
    return Fail({"the scatter library wrote outside the " + std::to_string(bytes) +
                     "-byte label buffer in UserParamNames (" + std::to_string(q.wrote_before_offset) +
                     " bytes before it)",
                 {"  library: " + settings_.library}});
  // The caller's buffer and *returned change on success alone; every earlier return leaves both as
  // they were.
  std::memcpy(buffer, q.label, bytes);
  *returned = q.label_status;
  return Status::kOk;
}
bool ScatterWorker::BlameSignal(int signal, long long sender) {
  // Needs the link to tell whose process the sender is, so it must be asked before End. A failure
  // already recorded is kept, and the answer is then false.
  if (!link_ || sender <= 0 || failure_ || !link_->OwnsProcess(sender)) return false;
  const std::string name = signal == 15 ? "SIGTERM" : signal == 2 ? "SIGINT" : "signal " + std::to_string(signal);
  Fail({"the scatter library sent " + name + " to qel-trace (from process " + std::to_string(sender) +
            ": the worker that loads it, or a process it started)",
        {"  library: " + settings_.library}});
  return true;
}

// Gathers the changes in a fixed order: those from loading, those since then, processes still
// running, then the output on stdout and stderr. On a status other than kOk the list holds the
// loading part alone.
ScatterWorker::Status ScatterWorker::LeftBehind(std::vector<std::string>& changes) {
  changes.clear();
  const Header& h = HeaderOf(link_->base());
  // Splits a text into lines and drops the empty ones: "a\n\nb" adds "a" and "b". A last line
  // without a newline is taken too.
  auto lines = [&](const char* text) {
    std::string all = text;
    for (std::size_t at = 0, end; at < all.size(); at = end + 1) {
      end = all.find('\n', at);
      if (end == std::string::npos) end = all.size();
      if (end > at) changes.push_back(all.substr(at, end - at));
    }
  };
  lines(h.after_load);
  // Same rule as in ParamNames: the request takes the next number on lane 0, so that lane must
  // have nothing outstanding.
  if (sent_[0] != collected_[0]) throw std::logic_error("LeftBehind on a lane with a chunk outstanding");
  const std::uint32_t number = sent_[0] + 1;
  Request& q = ChannelOf(link_->base(), 0).slot(number);
  q.kind = kState;
  q.count = 0;
  Post(0, number, ChunkRequest{});
  const Status status = Await(0, number);
  collected_[0] = number;
  if (status != Status::kOk) return status;
  lines(h.left_behind);
  // Processes the library's children left to this one (the worker's own
  // children are in its state above).
  for (const long long pid : link_->Descendants())
    if (std::none_of(changes.begin(), changes.end(), [&](const std::string& c) {
          return c.find("(process " + std::to_string(pid)) != std::string::npos;
        }))
      changes.push_back("the library started a process that is still running (process " + std::to_string(pid) + ")");
  for (const int which : {1, 2}) {
    std::uint64_t total = 0;
    // `total` is the whole amount written, while the text is an excerpt asked for with a limit of
    // 160.
    const std::string text = link_->Captured(which, 160, total);
    if (total == 0) continue;
    std::string shown;
    // The output is quoted inside a one-line sentence, so newlines are spelled out and other
    // control characters and quotes become '?'. Without the cast, bytes from 0x80 up would be
    // negative where char is signed, and UTF-8 text would turn into question marks.
    for (const char ch : text) {
      if (ch == '\n')
        shown += "\\n";
      else if (static_cast<unsigned char>(ch) < 0x20 || ch == '"')
        shown += '?';
      else
        shown += ch;
    }
    // Dots mark a cut excerpt: 200 bytes written with 160 shown end in "...", 12 bytes of which 12
    // are shown do not.
    changes.push_back(std::string("wrote ") + Count(total, "byte", "bytes") + " to " +
                      (which == 1 ? "stdout" : "stderr") + ": \"" + shown + (total > text.size() ? "...\"" : "\""));
  }
  return Status::kOk;
}

// Adds one answered request to the run's totals. Lanes finish at the same time, so it takes the
// mutex, and the caller must not hold it.
void ScatterWorker::CountWrites(const Request& q, const ChunkRequest* chunk) {
  std::lock_guard lock(mutex_);
  // Counted before the early return: clean requests belong in the "of N calls" of the warning too.
  writes_.calls_checked += q.count;
  if (q.written_calls == 0) return;
  writes_.calls += q.written_calls;
  for (int slot = 0; slot < QelRecordSlots; ++slot) writes_.calls_by_slot[slot] += q.written[slot];
  // The earliest write is the smallest pair of angle and ray, not the first to arrive, so the
  // report does not depend on which lane was quicker: (10, 4099) gives way to (10, 20) but not to
  // (20, 0). first_written counts within the request: index 3 of a chunk that begins at ray 4096
  // is ray 4099.
  if (chunk != nullptr &&
      (!writes_.first || std::make_pair(chunk->polar_deg, chunk->first + q.first_written) < *writes_.first))
    writes_.first = std::make_pair(chunk->polar_deg, chunk->first + q.first_written);
}
// Clears the number of checked calls as well, so a later "N of M calls" covers just what ran after
// this.
void ScatterWorker::ClearContractWrites() {
  std::lock_guard lock(mutex_);
  writes_ = {};
}

// Returns a copy made under the mutex, so the caller's totals hold still while lanes go on
// counting.
ContractWrites ScatterWorker::contract_writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

// Cuts the batch into requests that fit one slot and waits for each before it sends the next. When
// one fails, the records and statuses of the earlier requests are already written back, and those
// from the failing one on are untouched.
ScatterWorker::Status ScatterWorker::CallRecords(unsigned lane, double* records, std::size_t count, std::size_t stride,
                                                 int* statuses, bool builtin,
                                                 std::pair<std::uint64_t, std::uint64_t>* stack) {
  // Set at the start, so a batch of no records leaves {0, 0}, not the caller's old values.
  if (stack != nullptr) *stack = {0, 0};
  if (stride < QelRecordSlots || stride > kMaxStride) throw std::invalid_argument("record stride out of range");
  if (lane >= settings_.lanes) throw std::invalid_argument("no such lane");
  if (sent_[lane] != collected_[lane]) throw std::logic_error("CallRecords on a lane with a chunk outstanding");
  Channel& c = ChannelOf(link_->base(), lane);
  // Rounded down to whole records. Were kBatchDoubles 5200, a stride of 52 would give 100 records
  // per request, and 250 records would go as 100, 100 and 50.
  const std::size_t per_request = kBatchDoubles / stride;
  for (std::size_t done = 0; done < count;) {
    const std::size_t n = std::min(count - done, per_request);
    const std::uint32_t number = sent_[lane] + 1;
    Request& q = c.slot(number);
    std::memcpy(q.payload.records, records + done * stride, n * stride * sizeof(double));
    q.kind = kBatch;
    q.builtin = builtin ? 1 : 0;
    q.measure_stack = stack != nullptr ? 1 : 0;
    q.stride = static_cast<std::uint32_t>(stride);
    q.count = static_cast<std::uint32_t>(n);
    ChunkRequest batch;
    // Lets a failure name the record by its place in the caller's whole batch: with 200 done,
    // index 7 of this request is record 207.
    batch.first = done;
    Post(lane, number, batch);
    const Status status = Await(lane, number);
    collected_[lane] = number;
    if (status != Status::kOk) return status;
    // No chunk is passed, as a batch has no angle or ray that could be named as the first. It
    // comes before the check below, so the calls of a request that broke the run are counted too.
    CountWrites(q, nullptr);
    if (q.wrote_before != 0)
      return Fail({"the scatter library wrote outside its record in UserScatterDefinition (" +
                       std::to_string(q.wrote_before_offset) + " bytes before slot 0)",
                   {"  library: " + settings_.library}});
    std::memcpy(records + done * stride, q.payload.records, n * stride * sizeof(double));
    std::memcpy(statuses + done, q.statuses, n * sizeof(int));
    // The depth used is the largest over all requests; how deep the measurement could look is
    // taken from the last one.
    if (stack != nullptr) *stack = {std::max(stack->first, q.stack_bytes), q.stack_painted};
    done += n;
  }
  return Status::kOk;
}

// Hands request `number` (its slot filled) to the lane's worker thread.
void ScatterWorker::Post(unsigned lane, std::uint32_t number, const ChunkRequest& chunk) {
  {
    std::lock_guard lock(mutex_);  // Describe reads it from any lane
    // Two requests in a row differ in parity, so a lane's two outstanding chunks never share an
    // entry. Finish and Describe find the chunk again by the same remainder.
    chunks_[lane][number % 2] = chunk;
    chunks_[lane][number % 2].model = nullptr;  // the slot keeps the model
  }
  sent_[lane] = number;
  // This store hands the slot over: everything in the request must be written before it, and the
  // slot left alone afterwards until the answer. The signal comes after it, so a thread that wakes
  // finds the new number.
  ChannelOf(link_->base(), lane).request.store(number, std::memory_order_release);
  link_->SignalRequest(lane);
}
void ScatterWorker::Begin(unsigned lane, const ChunkRequest& chunk) {
  // With two chunks out, the next number would fall on a slot not yet collected: after 4 and 5,
  // number 6 shares its slot with 4. The difference is unsigned and survives the wrap: sent 0 and
  // collected 4294967295 give 1.
  if (sent_[lane] - collected_[lane] >= 2) throw std::logic_error("a third chunk begun on one lane");
  const std::uint32_t number = sent_[lane] + 1;
  Request& q = ChannelOf(link_->base(), lane).slot(number);
  // Copies the full size of q.model, so chunk.model must point to at least that many doubles.
  // After this the worker no longer needs the caller's array.
  std::memcpy(q.model, chunk.model, sizeof q.model);
  q.kind = kTrace;
  q.count = static_cast<std::uint32_t>(chunk.count);
  q.mode = chunk.mode;
  q.seeds = static_cast<std::uint32_t>(chunk.seeds);
  q.base_seed = chunk.base_seed;
  q.first = chunk.first;
  // Returns without waiting; the answer is collected by Finish on the same lane.
  Post(lane, number, chunk);
}

// Collects a lane's chunks in the order they were begun. Null covers a stop as well as a failure,
// and just the latter sets failure().
const CallResult* ScatterWorker::Finish(unsigned lane) {
  if (sent_[lane] == collected_[lane]) throw std::logic_error("no chunk begun on this lane");
  // The oldest chunk comes first: with 6 sent and 4 collected, this waits for 5. The counter moves
  // on before the wait, so a chunk that failed cannot be asked for twice.
  const std::uint32_t number = ++collected_[lane];
  if (Await(lane, number) != Status::kOk) return nullptr;
  const Request& q = ChannelOf(link_->base(), lane).slot(number);
  ChunkRequest chunk;
  {
    std::lock_guard lock(mutex_);
    // Copied out so that the mutex is free again before CountWrites and Fail, which lock it
    // themselves.
    chunk = chunks_[lane][number % 2];
  }
  CountWrites(q, &chunk);
  if (q.wrote_before != 0) {
    // The last ray is included: a chunk of 4096 rays from 4096 on reads "rays 4096 to 8191".
    Fail({"the scatter library wrote outside its record in UserScatterDefinition (" +
              std::to_string(q.wrote_before_offset) + " bytes before slot 0)",
          {"  library: " + settings_.library, "  incidence angle: " + Shortest(chunk.polar_deg) + " degrees",
           "  during rays " + std::to_string(chunk.first) + " to " + std::to_string(chunk.first + chunk.count - 1) +
               " of that angle"}});
    return nullptr;
  }
  // Points into the shared slot, not to a copy. The request two numbers later reuses that slot, so
  // the results must be read before it is begun, and before End.
  return q.payload.results;
}
namespace {

// What a fault in the worker was, in words: where it reached outside what the
// library was given, or the crash's signal; `where` says in which call.
std::string FaultWhat(const Header& h, const Request& q, const std::string& where) {
  // Goes by the place of the fault first and by the signal last: an overrun raises a signal too,
  // and would otherwise be reported as a plain crash.
  const int fault_signal = h.fault_signal.load();
  const auto place = static_cast<FaultPlace>(h.fault_place);
  const std::int64_t stride = q.kind == kBatch ? std::int64_t{q.stride} : std::int64_t{QelRecordSlots};
  // A guard page is reached by a write, or (when the platform says so) by
  // a read; either is outside what the library was given.
  const char* verb = h.fault_access == kRead ? "read" : h.fault_access == kExecute ? "jumped" : "wrote";
  using Link = ScatterWorker::Link;
  if (place == kPastRecord) {
    // The offset is in bytes from the record's end. With 52 slots, offset 0 is slot 52, the first
    // one past the end, and offset 8 is slot 53.
    const std::int64_t slot = stride + h.fault_offset / static_cast<std::int64_t>(sizeof(double));
    return std::string("the scatter library ") + verb + " past the end of its record" + where + " (slot " +
           std::to_string(slot) + (stride == QelRecordSlots ? "; a record has " : "; the record it was given has ") +
           std::to_string(stride) + " slots)";
  }
  // Same counting in bytes: offset 0 behind a 19-byte buffer is byte 19, the first that is not the
  // library's.
  if (place == kPastLabel)
    return std::string("the scatter library ") + verb + " past the end of the " + std::to_string(q.label_bytes) +
           "-byte label buffer" + where + " (an access at byte " + std::to_string(q.label_bytes + h.fault_offset) + ")";
  if (place == kBeforeRecord)
    return std::string("the scatter library ") + verb + " before the start of its record" + where;
  if (place == kStackEnd)
    return "the scatter library crashed" + where + " (stack overflow, " + Link::FaultName(fault_signal) + ")";
  if (fault_signal == kAbortFault)
    return "the scatter library aborted" + where + " (" + Link::FaultName(fault_signal) + ")";
  return "the scatter library crashed" + where + " (" + Link::FaultName(fault_signal) + ")";
}

// The address a memory fault was at (0x0 and its neighbours are a null
// pointer, anything else a pointer gone wrong) and the instruction, as the
// line "  fault: a write to address 0x10, at ...".
std::string FaultLine(const Header& h) {
  std::string line = "  fault:";
  if (h.fault_memory != 0) {
    char address[64];
    std::snprintf(address, sizeof address, "0x%llx", static_cast<unsigned long long>(h.fault_address));
    line += std::string(h.fault_access == kWrite  ? " a write to address "
                        : h.fault_access == kRead ? " a read of address "
                                                  : " an access to address ") +
            address;
  }
  // The comma is needed just when an address stands before it; without one the line reads "fault:
  // at ...". Describe asks for this line when at least one of the two parts is known.
  if (h.fault_where[0] != '\0') line += std::string(h.fault_memory != 0 ? ", " : " ") + "at " + h.fault_where;
  return line;
}

// What a refused call would have done, in words: "tried to delete a file
// (unlink "/data/run/summary.json")"; on Windows with the function the
// library called ("DeleteFileW").  `in_worker`: made in the process that
// loads the library (a host's own), not in one the library started.
std::string RefusedWhat(const Header& h, bool in_worker) {
  const std::string path = h.refused_path[0] != '\0' ? " \"" + std::string(h.refused_path) + "\"" : "";
  // The name may fill its array with no terminator, so the search for '\0' stops at the array's
  // end and the whole array is then the name.
  const std::string named(h.refused_call, std::find(std::begin(h.refused_call), std::end(h.refused_call), '\0'));
  // Prefers the name the worker recorded; the system call's name passed in is used when there is
  // none.
  auto call = [&](const char* system_call) { return (named.empty() ? system_call : named) + path; };
  switch (static_cast<Refused>(h.refused.load())) {
    case kRefusedExec:
      return in_worker ? "tried to replace the host process by another program (" + call("execve") + ")"
                       : "tried to run another program (" + call("execve") + ")";
    case kRefusedDelete:
      return "tried to delete a file (" + call("unlink") + ")";
    case kRefusedRemoveFolder:
      return "tried to remove a folder (" + call("rmdir") + ")";
    case kRefusedRename:
      return "tried to rename a file (" + call("rename") + ")";
    default:
      return "made a system call through another system-call interface (number " + std::to_string(h.refused_number) +
             ")";
  }
}

}  // namespace

// What ended the worker (or, with `hung`, what it is stuck in), in words.
LibraryFailure ScatterWorker::Describe(int lane_hint, bool hung) {
  // Must run before the parent kills the worker, and without the mutex held, as it locks it to
  // read chunks_.
  void* base = link_->base();
  const Header& h = HeaderOf(base);
  const Link::End end = link_->Ended();
  LibraryFailure f;

  // The lane to name: the one that faulted or threw, else the hint, else
  // any lane with a call in flight.
  int lane = -1;
  const int fault_signal = h.fault_signal.load();
  // Both lanes use -2 or less for "did not happen", -1 for "happened, but on no known lane", and 0
  // up for the lane itself; `stopped` follows the same scheme.
  const int threw_lane = h.threw_lane.load();
  const int exit_lane = h.exit_lane.load();
  // A worker stopped (SIGSTOP) by one of its lane threads: that thread's call.
  int stopped = -2;
  if (hung) {
    std::vector<std::int64_t> threads;
    // Pushed in lane order, so an index into this list is a lane number.
    for (unsigned l = 0; l < settings_.lanes; ++l) threads.push_back(ChannelOf(base, l).thread_id.load());
    stopped = link_->StoppedBy(threads);
  }
  const auto refused = static_cast<Refused>(h.refused.load(std::memory_order_acquire));
  const bool refused_here = refused != kNotRefused && h.refused_pid == h.worker_pid;
  if (refused != kNotRefused) hung = false;  // the process ended on it, or is ended for it
  if (refused != kNotRefused && h.refused_lane >= 0)
    lane = h.refused_lane;
  else if (stopped >= 0)
    lane = stopped;
  else if (!hung && fault_signal != 0)
    lane = h.fault_lane;
  else if (!hung && threw_lane >= -1)
    lane = threw_lane;
  else if (!hung && exit_lane >= -1)
    lane = exit_lane;
  else
    lane = lane_hint;
  int in_flight_lanes = 0;
  for (unsigned l = 0; l < settings_.lanes; ++l) {
    if (ChannelOf(base, l).in_flight.load() == kIdle) continue;
    ++in_flight_lanes;
    // The hint may name an idle lane or none, as when the process exits. With no sign that points
    // to a lane, the first one with a call in flight is taken; it is not idle, so later turns
    // leave it in place.
    if (lane < 0 || ChannelOf(base, static_cast<unsigned>(lane)).in_flight.load() == kIdle)
      if (fault_signal == 0 && threw_lane < -1 && exit_lane < -1 && stopped < 0 && refused == kNotRefused)
        lane = static_cast<int>(l);
  }
  const bool loading = h.phase.load() < kReady;
  const bool calling = lane >= 0 && ChannelOf(base, static_cast<unsigned>(lane)).in_flight.load() != kIdle;
  // The lane's request in the works (or the last it answered).
  const std::uint32_t number = lane >= 0 ? ChannelOf(base, static_cast<unsigned>(lane)).in_flight_request.load() : 0;
  // With no lane to name, an empty request is read instead, so the uses of q below need no test of
  // their own.
  static const Request kNone;
  const Request& q = lane >= 0 ? ChannelOf(base, static_cast<unsigned>(lane)).slot(number) : kNone;
  const std::uint32_t kind = q.kind;
  const char* function = kind == kLabel ? "UserParamNames" : "UserScatterDefinition";
  std::string where = loading ? " while loading" : calling ? std::string(" in ") + function : "";

  // The order runs from the most telling sign to the least. A worker that threw or crashed has
  // usually ended as well, so asking for its exit status first would hide the cause.
  if (refused != kNotRefused) {
    if (!refused_here)
      where = " in a process it started (process " + std::to_string(h.refused_pid) + ")" +
              (calling ? std::string(" in ") + function : "");
    else if (h.refused_lane < 0)
      where = loading ? " while loading" : " from a thread of its own";
    f.what = "the scatter library " + RefusedWhat(h, refused_here) + where +
             ": qel-trace refused it and ended the library's process there";
  } else if (stopped >= -1) {
    // A stopped process also shows up as a call that never returns, so this is told apart before
    // the plain hang.
    f.what = "the scatter library stopped its process (SIGSTOP or a signal like it)" + where +
             ": it never went on, and was ended after " + Seconds(settings_.call_timeout_s);
  } else if (hung) {
    f.what = loading
                 ? "the scatter library hung: it has not finished loading after " + Seconds(settings_.call_timeout_s)
                 : std::string("the scatter library hung: a call to ") + function + " has not returned after " +
                       Seconds(settings_.call_timeout_s);
  } else if (threw_lane >= -1 && h.thread_ended.load() != 0) {
    // An ended thread is recorded through threw_lane too; thread_ended separates it from an
    // exception and therefore has to be tested first.
    f.what = "the scatter library ended the thread that called it" + where +
             " (pthread_exit or a cancellation: a host's thread would end there)";
  } else if (threw_lane >= -1) {
    f.what = "the scatter library threw a C++ exception it did not catch" + where + " (" + h.threw + ")";
  } else if (fault_signal != 0) {
    f.what = FaultWhat(h, q, where);
  } else if (end.ended && end.exited) {
    f.what = "the scatter library ended the process" + where + " (it called exit(" + std::to_string(end.code) + "))";
  } else if (end.ended) {
    // Reached when the worker recorded no fault itself, as with SIGKILL, which no handler sees;
    // the signal then comes from the way the process ended.
    f.what = "the scatter library's process was killed" + where + " (" + Link::FaultName(end.signal) + ")";
  } else {
    f.what = "the scatter library stopped answering" + where;
  }

  f.details.push_back("  library: " + settings_.library);
  if (!hung && fault_signal != 0 && (h.fault_memory != 0 || h.fault_where[0] != '\0'))
    f.details.push_back(FaultLine(h));
  if (loading) return f;
  if (kind == kLabel) {
    f.details.push_back("  call in flight: UserParamNames for parameter " +
                        std::to_string(static_cast<signed char>(q.label[0])));
    return f;
  }
  if (refused != kNotRefused && h.refused_lane < 0) {
    f.details.push_back(std::string("  the call came from ") +
                        (refused_here ? "a thread the library started itself" : "a process the library started") +
                        ", not from a call of qel-trace's");
    return f;
  }
  // Stops here because without a call in flight the lane's index is kIdle, which cannot be used to
  // find a record below.
  if (lane < 0 || !calling) {
    f.details.push_back("  no call was in flight on the thread that failed");
    return f;
  }
  const Channel& c = ChannelOf(base, static_cast<unsigned>(lane));
  const std::uint64_t index = c.in_flight.load();
  // exit() and a kill do not say which thread they came from.
  const bool thread_known = (hung && stopped != -1) || fault_signal != 0 || threw_lane >= 0 || exit_lane >= 0 ||
                            (refused != kNotRefused && h.refused_lane >= 0);
  // With a single call in flight there is nothing to choose between, so the caution appears from
  // two calls on.
  if (!thread_known && in_flight_lanes > 1)
    f.details.push_back("  " + std::to_string(in_flight_lanes) +
                        " calls were in flight; which one ended the process "
                        "is not known; one of them:");
  if (kind == kTrace) {
    ChunkRequest chunk;
    {
      std::lock_guard lock(mutex_);
      chunk = chunks_[static_cast<unsigned>(lane)][number % 2];
    }
    // The index counts within the chunk: index 10 of a chunk that begins at ray 4096 is ray 4106
    // of the angle.
    const std::uint64_t ray = chunk.first + index;
    const double seed = SeedOf(chunk.seeds, chunk.base_seed, ray);
    f.details.push_back("  incidence angle: " + Shortest(chunk.polar_deg) + " degrees");
    f.details.push_back("  record in flight: ray " + std::to_string(ray) + " of that angle, seed " + Shortest(seed) +
                        "; its input slots (all others 0):");
    PutRecord(f.details, q.model, q.mode, seed);
  } else {
    // Records lie one stride apart: with a stride of 60, index 3 begins at double 180.
    const double* r = q.payload.records + index * q.stride;
    std::uint64_t first = 0;
    {
      std::lock_guard lock(mutex_);
      first = chunks_[static_cast<unsigned>(lane)][number % 2].first;
    }
    f.details.push_back("  record in flight: record " + std::to_string(first + index) +
                        " of the batch; its input slots:");
    PutRecord(f.details, r, r[QelTransmitFlag], r[QelRandomSeed]);
  }
  return f;
}

}  // namespace qel::trace
