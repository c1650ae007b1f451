#include "output/files.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "output/output_files.h"
#include "platform/platform.h"

namespace qel::trace {

namespace fs = std::filesystem;

namespace {

// A dot name with the process id: hidden, unique among concurrent runs, and
// in the target's folder so that the rename stays on one file system.
fs::path TemporaryFor(const fs::path& target) {
  std::string name = ".";
  name += target.filename().string();
  name += ".tmp-";
  name += std::to_string(platform::ProcessId());
  return target.parent_path() / name;
}

}  // namespace

void WriteWhole(const fs::path& target, const std::function<void(const fs::path&)>& write) {
  const fs::path temporary = TemporaryFor(target);
  try {
    write(temporary);
    std::error_code ec;
    if (!fs::is_regular_file(temporary, ec) || fs::file_size(temporary, ec) == 0)
      throw std::runtime_error("nothing was written");
    fs::rename(temporary, target, ec);
    if (ec) throw std::runtime_error(ec.message());
  } catch (const std::exception& e) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    throw std::runtime_error("cannot write '" + platform::PathText(target) + "': " + e.what());
  }
}

void WriteWholeText(const fs::path& target, const std::function<void(std::FILE*)>& write) {
  WriteWhole(target, [&](const fs::path& temporary) {
    std::FILE* file = platform::OpenFile(temporary, "w");
    if (file == nullptr) throw std::runtime_error(std::strerror(errno));
    try {
      write(file);
    } catch (...) {
      std::fclose(file);
      throw;
    }
    // The reason of a write that failed is read as that write left it:
    // before fclose, which sets the error state itself ("Success" on Windows).
    const std::string write_failure = std::ferror(file) != 0 ? platform::LastWriteFailure(temporary) : std::string();
    const bool closed = std::fclose(file) == 0;
    const std::string close_failure = closed ? std::string() : platform::LastWriteFailure(temporary);
    if (!write_failure.empty()) throw std::runtime_error(write_failure);
    if (!closed) throw std::runtime_error(close_failure);
  });
}

StreamedFile::StreamedFile(fs::path target) : target_(std::move(target)) {
  temporary_ = TemporaryFor(target_);
  file_ = platform::OpenFile(temporary_, "w");
  if (file_ == nullptr)
    throw std::runtime_error("cannot write '" + platform::PathText(target_) + "': " + std::strerror(errno));
}

StreamedFile::~StreamedFile() { Discard(); }

void StreamedFile::Discard() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  std::error_code ignored;
  if (!temporary_.empty()) fs::remove(temporary_, ignored);
  temporary_.clear();
}

bool StreamedFile::CheckWrite() {
  if (write_failure_.empty() && file_ != nullptr && std::ferror(file_) != 0)
    write_failure_ = platform::LastWriteFailure(temporary_);
  return write_failure_.empty();
}

void StreamedFile::Commit() {
  CheckWrite();
  const bool closed = std::fclose(file_) == 0;
  const std::string close_failure = closed ? std::string() : platform::LastWriteFailure(temporary_);
  file_ = nullptr;
  std::error_code ec;
  if (!write_failure_.empty() || !closed) {
    const std::string why = !write_failure_.empty() ? write_failure_ : close_failure;
    Discard();
    throw std::runtime_error("cannot write '" + platform::PathText(target_) + "': " + why);
  }
  fs::rename(temporary_, target_, ec);
  if (ec) {
    Discard();
    throw std::runtime_error("cannot write '" + platform::PathText(target_) + "': " + ec.message());
  }
  temporary_.clear();
}

namespace {

std::string NameList(const std::vector<std::string>& names) {
  std::string list;
  for (std::size_t i = 0; i < names.size() && i < 10; ++i) list += (i ? ", " : "") + names[i];
  if (names.size() > 10) list += ", ... (" + std::to_string(names.size()) + " in all)";
  return list;
}

// The plain file names that the summary.json in `out` lists under "files";
// none when there is no such file or it is not a manifest.
std::set<std::string> ListedFiles(const fs::path& out) {
  std::set<std::string> listed;
  std::error_code ec;
  if (!fs::is_regular_file(out / "summary.json", ec)) return listed;
  std::ifstream in(out / "summary.json");
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object() || !json.contains("files") || !json["files"].is_array()) return listed;
  for (const auto& name : json["files"]) {
    if (!name.is_string()) continue;
    const std::string n = name.get<std::string>();
    const fs::path p = fs::u8path(n);
    // Only plain names in this folder: a manifest never reaches outside it.
    if (n.empty() || p.has_parent_path() || p.is_absolute() || n == "." || n == "..") continue;
    listed.insert(n);
  }
  return listed;
}

}  // namespace

void MarkWriting(const fs::path& out) {
  try {
    WriteWholeText(out / kWritingMark, [](std::FILE* f) {
      std::fputs("qel-trace is writing its results into this folder; --overwrite replaces them\n", f);
    });
  } catch (const std::exception&) {
    // Without the mark a killed run's files are refused by --overwrite, not lost.
  }
}

void UnmarkWriting(const fs::path& out) {
  std::error_code ignored;
  fs::remove(out / kWritingMark, ignored);
}

std::optional<std::string> PrepareOutputFolder(const fs::path& out, bool overwrite) {
  std::vector<std::string> present;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(out, ec)) present.push_back(entry.path().filename().string());
  if (ec) return "--out: cannot read folder '" + out.string() + "': " + ec.message();
  std::sort(present.begin(), present.end());
  if (present.empty()) return std::nullopt;
  if (!overwrite)
    return "--out: folder '" + out.string() + "' already holds files (" + NameList(present) +
           "); choose an empty folder, or pass --overwrite to replace the files of the previous run";
  // Files named as this tool names its outputs but not listed by the previous
  // run (an older run's maps at another angle, a run without a manifest) would
  // be replaced or left beside the new results: refused before anything is
  // removed.  Other files (notes, the user's own) and folders stay and are no
  // obstacle.
  std::set<std::string> listed = ListedFiles(out);
  // A run that was writing its results when it ended left them unlisted:
  // they are the tool's own (the run started with none beside its
  // manifest's), and so is its mark.
  const bool marked = fs::is_regular_file(out / kWritingMark, ec);
  std::vector<std::string> unlisted;
  for (const std::string& name : present)
    if (listed.count(name) == 0 && NamedAsOutput(name) && fs::is_regular_file(out / fs::u8path(name), ec))
      unlisted.push_back(name);
  if (marked) {
    listed.insert(unlisted.begin(), unlisted.end());
    listed.insert(kWritingMark);
    unlisted.clear();
  }
  if (!unlisted.empty())
    return "--out: folder '" + out.string() + "' holds " + NameList(unlisted) +
           ", named as qel-trace's results but not listed in the previous run's summary.json; --overwrite removes "
           "only the files listed there: move these away or choose another folder";
  for (const std::string& name : listed) {
    const fs::path p = out / fs::u8path(name);
    if (!fs::is_regular_file(p, ec)) continue;
    fs::remove(p, ec);
    if (ec) return "--out: cannot remove '" + p.string() + "': " + ec.message();
  }
  return std::nullopt;
}

}  // namespace qel::trace
