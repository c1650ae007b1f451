// Windows side of the worker: a file mapping backed by the paging file,
// inherited by the worker together with auto-reset events that stand for the
// shared words (a futex cannot cross processes on Windows), CreateProcessW of
// the tool's own executable, and in the worker the no-access pages and a
// vectored exception handler that writes a fault into the header before the
// process ends.
#ifndef NOMINMAX
#  define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "scatter_library.h"
#include "windows_text.h"
#include "worker/refused_imports.h"
#include "worker/worker_link.h"

namespace qel::trace {

namespace {

using namespace worker;

std::runtime_error SystemError(const std::string& what) {
  return std::runtime_error(what + ": Windows error " + std::to_string(GetLastError()));
}

HANDLE AsHandle(std::uint64_t value) { return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value)); }
std::uint64_t AsValue(HANDLE handle) { return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(handle)); }

class WinLink final : public ScatterWorker::Link {
 public:
  WinLink(unsigned lanes, const std::string& library) : lanes_(lanes), size_(MappingSize(lanes)) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const auto size = static_cast<unsigned long long>(size_);
    mapping_ = CreateFileMappingW(INVALID_HANDLE_VALUE, &inherit, PAGE_READWRITE, static_cast<DWORD>(size >> 32),
                                  static_cast<DWORD>(size), nullptr);
    if (mapping_ == nullptr) throw SystemError("cannot create the worker's memory");
    base_ = MapViewOfFile(mapping_, FILE_MAP_ALL_ACCESS, 0, 0, size_);
    if (base_ == nullptr) throw SystemError("cannot map the worker's memory");
    Header& h = *new (base_) Header;
    for (unsigned lane = 0; lane < lanes; ++lane) new (&ChannelOf(base_, lane)) Channel;
    h.size = size_;
    h.lanes = lanes;
    h.parent_pid = static_cast<std::int64_t>(GetCurrentProcessId());
    const std::size_t n = std::min(library.size(), sizeof h.library - 1);
    std::memcpy(h.library, library.data(), n);
    auto event = [&] {
      HANDLE e = CreateEventW(&inherit, FALSE, FALSE, nullptr);
      if (e == nullptr) throw SystemError("cannot create the worker's events");
      handles_.push_back(e);
      return AsValue(e);
    };
    h.phase_event = event();
    h.quit_event = event();
    for (unsigned lane = 0; lane < lanes; ++lane) {
      ChannelOf(base_, lane).request_event = event();
      ChannelOf(base_, lane).reply_event = event();
    }
    HANDLE self = nullptr;
    DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &self, SYNCHRONIZE, TRUE, 0);
    handles_.push_back(self);
    h.parent_process = AsValue(self);

    // The worker's stdout and stderr are pipes that this process drains, so
    // that whatever the library prints stays out of the table and is
    // reported (no file to remove).
    HANDLE write_ends[2] = {};
    for (int i = 0; i < 2; ++i) {
      HANDLE read_end = nullptr;
      if (!CreatePipe(&read_end, &write_ends[i], &inherit, 0)) throw SystemError("cannot create the worker's output");
      SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
      captured_[i].pipe = read_end;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = write_ends[0];
    startup.hStdError = write_ends[1];
    std::wstring exe(MAX_PATH, L'\0');
    for (;;) {
      const DWORD length = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
      if (length == 0) throw SystemError("cannot find the tool's own executable");
      if (length < exe.size()) {
        exe.resize(length);
        break;
      }
      exe.resize(exe.size() * 2);
    }
    std::wstring command =
        L"\"" + exe + L"\" " + qel::host::WideFromUtf8(kWorkerFlag) + L" " + std::to_wstring(AsValue(mapping_));
    // The worker goes into a job that ends it when this process's handle to
    // the job closes, that is when this process ends, however it ends: even
    // before any code of the worker runs.  It starts suspended, so that it
    // runs only once it is in the job.
    job_ = CreateJobObjectW(nullptr, nullptr);
    if (job_ != nullptr) {
      JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
      limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
      SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
    // A start that fails is tried twice more, a moment apart, before it is
    // the tool's failure: on a busy machine (wine on two loaded cores, at
    // least) CreateProcess has failed now and then with an internal error.
    PROCESS_INFORMATION process{};
    BOOL created = FALSE;
    DWORD error = 0;
    for (int attempt = 0; attempt < 3 && !created; ++attempt) {
      if (attempt > 0) Sleep(200);
      created = CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr,
                               &startup, &process);
      if (!created) error = GetLastError();
    }
    for (HANDLE end : write_ends) CloseHandle(end);  // the worker's copies are its own
    if (!created) {
      SetLastError(error);
      throw SystemError("cannot start the worker process");
    }
    if (job_ != nullptr) AssignProcessToJobObject(job_, process.hProcess);
    process_ = process.hProcess;
    worker_id_ = process.dwProcessId;
    for (Output& c : captured_) c.reader = std::thread([&c] { c.Drain(); });
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);
  }

  ~WinLink() override {
    Kill();
    WaitForSingleObject(process_, INFINITE);
    CloseHandle(process_);
    // Closing the job ends every process the library started in it; then
    // the pipes close and their readers end.
    if (job_ != nullptr) CloseHandle(job_);
    for (Output& c : captured_) {
      if (c.reader.joinable()) c.reader.join();
      CloseHandle(c.pipe);
    }
    for (HANDLE h : handles_) CloseHandle(h);
    UnmapViewOfFile(base_);
    CloseHandle(mapping_);
  }

  void* base() override { return base_; }
  void SignalRequest(unsigned lane) override { SetEvent(AsHandle(ChannelOf(base_, lane).request_event)); }
  void SignalQuit() override {
    HeaderOf(base_).quit.store(1);
    SetEvent(AsHandle(HeaderOf(base_).quit_event));
  }
  void WaitReply(unsigned lane, std::uint32_t seen, int milliseconds) override {
    if (ChannelOf(base_, lane).reply.load() != seen) return;
    const HANDLE handles[2] = {AsHandle(ChannelOf(base_, lane).reply_event), process_};
    WaitForMultipleObjects(2, handles, FALSE, static_cast<DWORD>(milliseconds));
  }
  void WaitStarted(int milliseconds) override {
    if (HeaderOf(base_).phase.load() >= kReady) return;
    const HANDLE handles[2] = {AsHandle(HeaderOf(base_).phase_event), process_};
    WaitForMultipleObjects(2, handles, FALSE, static_cast<DWORD>(milliseconds));
  }
  End Ended() override {
    End end;
    DWORD code = 0;
    if (WaitForSingleObject(process_, 0) == WAIT_OBJECT_0 && GetExitCodeProcess(process_, &code)) {
      end.ended = true;
      end.exited = true;
      end.code = static_cast<int>(code);
    }
    return end;
  }
  void Kill() override {
    if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) TerminateProcess(process_, kKilledCode);
  }
  bool Reap(int milliseconds) override {
    return WaitForSingleObject(process_, static_cast<DWORD>(milliseconds)) == WAIT_OBJECT_0;
  }

  std::string Captured(int which, std::size_t limit, std::uint64_t& total) override {
    Output& c = captured_[which == 1 ? 0 : 1];
    std::lock_guard lock(c.mutex);
    total = c.total;
    return c.text.substr(0, limit);
  }

  bool OwnsProcess(long long pid) override { return pid == static_cast<long long>(worker_id_); }
  int StoppedBy(const std::vector<std::int64_t>&) override { return -2; }  // no stop signal here

  std::vector<long long> Descendants() override {
    std::vector<long long> found;
    if (job_ == nullptr) return found;
    struct {
      JOBOBJECT_BASIC_PROCESS_ID_LIST list;
      ULONG_PTR more[255];
    } ids{};
    ids.list.NumberOfAssignedProcesses = 256;
    if (!QueryInformationJobObject(job_, JobObjectBasicProcessIdList, &ids, sizeof ids, nullptr)) return found;
    for (DWORD i = 0; i < ids.list.NumberOfProcessIdsInList; ++i)
      if (ids.list.ProcessIdList[i] != worker_id_) found.push_back(static_cast<long long>(ids.list.ProcessIdList[i]));
    return found;
  }

  static constexpr UINT kKilledCode = 0xDEAD;

 private:
  // One of the worker's output pipes: its first bytes kept, all counted.
  struct Output {
    HANDLE pipe = nullptr;
    std::thread reader;
    std::mutex mutex;
    std::string text;
    std::uint64_t total = 0;
    void Drain() {
      char buffer[4096];
      DWORD n = 0;
      while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n != 0) {
        std::lock_guard lock(mutex);
        if (text.size() < 4096) text.append(buffer, std::min<std::size_t>(n, 4096 - text.size()));
        total += n;
      }
    }
  };
  Output captured_[2];
  DWORD worker_id_ = 0;
  unsigned lanes_;
  std::size_t size_;
  HANDLE mapping_ = nullptr;
  void* base_ = nullptr;
  HANDLE process_ = nullptr;
  HANDLE job_ = nullptr;  // ends the worker with this process
  std::vector<HANDLE> handles_;
};

}  // namespace

std::unique_ptr<ScatterWorker::Link> ScatterWorker::Link::Start(unsigned lanes, const std::string& library) {
  return std::make_unique<WinLink>(lanes, library);
}

// The faults a library can cause, by exception code; null for codes that are
// no fault (C++ exceptions, debugger messages, ...).
static const char* WindowsFault(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
      return "access violation, invalid memory access";
    case EXCEPTION_IN_PAGE_ERROR:
      return "in-page error, memory that could not be read in";
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
      return "array bounds exceeded";
    case EXCEPTION_DATATYPE_MISALIGNMENT:
      return "misaligned data access";
    case EXCEPTION_STACK_OVERFLOW:
      return "stack overflow";
    case EXCEPTION_ILLEGAL_INSTRUCTION:
      return "illegal instruction";
    case EXCEPTION_PRIV_INSTRUCTION:
      return "privileged instruction";
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
      return "integer division by zero";
    case EXCEPTION_INT_OVERFLOW:
      return "integer overflow";
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
      return "floating-point division by zero (trap)";
    case EXCEPTION_FLT_INVALID_OPERATION:
      return "invalid floating-point operation (trap)";
    case EXCEPTION_FLT_OVERFLOW:
      return "floating-point overflow (trap)";
    case EXCEPTION_FLT_UNDERFLOW:
      return "floating-point underflow (trap)";
    case EXCEPTION_FLT_INEXACT_RESULT:
      return "inexact floating-point result (trap)";
    case EXCEPTION_FLT_DENORMAL_OPERAND:
      return "denormal floating-point operand (trap)";
    case EXCEPTION_FLT_STACK_CHECK:
      return "floating-point stack check";
    default:
      return nullptr;
  }
}

std::string ScatterWorker::Link::FaultName(int code) {
  if (code == kAbortFault) return "abort() called";
  if (code == static_cast<int>(WinLink::kKilledCode)) return "ended from outside";
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lx", static_cast<unsigned long>(static_cast<DWORD>(code)));
  const char* name = WindowsFault(static_cast<DWORD>(code));
  return std::string(name != nullptr ? name : "exception") + ", exception " + hex;
}

// --- The worker's side ----------------------------------------------------------
namespace worker {

namespace {

Header* the_header = nullptr;
void* the_base = nullptr;
std::size_t page_bytes = 4096;
std::atomic<char*>* guards = nullptr;  // each lane's data page, for the handler
thread_local int this_lane = -1;

LONG CALLBACK OnFault(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD& e = *info->ExceptionRecord;
  if (WindowsFault(e.ExceptionCode) == nullptr) return EXCEPTION_CONTINUE_SEARCH;
  Header& h = *the_header;
  std::int32_t none = 0;
  if (h.fault_signal.compare_exchange_strong(none, static_cast<std::int32_t>(e.ExceptionCode))) {
    h.fault_code = static_cast<std::int32_t>(e.ExceptionCode);
    h.fault_lane = this_lane;
    h.fault_address = reinterpret_cast<std::uintptr_t>(e.ExceptionAddress);
    // The faulting instruction as module+offset, e.g. "qel_scatter.dll+0x1a2b".
    HMODULE module = nullptr;
    wchar_t name[MAX_PATH];
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCWSTR>(e.ExceptionAddress), &module) &&
        GetModuleFileNameW(module, name, MAX_PATH) != 0) {
      const wchar_t* base = name;
      for (const wchar_t* c = name; *c != L'\0'; ++c)
        if (*c == L'\\' || *c == L'/') base = c + 1;
      char utf8[3 * MAX_PATH];
      if (WideCharToMultiByte(CP_UTF8, 0, base, -1, utf8, sizeof utf8, nullptr, nullptr) > 0)
        std::snprintf(h.fault_where, sizeof h.fault_where, "%s+0x%llx", utf8,
                      static_cast<unsigned long long>(static_cast<const char*>(e.ExceptionAddress) -
                                                      reinterpret_cast<const char*>(module)));
    }
    if ((e.ExceptionCode == EXCEPTION_ACCESS_VIOLATION || e.ExceptionCode == EXCEPTION_IN_PAGE_ERROR) &&
        e.NumberParameters >= 2) {
      h.fault_memory = 1;
      const ULONG_PTR kind = e.ExceptionInformation[0];
      h.fault_access = kind == 0 ? kRead : kind == 1 ? kWrite : kExecute;
      h.fault_address = e.ExceptionInformation[1];
      PlaceFault(h, the_base, page_bytes, static_cast<std::uintptr_t>(e.ExceptionInformation[1]),
                 [](unsigned lane) { return reinterpret_cast<std::uintptr_t>(guards[lane].load()); });
    }
  }
  // At once, with no clean-up: nothing of the library is to run again.
  TerminateProcess(GetCurrentProcess(), e.ExceptionCode);
  return EXCEPTION_CONTINUE_SEARCH;
}

void OnAbort(int) {
  std::int32_t none = 0;
  if (the_header->fault_signal.compare_exchange_strong(none, kAbortFault)) the_header->fault_lane = this_lane;
  TerminateProcess(GetCurrentProcess(), 3);
}

}  // namespace

Mapped MapShared(const char* handle_text) {
  Mapped m;
  m.base = MapViewOfFile(AsHandle(std::strtoull(handle_text, nullptr, 10)), FILE_MAP_ALL_ACCESS, 0, 0, 0);
  if (m.base == nullptr) TerminateProcess(GetCurrentProcess(), 125);
  m.size = HeaderOf(m.base).size;
  return m;
}

void PrepareWorkerProcess(Header& header, void* base) {
  the_header = &header;
  the_base = base;
  header.worker_pid = static_cast<std::int64_t>(GetCurrentProcessId());
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  page_bytes = info.dwPageSize;
  // No dialog for a crash or a missing file; abort() raises SIGABRT first,
  // which ends the process before it says anything: the parent reports.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  std::signal(SIGABRT, OnAbort);
  // Ctrl-C reaches every process of the console: the parent answers it.
  SetConsoleCtrlHandler(nullptr, TRUE);
  guards = new std::atomic<char*>[header.lanes];
  for (unsigned lane = 0; lane < header.lanes; ++lane) guards[lane].store(nullptr);
  AddVectoredExceptionHandler(1, OnFault);
  ULONG reserve = 64 * 1024;
  SetThreadStackGuarantee(&reserve);
  // The worker ends with the parent, however the parent ends.
  std::thread([parent = AsHandle(header.parent_process)] {
    WaitForSingleObject(parent, INFINITE);
    TerminateProcess(GetCurrentProcess(), 125);
  }).detach();
}

// Windows has no filter of system calls a process can set on itself: the
// library's imports of the calls that delete, rename or move files and
// remove folders are redirected instead (worker/refused_imports.h), as the
// loader maps it and again once it is loaded.  Starting a program is not
// refused: a process the library leaves running is reported as such.
void RefuseHarmfulCalls() { StartRefusingImports(*the_header); }

void RefuseHarmfulCallsOf(const qel::host::ScatterLibrary& library) {
  RefuseImportsOf(static_cast<HMODULE>(library.native_handle()));
}

void PrepareLaneThread(int lane) {
  this_lane = lane;
  // Stack in reserve for the handler, so that a stack overflow is reported.
  ULONG reserve = 64 * 1024;
  SetThreadStackGuarantee(&reserve);
}

int CurrentLane() { return this_lane; }

std::int64_t LaneThreadId() { return static_cast<std::int64_t>(GetCurrentThreadId()); }

std::size_t StackRoom(const char* below) {
  ULONG_PTR low = 0, high = 0;
  GetCurrentThreadStackLimits(&low, &high);
  // Above the reserve kept for the handler and the guard pages.
  const ULONG_PTR floor = low + 128 * 1024;
  const auto at = reinterpret_cast<ULONG_PTR>(below);
  return at > floor ? static_cast<std::size_t>(at - floor) : 0;
}

std::size_t PageBytes() { return page_bytes; }

char* GuardedPage(unsigned lane) {
  char* memory = static_cast<char*>(VirtualAlloc(nullptr, 3 * page_bytes, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS));
  if (memory == nullptr) TerminateProcess(GetCurrentProcess(), 125);
  char* data = memory + page_bytes;
  DWORD old = 0;
  if (!VirtualProtect(data, page_bytes, PAGE_READWRITE, &old)) TerminateProcess(GetCurrentProcess(), 125);
  guards[lane].store(data);
  return data;
}

void WaitRequest(unsigned lane, std::uint32_t seen) {
  Channel& c = ChannelOf(the_base, lane);
  while (c.request.load(std::memory_order_acquire) == seen) WaitForSingleObject(AsHandle(c.request_event), INFINITE);
}

void SignalReply(unsigned lane) { SetEvent(AsHandle(ChannelOf(the_base, lane).reply_event)); }

void SignalStarted() { SetEvent(AsHandle(the_header->phase_event)); }

void WaitQuit() {
  while (the_header->quit.load() == 0) WaitForSingleObject(AsHandle(the_header->quit_event), INFINITE);
}

void EndWorker(int code) {
  // Not ExitProcess: that would run the library's DllMain once more.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  for (;;) Sleep(INFINITE);
}

}  // namespace worker

}  // namespace qel::trace
