// What a scatter library leaves behind in the process that loads it: the
// state a host shares with the library and would suffer from if a call or
// the library's loading changed it.
//
//   floating-point control   per thread: MXCSR (and the x87 control word) on
//                            x86-64, FPCR on aarch64.  A library that leaves
//                            rounding toward zero, or flush-to-zero and
//                            denormals-are-zero, changes every later double
//                            of the host's thread, the release's own calls
//                            included.  The sticky exception flags are not
//                            compared: every inexact operation sets them.
//   the process              its threads, its children, its open descriptors
//                            (Windows: its handles, of files, processes and
//                            threads by what they refer to, of other kinds
//                            by kind), its working folder, umask and locale,
//                            and its signal dispositions (Windows: the umask
//                            and the dispositions of each C runtime,
//                            msvcrt.dll and the UCRT).
//
// Taken in the worker process before and after the library is loaded, and
// after batches of calls; compared as a host would see the difference, each
// difference one sentence ("the thread's MXCSR is 0x9fc0, not 0x1f80:
// flush-to-zero and denormals-are-zero set").  Only reading here, with one
// exception: a Windows C runtime tells its umask and signal dispositions
// only by setting them, so each is set to what it was last seen to be (which
// changes nothing unless the library changed it) and what was found is put
// back at once.  The state is taken on the worker's own threads while no
// call of the library runs.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qel::trace::host_state {

// ---- Floating-point control --------------------------------------------------

struct FpControl {
  std::uint32_t main = 0;  // MXCSR without its exception flags (x86-64); FPCR (aarch64); 0 elsewhere
  std::uint32_t x87 = 0;   // the x87 control word (x86 only), 0 elsewhere
  bool operator==(const FpControl& o) const { return main == o.main && x87 == o.x87; }
  bool operator!=(const FpControl& o) const { return !(*this == o); }
};

// The calling thread's floating-point control.
FpControl ReadFpControl();
// Sets the calling thread's floating-point control (tests and the worker's
// baseline: a thread starts with what the platform gives).
void WriteFpControl(const FpControl& control);
// What a host's thread starts with: round to nearest, no flush, every
// exception masked (MXCSR 0x1f80, x87 0x037f; FPCR 0).
FpControl DefaultFpControl();

// An empty text when equal; otherwise one sentence, `who` first, e.g.
// "the thread's MXCSR is 0x9fc0, not 0x1f80: flush-to-zero and
// denormals-are-zero set".
std::string DescribeFpChange(const std::string& who, const FpControl& expected, const FpControl& found);

// ---- The process -----------------------------------------------------------------

struct ProcessState {
  int threads = 0;
  std::vector<long long> children;                     // process ids whose parent is this process
  std::map<int, std::string> descriptors;              // open descriptor: what it refers to (Linux)
  std::map<std::uint64_t, std::string> kept_handles;   // Windows: handle of a file, process or thread: which
  std::map<std::uint64_t, std::string> other_handles;  // Windows: handle of any other kind: its type ("Event")
  std::string working_folder;
  int umask = -1;  // -1: not known (Windows: msvcrt.dll's)
  std::string locale;
  std::map<int, std::string> signals;       // signal number: its disposition (Windows: msvcrt.dll's)
  int ucrt_umask = 0;                       // Windows: the UCRT's (ucrtbase.dll), 0 when not loaded
  std::map<int, std::string> ucrt_signals;  // Windows: the UCRT's signal dispositions
};

ProcessState TakeProcessState();

// The differences from `before` to `after`, one sentence each; `threads_added`
// threads are expected (the worker's own).
std::vector<std::string> ProcessChanges(const ProcessState& before, const ProcessState& after, int threads_added = 0);

// The name of a process, as ps shows it ("" when gone).
std::string ProcessName(long long pid);

}  // namespace qel::trace::host_state
