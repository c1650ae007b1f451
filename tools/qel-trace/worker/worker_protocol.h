// The memory that qel-trace and its worker process share: one header and one
// channel per lane, laid out the same in both (the same executable maps it).
// The parent writes a request into a lane's channel and bumps `request`; the
// worker's thread for that lane answers in the same channel and sets `reply`
// to the request's number.  Only the worker calls the library; the parent
// reads what it left here, also after the worker died.
//
// Nothing here is a pointer: the two processes map the memory at different
// addresses.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "qel_scatter.h"
#include "core/trace.h"

namespace qel::trace::worker {

// The worker's command line: the executable, this flag and the handle of the
// shared memory (Linux: a file descriptor number; Windows: a handle value).
inline constexpr const char* kWorkerFlag = "--scatter-worker";

// A batch request carries records of `stride` doubles (at least a record's 52,
// at most kMaxStride), as many as fit in kBatchDoubles; longer batches go in
// pieces.  A label request carries a buffer of up to kMaxLabelBytes.
inline constexpr std::size_t kBatchDoubles = 1024 * QelRecordSlots;
inline constexpr std::size_t kMaxStride = 256;
inline constexpr std::size_t kMaxLabelBytes = 256;
inline constexpr std::size_t kTextBytes = 4096;

// What the worker is doing, in the header: set before each step, so that a
// worker that dies or hangs is found at its step.
enum Phase : std::uint32_t {
  kStarting = 0,
  kLoading = 1,      // dlopen / LoadLibrary and the library's initialisers
  kReady = 2,        // loaded, the lanes serve requests
  kLoadFailed = 3,   // the loader refused the library (text: its reason)
  kDone = 4,         // asked to quit, and quitting
  kSetupFailed = 5,  // the worker could not set itself up (text: what failed): the tool's fault, not the library's
};

enum RequestKind : std::uint32_t {
  kTrace = 1,  // a chunk of an angle, results out
  kBatch = 2,  // whole records in and out
  kLabel = 3,  // UserParamNames on the 19-byte buffer
  kState = 4,  // what the library has left behind in the worker (header's left_behind)
};

// Where a fault hit, as the worker's handler tells it from the address.
enum FaultPlace : std::uint32_t {
  kElsewhere = 0,
  kPastRecord = 1,    // the no-access page after a lane's record
  kBeforeRecord = 2,  // the no-access page before a lane's record page
  kPastLabel = 3,     // the no-access page after the label buffer
  kStackEnd = 4,      // just below a lane thread's stack: a stack overflow
};

inline constexpr std::uint64_t kIdle = ~std::uint64_t{0};

// A call of the library's that the worker refused and ended on: replacing
// the process by another program (Linux), deleting or renaming a file,
// removing a folder; or any call through another system-call ABI (Linux).
// Linux refuses system calls, Windows the library's imports of the calls
// that do these (worker/refused_imports.cpp).
enum Refused : std::uint32_t {
  kNotRefused = 0,
  kRefusedExec = 1,
  kRefusedDelete = 2,
  kRefusedRemoveFolder = 3,
  kRefusedRename = 4,
  kRefusedOtherAbi = 5,
};

// A memory fault's access, as far as the platform tells it.
enum Access : std::uint32_t { kAccessUnknown = 0, kRead = 1, kWrite = 2, kExecute = 3 };

// The header's fault_signal of a call to abort() on every platform (SIGABRT's
// number on Linux; on Windows other faults are exception codes).
inline constexpr std::int32_t kAbortFault = 6;

// Which slots a call may write (the outputs) and which it must leave as they
// were (everything else, the inputs 13, 14, 16 and 51 included).
inline constexpr bool IsOutputSlot(int slot) {
  return (slot >= QelRayDir && slot <= QelFilmAxis + 2) || slot == QelCallDone || slot == QelReflectedMark ||
         slot == QelTransmitFlag;
}

struct alignas(64) Header {
  std::uint64_t size = 0;  // bytes of the whole mapping
  std::uint32_t lanes = 0;
  std::int64_t parent_pid = 0;
  std::int64_t worker_pid = 0;    // set by the worker as it starts
  char library[kTextBytes] = {};  // UTF-8 path
  std::atomic<std::uint32_t> phase{kStarting};
  // Set once the loader has returned the library (still kLoading): what
  // follows before kReady is the worker's own look at the process, not the
  // library's time.
  std::atomic<std::uint32_t> library_loaded{0};
  // Set by the worker before anything else: how it names itself.
  std::atomic<std::uint32_t> started{0};
  std::atomic<std::uint32_t> quit{0};  // the parent asks the worker to end
  // Windows: inherited handles of the events that stand for the words above
  // (the phase changed, quit) and of the parent process.  Unused on Linux,
  // where the words themselves are waited on.
  std::uint64_t phase_event = 0, quit_event = 0, parent_process = 0;

  // The fault the worker's handler saw (signal 0: none).
  std::atomic<std::int32_t> fault_signal{0};
  std::int32_t fault_code = 0;  // si_code, or the Windows exception code
  std::uint32_t fault_place = kElsewhere;
  std::int32_t fault_lane = -1;   // -1: not a lane's thread
  std::int64_t fault_offset = 0;  // bytes past the record or label end (kPast*)
  std::uint64_t fault_address = 0;
  std::uint32_t fault_memory = 0;               // 1 for a fault of a memory access, at fault_address
  std::uint32_t fault_access = kAccessUnknown;  // what the faulting access was, when known
  char fault_where[512] = {};                   // the faulting instruction, e.g. "libfoo.so+0x1a2b" (when known)

  // An exception the library let out of a call: its type and what().
  std::atomic<std::int32_t> threw_lane{-2};    // -2: none; -1: main thread
  std::atomic<std::int32_t> exit_lane{-2};     // the thread that called exit(), as threw_lane
  std::atomic<std::uint32_t> thread_ended{0};  // 1: threw_lane's thread was ended (pthread_exit), nothing thrown
  char threw[kTextBytes] = {};
  char load_error[kTextBytes] = {};  // also what failed, for kSetupFailed

  // The first call refused (Refused), set last, once the rest is: the lane
  // whose thread made it (-1: another thread), the process (the worker, or
  // one the library started from it), the system call's number (Linux), the
  // function's name (Windows: "DeleteFileW", "_wunlink"; empty on Linux,
  // where the call's kind names it) and its path in UTF-8.
  std::atomic<std::uint32_t> refused_claim{0};
  std::atomic<std::uint32_t> refused{kNotRefused};
  std::int32_t refused_lane = -1;
  std::int64_t refused_pid = 0;
  std::int64_t refused_number = 0;
  char refused_call[32] = {};
  char refused_path[512] = {};

  // What the library changed in the process, one sentence a line: while it
  // was loaded (written before kReady), and since then (written by a kState
  // request).
  char after_load[kTextBytes] = {};
  char left_behind[kTextBytes] = {};
};

// One request and its reply.  A lane has two, used in turn (request n in
// slots[n % 2]), so that the parent can hand over a lane's next chunk while
// the worker still scatters the one before: the worker finds it waiting when
// it is done, and the parent sums one chunk while the next is scattered.
struct alignas(64) Request {
  std::uint32_t kind = 0;
  std::uint32_t count = 0;
  // kTrace
  double model[QelRecordSlots] = {};
  double mode = 0.0;
  std::uint32_t seeds = 0;  // SeedRule
  std::uint64_t base_seed = 0;
  std::uint64_t first = 0;
  std::uint32_t stride = QelRecordSlots;  // kBatch: doubles per record
  std::uint32_t builtin = 0;              // kBatch: 1 calls the release's model built in, not the library
  std::uint32_t measure_stack = 0;        // kBatch: 1 measures the deepest stack the calls used
  std::uint64_t stack_bytes = 0;          // reply: that depth, in bytes (at least; up to stack_painted)
  std::uint64_t stack_painted = 0;        // reply: how deep it could look
  // kLabel: the buffer in and out (byte 0 the number), and the return value.
  std::uint32_t label_bytes = 0;
  std::int32_t label_status = 0;
  unsigned char label[kMaxLabelBytes] = {};

  // Replies.  Calls that wrote a slot the contract leaves alone, per slot,
  // and the index (in this request) of the first such call.
  std::uint32_t written[QelRecordSlots] = {};
  std::uint32_t written_calls = 0;
  std::uint64_t first_written = kIdle;
  // Bytes before the record (or label) in its page that changed: the library
  // wrote outside it.  The offset of the lowest changed byte below the record.
  std::uint32_t wrote_before = 0;
  std::uint32_t wrote_before_offset = 0;
  std::int32_t statuses[kBatchDoubles / QelRecordSlots] = {};  // kBatch: the calls' return values

  alignas(64) union Payload {
    CallResult results[kChunkRays];
    double records[kBatchDoubles];
    Payload() {}
  } payload;
};

struct alignas(64) Channel {
  // The number of the last request handed over, and of the last answered;
  // the parent hands over at most two more than were answered.
  std::atomic<std::uint32_t> request{0};
  std::atomic<std::uint32_t> reply{0};
  std::uint64_t request_event = 0, reply_event = 0;  // Windows, as in the header

  // The call in progress: the request it belongs to and its index there
  // (kIdle between calls).  On a line of its own, since the worker writes it
  // for every call.
  alignas(64) std::atomic<std::uint32_t> in_flight_request{0};
  std::atomic<std::uint64_t> in_flight{kIdle};
  // The lane thread's id in the system (Linux: its tid), set when it starts,
  // so that the parent can tell which lane's thread did what to the process.
  std::atomic<std::int64_t> thread_id{0};

  // The lane thread's floating-point control after a request, when the
  // library's calls left it other than the thread began with: the first
  // such change, as a sentence (empty: none).
  char fp_changed[256] = {};
  // Windows x64: the first call that left a callee-saved register or the
  // last-error value changed, as a sentence (empty: none).
  char abi_changed[256] = {};

  Request slots[2];
  Request& slot(std::uint32_t number) { return slots[number % 2]; }
  const Request& slot(std::uint32_t number) const { return slots[number % 2]; }
};

inline std::size_t MappingSize(unsigned lanes) { return sizeof(Header) + std::size_t{lanes} * sizeof(Channel); }

inline Header& HeaderOf(void* base) { return *static_cast<Header*>(base); }
inline Channel& ChannelOf(void* base, unsigned lane) {
  return reinterpret_cast<Channel*>(static_cast<char*>(base) + sizeof(Header))[lane];
}

// For the worker's fault handlers: where a faulting address lies relative to
// the lanes' guarded data pages (each lane's page at data_of(lane), 0 while the
// lane has none, between no-access pages of page_bytes).  An address in the page
// after a lane's data is past its record or label buffer, whichever the call in
// flight was given; one in the page before it is before the record.  Sets the
// header's fault lane, place and offset there, and leaves them elsewhere.  Only
// reads atomics and plain fields, so a signal handler may call it.
template <class DataOf>
void PlaceFault(Header& h, void* base, std::size_t page_bytes, std::uintptr_t address, DataOf data_of) {
  for (unsigned lane = 0; lane < h.lanes; ++lane) {
    const std::uintptr_t data = data_of(lane);
    if (data == 0) continue;
    if (address >= data + page_bytes && address < data + 2 * page_bytes) {
      h.fault_lane = static_cast<std::int32_t>(lane);
      const Channel& c = ChannelOf(base, lane);
      h.fault_place = c.slot(c.in_flight_request.load()).kind == kLabel ? kPastLabel : kPastRecord;
      h.fault_offset = static_cast<std::int64_t>(address - (data + page_bytes));
    } else if (address >= data - page_bytes && address < data) {
      h.fault_lane = static_cast<std::int32_t>(lane);
      h.fault_place = kBeforeRecord;
      h.fault_offset = static_cast<std::int64_t>(data - address);
    }
  }
}

}  // namespace qel::trace::worker
