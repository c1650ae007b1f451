// The scatter library in a worker process of qel-trace, supervised by it.
//
// qel-trace judges libraries it did not write, so it never calls one itself:
// it starts its own executable again as a worker, which loads the library and
// calls UserParamNames and UserScatterDefinition on records in memory that
// both processes share, one worker thread per tracing thread.  The parent
// fills the requests and bins and sums the results, so it holds every
// finished chunk whatever the library does: when the worker dies (a crash, an
// abort, an uncaught exception, exit() called by the library, at load or in a
// call), hangs (a call that has not returned within the call timeout) or
// writes outside its record, the parent says which, names the record in
// flight and still writes what it traced.
//
// In the worker each call's record lies at the end of a page with a
// no-access page after it, so a write past the record faults at once and is
// named as such; the rest of that page is checked after each request, and
// the slots the record's contract leaves alone are compared after each call.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qel_scatter.h"
#include "core/trace.h"

namespace qel::trace {

namespace worker {
struct Request;
}

// The exit status of a run that the library ended or broke.
inline constexpr int kLibraryFailedStatus = 4;

// How the library ended or broke the run, as the parent saw it.
struct LibraryFailure {
  // e.g. "the scatter library crashed (SIGSEGV, invalid memory access) in
  // UserScatterDefinition"; also summary.json's message.
  std::string what;
  // The lines that follow it on stderr: the library, the angle, the record in
  // flight with its input slots (exact, as C hexadecimal floats).
  std::vector<std::string> details;
};

// Calls that wrote a slot the record's contract leaves alone (any slot but
// 4-10, 12 and 15: the inputs 13, 14, 16 and 51 too).
struct ContractWrites {
  std::array<std::uint64_t, QelRecordSlots> calls_by_slot{};  // calls that changed that slot
  std::uint64_t calls = 0;                                    // calls that changed any
  std::uint64_t calls_checked = 0;
  // The first such call of a trace: its angle and ray.
  std::optional<std::pair<double, std::uint64_t>> first;
};

// The message for a worker that could not be started or set up (a limit of
// the machine, not a fault of the library): what failed and what to try.
std::string ToolFailureMessage(const std::string& what, unsigned threads);

// The failure on stderr, as qel-trace says it: what the library did, then
// the details.
void PrintLibraryFailure(const LibraryFailure& failure);

// The warnings for a run's writes to slots the contract leaves alone, e.g.
// "the scatter library wrote slot 11, which the record's contract leaves
// alone, in 4096 of 4096 calls (the first at 10°, ray 0)".
std::vector<std::string> ContractWarnings(const ContractWrites& writes);

class ScatterWorker final : public Scatterer {
 public:
  struct Settings {
    std::string library;         // UTF-8 path, handed to the loader as it is
    unsigned lanes = 1;          // threads that call at the same time
    double call_timeout_s = 10;  // a call (or the load) running longer hangs
    std::function<bool()> stop;  // asked while waiting: true ends the wait (Ctrl-C)
  };

  enum class Status {
    kOk,
    kRefused,  // the loader refused the library: load_error() says why (a usage error)
    kFailed,   // the library ended or broke the run: failure() says how
    kStopped,  // settings.stop said so
    // The worker could not be started or set up (a limit on memory or
    // threads): qel-trace's failure on this machine, not the library's;
    // tool_error() says what failed and what to try.
    kToolFailed,
  };

  // Starts the worker process and has it load the library; Load() waits for
  // it.  Throws std::runtime_error when the process cannot be started.
  explicit ScatterWorker(Settings settings);
  ~ScatterWorker() override;  // ends the worker, whatever it is doing
  ScatterWorker(const ScatterWorker&) = delete;
  ScatterWorker& operator=(const ScatterWorker&) = delete;

  Status Load();
  const std::string& load_error() const { return load_error_; }
  const std::string& tool_error() const { return tool_error_; }

  // What the library has left changed in the worker process, one sentence
  // each: while it was loaded, and since (the floating-point control of
  // every calling thread, threads, child processes, descriptors, the working
  // folder, umask, locale, signal dispositions), and what it wrote to stdout
  // and stderr.  Asked between requests, on lane 0.
  Status LeftBehind(std::vector<std::string>& changes);

  // UserParamNames on the 19-byte buffer a host passes (byte 0 the number,
  // the others zero): the 19 bytes after the call and its return value.
  Status ParamNames(int number, char (&label)[QelParamNameBytes], int* returned);
  // The same on a buffer of `bytes` (at most 256) as the caller filled it,
  // given back as the call left it; a write past its end ends the run.
  Status ParamNames(unsigned char* buffer, std::size_t bytes, int* returned);

  // Whole records, for checks: `count` records (any count) of `stride`
  // doubles (52 to 256) one after another, each passed to
  // UserScatterDefinition as it is, at the end of a page followed by a
  // no-access page, and written back whole, every slot as the call left it;
  // statuses[i] is call i's return value.  Calls on one lane run one after
  // another; lanes run at the same time.  Writes to the slots 0-51 that the
  // contract leaves alone are counted in contract_writes() as for a trace.
  // With `builtin`, the release's model built into the worker is called in
  // place of the library, in the same way (for the release's speed).
  // With `stack`, the deepest stack the calls used is measured: stack->first
  // the bytes used (0: none seen), stack->second how deep it could look.
  Status CallRecords(unsigned lane, double* records, std::size_t count, std::size_t stride, int* statuses,
                     bool builtin = false, std::pair<std::uint64_t, std::uint64_t>* stack = nullptr);
  unsigned lanes() const { return settings_.lanes; }

  // A chunk of a trace (Scatterer): two at most on a lane at a time, the
  // second scattered while the first is summed.  Finish gives null when the
  // run must stop, with failure() set when the library was the reason.
  void Begin(unsigned lane, const ChunkRequest& chunk) override;
  const CallResult* Finish(unsigned lane) override;

  // Read once the lanes are idle (the calls returned).
  const std::optional<LibraryFailure>& failure() const { return failure_; }
  ContractWrites contract_writes() const;
  void ClearContractWrites();  // e.g. after a trial run whose rays are traced again

  // A signal that stopped the run came from process `sender`: when that is
  // the worker (or a process of the library's), the library is the cause and
  // failure() says so.  Whether it was.
  bool BlameSignal(int signal, long long sender);

  // Ends the worker: asked nicely when it is idle, killed when a call is
  // still running (after a stop).  Called by the destructor.
  void End();

  class Link;  // the process and the memory it shares, per platform

 private:
  Status Await(unsigned lane, std::uint32_t number);
  void Post(unsigned lane, std::uint32_t number, const ChunkRequest& chunk);
  Status Fail(LibraryFailure failure);
  LibraryFailure Describe(int lane_hint, bool hung);
  Status RefusedElsewhere(int lane);
  void CountWrites(const worker::Request& q, const ChunkRequest* chunk);

  Settings settings_;
  std::unique_ptr<Link> link_;
  // Per lane: the number of the last request handed over and of the last
  // collected, and the chunks of its two request slots, for messages.
  std::vector<std::uint32_t> sent_, collected_;
  std::vector<std::array<ChunkRequest, 2>> chunks_;
  std::optional<LibraryFailure> failure_;
  std::atomic<bool> failed_{false};  // failure_ is set, for the lanes still waiting
  std::string load_error_, tool_error_;
  mutable std::mutex mutex_;  // failure_ and writes_, from every lane
  ContractWrites writes_;
};

// The worker's side: the process started with worker::kWorkerFlag runs this
// instead of the tool (from main), and never returns.
[[noreturn]] void RunScatterWorker(int argc, char** argv);

}  // namespace qel::trace
