// The worker process: loads the scatter library and answers the parent's
// requests, one thread per lane.  It computes nothing of its own but the
// seeds; every record it passes to the library lies at the end of a page
// followed by a no-access page, and after every call it checks that the
// slots the record's contract leaves alone are as they were.
#include <cxxabi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <thread>
#include <typeinfo>

#include "worker/builtin_release.h"
#include "worker/callee_saved.h"
#include "worker/host_state.h"
#include "scatter_library.h"
#include "worker/worker_link.h"

namespace qel::trace {

namespace {

using namespace worker;

// The bytes of a lane's page below its record or label hold this, so that
// a library writing there is seen after the request.
constexpr unsigned char kFill = 0x5A;
constexpr std::size_t kRecordBytes = sizeof(double) * QelRecordSlots;
static_assert(kMaxStride * sizeof(double) < 4096 && kMaxLabelBytes < 4096, "a record or label fits in a page");

Header* header = nullptr;
void* shared = nullptr;
const qel::host::ScatterLibrary* library = nullptr;

// What a host's threads start with, as this process started: every lane's
// thread is compared with it after each request.  And the process as the
// library's loading left it, for kState.
host_state::FpControl start_fp;
host_state::ProcessState loaded_state;

void CopyText(char* target, std::size_t size, const std::string& text) {
  const std::size_t n = std::min(size - 1, text.size());
  std::memcpy(target, text.data(), n);
  target[n] = '\0';
}

// The slots a call must leave alone, compared bit for bit with what went in:
// every slot but the outputs 4-10, 12 and 15.  Word by word, or-ing the
// differences, so that the compiler can compare several words at once.
std::uint64_t Word(const double* record, int slot) {
  std::uint64_t word;
  std::memcpy(&word, record + slot, sizeof word);
  return word;
}

bool Intact(const double* r, const double* in) {
  std::uint64_t differ = 0;
  for (int s = 0; s < QelRayDir; ++s) differ |= Word(r, s) ^ Word(in, s);
  differ |= Word(r, QelCallDone + 1) ^ Word(in, QelCallDone + 1);
  for (int s = QelIndexTransmitted; s < QelTransmitFlag; ++s) differ |= Word(r, s) ^ Word(in, s);
  for (int s = QelRandomSeed; s < QelRecordSlots; ++s) differ |= Word(r, s) ^ Word(in, s);
  return differ == 0;
}

// Counts which of those slots call `index` changed.
void CountWritten(Request& q, const double* r, const double* in, std::uint64_t index) {
  for (int slot = 0; slot < QelRecordSlots; ++slot)
    if (!IsOutputSlot(slot) && std::memcmp(r + slot, in + slot, sizeof(double)) != 0) ++q.written[slot];
  ++q.written_calls;
  if (q.first_written == kIdle) q.first_written = index;
}

// Whether the page's bytes below the `used` ones at its end still hold
// kFill; then fills the whole page again, for the next request, whose record
// or label may be of another size.
void CheckBelow(Request& q, char* page, std::size_t used) {
  const std::size_t below = PageBytes() - used;
  for (std::size_t i = 0; i < below; ++i) {
    if (static_cast<unsigned char>(page[i]) != kFill) {
      q.wrote_before = 1;
      q.wrote_before_offset = static_cast<std::uint32_t>(below - i);
      break;
    }
  }
  std::memset(page, kFill, PageBytes());
}

void Trace(Channel& c, Request& q, char* page) {
  double* r = reinterpret_cast<double*>(page + PageBytes() - kRecordBytes);
  double in[QelRecordSlots];
  std::memcpy(in, q.model, sizeof in);
  in[QelTransmitFlag] = q.mode;
  std::memcpy(r, in, sizeof in);
  // The request, read once: the library's calls could, as far as the
  // compiler knows, change the shared memory.
  const auto rule = static_cast<SeedRule>(q.seeds);
  const std::uint64_t base_seed = q.base_seed, first = q.first, count = q.count;
  const auto scatter = library->scatter();
  CallResult* const results = q.payload.results;
  std::atomic<std::uint64_t>& in_flight = c.in_flight;
  for (std::uint64_t i = 0; i < count; ++i) {
    in_flight.store(i, std::memory_order_relaxed);
    in[QelRandomSeed] = SeedOf(rule, base_seed, first + i);
    // The output slots as a host passes them; the others are as they were,
    // or are put back below.
    std::memcpy(r + QelRayDir, in + QelRayDir, (QelCallDone + 1 - QelRayDir) * sizeof(double));
    r[QelReflectedMark] = in[QelReflectedMark];
    r[QelTransmitFlag] = in[QelTransmitFlag];
    r[QelRandomSeed] = in[QelRandomSeed];
    const int status = scatter(r);
    CallResult& out = results[i];
    out.out = {r[QelRayDir], r[QelRayDir + 1], r[QelRayDir + 2]};
    out.axis = {r[QelFilmAxis], r[QelFilmAxis + 1], r[QelFilmAxis + 2]};
    out.transmit_flag = r[QelTransmitFlag];
    out.status = status;
    if (!Intact(r, in)) {
      CountWritten(q, r, in, i);
      std::memcpy(r, in, sizeof in);  // the next call gets the record a host would pass
    }
  }
  in_flight.store(kIdle, std::memory_order_release);
  CheckBelow(q, page, kRecordBytes);
}

// The stack below the caller's frame, painted before calls and read after:
// the deepest word the calls changed is the stack they used.  Painted from
// the top down, page by page, as a Windows stack must be grown.
constexpr std::uint64_t kPaint = 0x57ac57ac57ac57acull;
constexpr std::size_t kPaintMax = 2 * 1024 * 1024, kPaintMargin = 1024;

struct StackPaint {
  std::uint64_t* low = nullptr;
  std::size_t words = 0;
};

[[gnu::noinline]] StackPaint PaintStack(char* top) {
  const std::size_t room = StackRoom(top);
  StackPaint p;
  if (room <= kPaintMargin) return p;
  const std::size_t bytes = std::min(room, kPaintMax) - kPaintMargin;
  // From below this function's own frame (the margin), downward.
  auto* high =
      reinterpret_cast<std::uint64_t*>(reinterpret_cast<std::uintptr_t>(top - kPaintMargin) & ~std::uintptr_t{7});
  p.words = bytes / sizeof(std::uint64_t);
  p.low = high - p.words;
  for (volatile std::uint64_t* w = high - 1; w >= p.low; --w) *w = kPaint;
  return p;
}

// Bytes from `top` down to the lowest word the calls changed.
std::uint64_t StackUsed(const StackPaint& p, const char* top) {
  for (std::size_t i = 0; i < p.words; ++i)
    if (static_cast<volatile std::uint64_t*>(p.low)[i] != kPaint)
      return static_cast<std::uint64_t>(top - reinterpret_cast<const char*>(p.low + i));
  return 0;
}

// Whole records of `stride` doubles, each passed as it is and given back as
// the call left it.
void Batch(Channel& c, Request& q, char* page) {
  thread_local std::string abi_changed;  // the first change a call of this lane made
  char top_marker = 0;
  char* const top = &top_marker;
  StackPaint paint;
  if (q.measure_stack != 0) paint = PaintStack(top);
  const std::size_t bytes = sizeof(double) * q.stride;
  double* r = reinterpret_cast<double*>(page + PageBytes() - bytes);
  const auto scatter = q.builtin != 0 ? &BuiltinScatter : library->scatter();
  for (std::uint64_t i = 0; i < q.count; ++i) {
    double* record = q.payload.records + i * q.stride;
    std::memcpy(r, record, bytes);
    c.in_flight.store(i, std::memory_order_relaxed);
    q.statuses[i] = CallKeepingRegisters(scatter, r, abi_changed);
    if (!Intact(r, record)) CountWritten(q, r, record, i);
    std::memcpy(record, r, bytes);
  }
  c.in_flight.store(kIdle, std::memory_order_release);
  if (!abi_changed.empty() && c.abi_changed[0] == '\0') CopyText(c.abi_changed, sizeof c.abi_changed, abi_changed);
  if (q.measure_stack != 0) {
    q.stack_bytes = StackUsed(paint, top);
    q.stack_painted = paint.words * sizeof(std::uint64_t) + kPaintMargin;
  }
  CheckBelow(q, page, bytes);
}

void Label(Channel& c, Request& q, char* page) {
  char* buffer = page + PageBytes() - q.label_bytes;
  std::memcpy(buffer, q.label, q.label_bytes);
  c.in_flight.store(0, std::memory_order_relaxed);
  q.label_status = library->ParamNames(buffer);
  c.in_flight.store(kIdle, std::memory_order_release);
  std::memcpy(q.label, buffer, q.label_bytes);
  CheckBelow(q, page, q.label_bytes);
}

// Lines of text into a header field, cut at its size.
void PutLines(char* target, std::size_t size, const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  CopyText(target, size, text);
}

// The lane thread's floating-point control after a request: the first change
// from what the thread began with is kept for kState.
void CompareFpControl(Channel& c, unsigned lane) {
  if (c.fp_changed[0] != '\0') return;
  const host_state::FpControl now = host_state::ReadFpControl();
  if (now == start_fp) return;
  CopyText(c.fp_changed, sizeof c.fp_changed,
           "after its calls, " +
               host_state::DescribeFpChange("calling thread " + std::to_string(lane + 1) + "'s", start_fp, now));
}

// Everything the library changed in the process since it was loaded, for the parent.
void State() {
  std::vector<std::string> lines = host_state::ProcessChanges(loaded_state, host_state::TakeProcessState());
  for (unsigned lane = 0; lane < header->lanes; ++lane) {
    const Channel& c = ChannelOf(shared, lane);
    if (c.fp_changed[0] != '\0') lines.push_back(c.fp_changed);
    if (c.abi_changed[0] != '\0') lines.push_back(std::string("after its calls, ") + c.abi_changed);
  }
  PutLines(header->left_behind, sizeof header->left_behind, lines);
}

// The type of the exception being handled, demangled when it can be.
std::string CurrentExceptionType() {
  const std::type_info* type = abi::__cxa_current_exception_type();
  if (type == nullptr) return "an exception";
  int status = 0;
  char* name = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
  std::string text = status == 0 && name != nullptr ? name : type->name();
  std::free(name);
  return text;
}

[[noreturn]] void Threw(int lane, const std::string& text) {
  CopyText(header->threw, sizeof header->threw, text);
  header->threw_lane.store(lane);
  EndWorker(0);
}

// The lanes that have set themselves up and are about to wait for requests.
std::atomic<unsigned> lanes_ready{0};

void Serve(unsigned lane) {
  PrepareLaneThread(static_cast<int>(lane));
  Channel& c = ChannelOf(shared, lane);
  c.thread_id.store(LaneThreadId());
  char* page = GuardedPage(lane);
  std::memset(page, kFill, PageBytes());
  lanes_ready.fetch_add(1, std::memory_order_release);
  std::uint32_t answered = 0;
  try {
    for (;;) {
      // Every request handed over since the last answer, in turn: the next
      // one is often there already.
      WaitRequest(lane, answered);
      const std::uint32_t latest = c.request.load(std::memory_order_acquire);
      while (answered != latest) {
        const std::uint32_t number = answered + 1;
        Request& q = c.slot(number);
        q.written_calls = 0;
        q.first_written = kIdle;
        std::memset(q.written, 0, sizeof q.written);
        q.wrote_before = 0;
        c.in_flight_request.store(number, std::memory_order_relaxed);
        switch (q.kind) {
          case kTrace:
            Trace(c, q, page);
            break;
          case kBatch:
            Batch(c, q, page);
            break;
          case kLabel:
            Label(c, q, page);
            break;
          case kState:
            State();
            break;
          default:
            break;
        }
        CompareFpControl(c, lane);
        answered = number;
        c.reply.store(number, std::memory_order_release);
        SignalReply(lane);
      }
    }
  } catch (const std::exception& e) {
    Threw(static_cast<int>(lane), CurrentExceptionType() + ": " + e.what());
#ifndef _WIN32
  } catch (abi::__forced_unwind&) {
    // pthread_exit() or a cancellation unwinds the calling thread: no
    // exception of the library's, but the end of the host's thread.
    header->thread_ended.store(1);
    Threw(static_cast<int>(lane), "");
#endif
  } catch (...) {
    Threw(static_cast<int>(lane), CurrentExceptionType());
  }
}

// Runs on the thread that called exit(): the worker itself never does (it
// ends with EndWorker), so this is the library, and its thread is named.
void OnExit() { header->exit_lane.store(CurrentLane()); }

bool in_worker = false;

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
#  define QEL_LEAK_SANITIZER 1
#elif defined(__has_feature)
#  if __has_feature(address_sanitizer)
#    define QEL_LEAK_SANITIZER 1
#  endif
#endif
#ifdef QEL_LEAK_SANITIZER
// Asked by LeakSanitizer at exit.  The worker keeps what it allocates for
// its whole life and ends without exit(), unless the library calls exit():
// then its report would stand in the way of the one the tool gives.
extern "C" int __lsan_is_turned_off() { return in_worker ? 1 : 0; }
#endif

void RunScatterWorker(int, char** argv) {
  in_worker = true;
  const Mapped mapped = MapShared(argv[2]);
  shared = mapped.base;
  header = &HeaderOf(shared);
  if (mapped.size < sizeof(Header) || header->size != mapped.size) EndWorker(125);
  PrepareWorkerProcess(*header, shared);
  header->started.store(1);
  std::atexit(OnExit);
  // A process that cannot start its threads (a limit on memory or threads)
  // is the tool's failure, said as such, before the library is loaded.
  auto cannot_start = [](const std::string& which, const std::exception& e) {
    CopyText(header->load_error, sizeof header->load_error, "cannot start " + which + " (" + e.what() + ")");
    header->phase.store(kSetupFailed);
    SignalStarted();
    EndWorker(0);
  };
  try {
    RefuseHarmfulCalls();
  } catch (const std::exception& e) {
    cannot_start("the thread that refuses the library's harmful calls", e);
  }

  // The lanes' threads first.  They wait for requests, which come once the
  // library is loaded.
  start_fp = host_state::ReadFpControl();
  for (unsigned lane = 0; lane < header->lanes; ++lane) {
    try {
      std::thread(Serve, lane).detach();
    } catch (const std::exception& e) {
      cannot_start("thread " + std::to_string(lane + 1) + " of " + std::to_string(header->lanes), e);
    }
  }
  // Every lane set up before the loading starts, so that the call timeout,
  // which counts from the loading, is not spent on the tool's own start-up
  // (thousands of threads on two cores take a while).
  while (lanes_ready.load(std::memory_order_acquire) < header->lanes)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const host_state::ProcessState before = host_state::TakeProcessState();

  header->phase.store(kLoading);
  SignalStarted();
  try {
    // Loaded once, for the life of the process: never unloaded, so that
    // nothing of the library runs after the parent asks the worker to end.
    library = new qel::host::ScatterLibrary(header->library);
    RefuseHarmfulCallsOf(*library);
    header->library_loaded.store(1);
  } catch (const std::exception& e) {
    CopyText(header->load_error, sizeof header->load_error, e.what());
    header->phase.store(kLoadFailed);
    SignalStarted();
    EndWorker(0);
  }
  // What the loading changed: on the loading thread (a library linked with
  // -ffast-math sets flush-to-zero there) and in the process.
  loaded_state = host_state::TakeProcessState();
  std::vector<std::string> changes = host_state::ProcessChanges(before, loaded_state);
  const std::string fp = host_state::DescribeFpChange("the loading thread's", start_fp, host_state::ReadFpControl());
  if (!fp.empty()) changes.insert(changes.begin(), fp);
  for (std::string& change : changes) change = "after loading, " + change;
  PutLines(header->after_load, sizeof header->after_load, changes);
  header->phase.store(kReady);
  SignalStarted();
  WaitQuit();
  header->phase.store(kDone);
  EndWorker(0);
}

}  // namespace qel::trace
