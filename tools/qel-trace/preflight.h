// What qel-trace checks before it traces a ray, so that a run that cannot end
// well is refused at once, in words, instead of failing after the work: paths
// that summary.json cannot record, a --library that is no library for this
// build (a folder, a FIFO, a device, a library for another processor or
// system), the temporary files a killed run left in the output folder, and
// runs that would take unusual memory or disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/trace.h"

namespace qel::trace {

// Where `text` is not UTF-8 (an invalid, overlong, surrogate or truncated
// sequence), e.g. "byte 0xe9 at offset 3 is not UTF-8"; nothing when it is.
std::optional<std::string> Utf8Problem(const std::string& text);

// `text` with every byte that is not part of UTF-8 shown as \xHH, for messages.
std::string ShowBytes(const std::string& text);

// Why the file at `path` cannot be a scatter library for this build of the
// tool, found without loading it: missing (naming the first folder of the path
// that does not exist), a folder, a FIFO, a device or socket, empty, a text
// file or another file that is no program image, a library
// for another processor (an aarch64 .so for the x86-64 tool; a DLL for another
// processor is named by the Windows loader's message) or another system (a Windows DLL on Linux, a Linux .so on
// Windows).  Nothing when it may be one: the loader has the last word.  Never
// opens anything but a regular file, so a FIFO cannot block it.
std::optional<std::string> LibraryFileProblem(const std::filesystem::path& path);

// Why `out` cannot be the output folder, found before the trace: it, or a
// folder above it, is a file (or a FIFO, a device), e.g. "'afile' is a file,
// not a folder".  Nothing when it is a folder or may be created as one.
std::optional<std::string> OutFolderProblem(const std::filesystem::path& out);

// Whether `name` is a temporary file of qel-trace's own: ".NAME.tmp-PID" for
// an output NAME (NamedAsOutput) or the writing mark (kWritingMark) and a
// process id, or the Windows write test
// ".qel-trace-write-test-PID".
bool OwnTemporaryName(const std::string& name);

// Removes the temporaries a run that was killed left in `out` (by name, as
// OwnTemporaryName says; never any other file), and returns their names.
// Called with the folder locked, when no other run can be writing there.
std::vector<std::string> RemoveStaleTemporaries(const std::filesystem::path& out);

// Bytes a run will hold or write that users should hear of before it starts:
// the tracing threads' bins and stacks, distribution.csv (one row per bin per
// angle), rays.csv (one row per ray).
struct Footprint {
  std::uint64_t thread_bytes = 0;        // memory of the tracing threads
  unsigned threads_used = 0;             // threads that get work (no more than chunks)
  std::uint64_t distribution_bytes = 0;  // distribution.csv
  std::uint64_t rays_bytes = 0;          // rays.csv, when written
};
Footprint EstimateFootprint(const Plan& plan, bool csv);

// Memory per tracing thread, measured: the peak resident size of a run of
// 2 * 10^7 rays, mapped, the tool and its worker process together, grew by
// 1.7 GB from -j 1 to -j 4096 (each thread's bins and direction maps, the
// worker's thread with its records, and the chunks in flight).
inline constexpr std::uint64_t kBytesPerThread = 420000;
// A run is warned about above these.
inline constexpr std::uint64_t kUnusualMemory = 256ull << 20;
inline constexpr std::uint64_t kUnusualFile = 1ull << 30;

// The warnings for a run's footprint, printed before it starts; `free_bytes`
// is the space left where the output folder lies (0: unknown), `cores` the
// processors of this machine.
std::vector<std::string> FootprintWarnings(const Footprint& f, const Plan& plan, std::uint64_t free_bytes,
                                           unsigned cores);

// "5.1 GB", "686 MB", "12 kB": decimal units, two or three digits.
std::string Bytes(std::uint64_t bytes);

}  // namespace qel::trace
