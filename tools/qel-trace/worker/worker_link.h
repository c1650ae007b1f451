// The platform's part of the worker (scatter_worker.h): starting the process,
// sharing memory with it, waking and waiting across the two processes, and,
// in the worker, the no-access pages and the fault handlers.  One file per
// platform implements it (worker/linux.cpp, worker/windows.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "worker/scatter_worker.h"
#include "worker/worker_protocol.h"

namespace qel::host {
class ScatterLibrary;
}

namespace qel::trace {

// The parent's side: the worker process and the memory both map.
class ScatterWorker::Link {
 public:
  // Creates the shared memory for `lanes` lanes (header and channels
  // constructed, the header filled but for the library), starts the worker on
  // it and returns at once.  Throws std::runtime_error when it cannot.
  static std::unique_ptr<Link> Start(unsigned lanes, const std::string& library);
  virtual ~Link() = default;  // kills the worker if it still runs, and reaps it

  virtual void* base() = 0;
  virtual void SignalRequest(unsigned lane) = 0;
  virtual void SignalQuit() = 0;
  // Returns once the lane's reply differs from `seen`, the worker has ended,
  // or `milliseconds` have passed.
  virtual void WaitReply(unsigned lane, std::uint32_t seen, int milliseconds) = 0;
  virtual void WaitStarted(int milliseconds) = 0;  // the header's phase changed or the worker ended

  struct End {
    bool ended = false;
    bool exited = false;  // by exit status `code`; else by signal `signal` (Windows: always exited)
    int code = 0;
    int signal = 0;
  };
  virtual End Ended() = 0;
  virtual void Kill() = 0;
  // Waits up to `milliseconds` for the worker to end; whether it has.
  virtual bool Reap(int milliseconds) = 0;
  // What the worker's process (the library) wrote to stdout (`which` 1) or
  // stderr (2), captured by the parent: its first `limit` bytes, and in
  // `total` how many there were.
  virtual std::string Captured(int which, std::size_t limit, std::uint64_t& total) = 0;
  // The processes the worker started that are still running, here or
  // adopted by this process once the worker ended (process ids).
  virtual std::vector<long long> Descendants() = 0;
  // Whether process `pid` is the worker or one the library started from it.
  virtual bool OwnsProcess(long long pid) = 0;
  // Whether the worker is stopped (SIGSTOP and its kin) and by which of its
  // threads: the index in `threads` (ids as LaneThreadId gives them) of the
  // one stopped inside kill, tkill or tgkill, the call that stopped it; -1
  // when stopped by none of them (another process sent the signal); -2 when
  // the worker is not stopped, or the platform cannot tell.
  virtual int StoppedBy(const std::vector<std::int64_t>& threads) = 0;
  // A signal's or exception's name, e.g. "SIGSEGV, invalid memory access".
  static std::string FaultName(int signal_or_code);
};

namespace worker {

// The worker's side.
struct Mapped {
  void* base = nullptr;
  std::size_t size = 0;
};
// Maps the memory named on the command line; exits when it cannot.
Mapped MapShared(const char* handle_text);
// The process set up: it dies with the parent, ignores Ctrl-C (the parent
// handles it) and reports faults into the header.
void PrepareWorkerProcess(Header& header, void* base);
// From here on the calls that would harm a host beyond the process are
// refused and end the process, recorded in the header.  Linux: replacing the
// process by another program, deleting or renaming files, removing folders,
// in this process and every thread and process started from it (a system-call
// filter, which the lanes' threads, started after, inherit).  Windows: the
// library's own calls that delete, rename or move files or remove folders,
// from the moment the loader has bound its imports (before its initialisers
// run), through its imports of them (worker/refused_imports.h).
// Throws std::system_error when the thread that answers for it (Linux) cannot
// be started.
void RefuseHarmfulCalls();
// The library just loaded: on Windows its imports redirected (again, where
// the loader's notification did it already); nothing more on Linux.
void RefuseHarmfulCallsOf(const qel::host::ScatterLibrary& library);
// A lane's thread: its fault stack, and its lane for the fault handler.
void PrepareLaneThread(int lane);
std::int64_t LaneThreadId();  // the calling thread's id in the system
int CurrentLane();            // the calling thread's lane, -1 for others
// Bytes of the calling lane thread's stack below `below` that may be written
// (its guard and the fault handler's reserve excluded).
std::size_t StackRoom(const char* below);
// A page of data with no-access pages on both sides, for lane `lane`'s record
// and label buffer; registered for the fault handler.
char* GuardedPage(unsigned lane);
std::size_t PageBytes();

void WaitRequest(unsigned lane, std::uint32_t seen);
void SignalReply(unsigned lane);
void SignalStarted();
void WaitQuit();
[[noreturn]] void EndWorker(int code);

}  // namespace worker
}  // namespace qel::trace
