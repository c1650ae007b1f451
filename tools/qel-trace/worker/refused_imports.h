// Windows: the calls that delete, rename or move files and remove folders,
// refused in the scatter library by redirecting its imports of them.  There
// is no filter of system calls a Windows process can set on itself, so the
// library's own import address table (and its delay-load one) is rewritten:
// each slot of DeleteFileW, MoveFileExW, _wunlink, rename ... from whatever
// DLL it is imported is pointed at a refusal of the worker's (for
// SetFileInformationByHandle, one that refuses deleting and renaming the file
// and passes every other call on), which records
// the call in the header (which call, the path in UTF-8, the lane of the
// calling thread or -1, the process) as the Linux filter does, and ends the
// worker at once.  Nothing is deleted, and the parent names the call.
//
// Only the library's module is rewritten: not the worker's own, not a DLL the
// library imports (the C runtime's DLL, a DLL of the library's own).  What is
// not refused: a call through an address the library looks up itself
// (GetProcAddress), through ntdll (NtSetInformationFile, NtDeleteFile), from
// code in another DLL (a C++ runtime DLL's std::filesystem::remove, the
// shell's SHFileOperation), a file opened to be deleted on close, imports by
// ordinal, and anything a process the library starts does.  Starting a process is not refused at all:
// one left running is what the check reports.
#pragma once

#include <windows.h>

#include "worker/worker_protocol.h"

namespace qel::trace::worker {

// Before the library is loaded: the refusals record into `header`, and the
// loader's notification of each DLL it maps rewrites the library's imports as
// soon as they are bound, before the loader runs any code of the library (its
// TLS callbacks, its DllMain and the static initialisers the runtime's
// DllMain runs).  Where the notification is not to be had, the library is
// rewritten only by RefuseImportsOf, once it is loaded.
void StartRefusingImports(Header& header);

// The loaded library's imports rewritten (again, when the notification did it:
// a slot already pointing at its refusal stays so).
void RefuseImportsOf(HMODULE library);

}  // namespace qel::trace::worker
