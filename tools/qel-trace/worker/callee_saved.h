// Whether a call keeps the registers that the Windows x64 calling convention
// says a callee must keep (rbx, rbp, rdi, rsi, r12-r15, xmm6-xmm15) and the
// thread's last-error value.  A library that clobbers one of them breaks its
// host in ways no result shows: the host's own variables held in those
// registers change across the call.
//
// The call goes through an assembly thunk that loads a known pattern into
// every such register, calls the function and stores what the registers hold
// after it, then gives the caller its own values back.  Elsewhere (Linux, and
// any other target) the call is made directly and nothing is compared: the
// System V convention is kept by construction of the code the compiler calls.
#pragma once

#include <string>

namespace qel::trace::worker {

// Calls fn(record).  When a callee-saved register or the last-error value
// came back changed, `changed` (if still empty) receives a sentence naming
// them, e.g. "xmm6 and GetLastError (now 87)".
int CallKeepingRegisters(int (*fn)(double*), double* record, std::string& changed);

}  // namespace qel::trace::worker
