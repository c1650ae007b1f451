/*
 * Replaces a file in one step: the content goes to a temporary beside the target, is checked, and
 * is then renamed over it; the stdio variant only adds stream handling around that same path.
 */
#include "output.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include <unistd.h>

namespace qel::trace {

namespace fs = std::filesystem;

void WriteWhole(const fs::path& target, const std::function<void(const fs::path&)>& write) {
  // A dot name with the process id: hidden, unique among concurrent runs, and
  // in the target's folder so that the rename stays on one file system.
  std::string name = ".";
  name += target.filename().string();
  name += ".tmp-";
  name += std::to_string(::getpid());
  const fs::path temporary = target.parent_path() / name;
  try {
    write(temporary);
    std::error_code ec;
    // A writer that returns normally but leaves no file, or an empty one, counts as failed, so an
    // existing target keeps its content.
    if (!fs::is_regular_file(temporary, ec) || fs::file_size(temporary, ec) == 0)
      throw std::runtime_error("nothing was written");
    fs::rename(temporary, target, ec);
    if (ec) throw std::runtime_error(ec.message());
  } catch (const std::exception& e) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    throw std::runtime_error("cannot write '" + target.string() + "': " + e.what());
  }
}

void WriteWholeText(const fs::path& target, const std::function<void(std::FILE*)>& write) {
  WriteWhole(target, [&](const fs::path& temporary) {
    std::FILE* file = std::fopen(temporary.c_str(), "w");
    if (file == nullptr) throw std::runtime_error(std::strerror(errno));
    try {
      write(file);
    } catch (...) {
      std::fclose(file);
      throw;
    }
    // The error flag is read first because the stream is gone after fclose; fclose leads the
    // condition so that it runs even after a failed write.
    const bool failed = std::ferror(file) != 0;
    if (std::fclose(file) != 0 || failed) throw std::runtime_error(std::strerror(errno));
  });
}

}  // namespace qel::trace
