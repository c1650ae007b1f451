// The output folder and its files.  Every file is written to a temporary name
// in its folder, checked and renamed, so it appears whole or not at all; the
// folder's summary.json is its manifest, which --overwrite trusts to tell the
// previous run's files from the user's own.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace qel::trace {

// Writes `target` through `write`, which fills a temporary file in the same
// folder; the temporary is renamed over `target` only when `write` returns,
// so a reader never sees a partial file.  Throws std::runtime_error naming the
// file when it cannot be written; the temporary is removed then.
void WriteWhole(const std::filesystem::path& target, const std::function<void(const std::filesystem::path&)>& write);

// The same for text written through a stdio stream.
void WriteWholeText(const std::filesystem::path& target, const std::function<void(std::FILE*)>& write);

// A file written bit by bit while the rays come: a temporary until Commit()
// renames it; removed when it is discarded or destroyed uncommitted.
class StreamedFile {
 public:
  explicit StreamedFile(std::filesystem::path target);  // throws when it cannot be created
  ~StreamedFile();
  StreamedFile(const StreamedFile&) = delete;
  StreamedFile& operator=(const StreamedFile&) = delete;
  std::FILE* file() const { return file_; }
  // Called on the writing thread right after each write to file(): keeps the
  // reason of the first write that failed, read then (platform's
  // LastWriteFailure), since any later call may change it.  Returns false once a write has failed, so
  // that the writer may stop.
  bool CheckWrite();
  bool failed() const { return !write_failure_.empty(); }
  void Commit();  // throws std::runtime_error naming the file and the failed write's reason
  void Discard();
  const std::filesystem::path& target() const { return target_; }

 private:
  std::filesystem::path target_, temporary_;
  std::FILE* file_ = nullptr;
  std::string write_failure_;  // why the first write that failed did, in words
};

// The mark of a run writing its results into the folder: written before the
// first of them, removed once summary.json was tried, however that ended.  A
// folder that holds it holds the results of a run that was killed meanwhile,
// which no summary.json lists and --overwrite replaces.
inline constexpr const char* kWritingMark = ".qel-trace-writing";
void MarkWriting(const std::filesystem::path& out);    // best effort: a run goes on without it
void UnmarkWriting(const std::filesystem::path& out);  // once summary.json is written

// The folder's files that a new run would leave beside its own, or that it
// must remove first.  Without `overwrite`, any file in `out` is a problem:
// returns the message naming them.  With it, removes the files the previous
// run's summary.json lists (and only those; every file named as a result when
// the folder holds kWritingMark, which goes too) and returns nothing; returns
// the message, having removed nothing, when the folder holds files named as
// results that no manifest lists, or when a file cannot be removed.
std::optional<std::string> PrepareOutputFolder(const std::filesystem::path& out, bool overwrite);

}  // namespace qel::trace
