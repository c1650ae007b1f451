// Files a trace writes, each whole or not at all.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

namespace qel::trace {

// Writes `target` through `write`, which fills a temporary file in the same
// folder; the temporary is renamed over `target` only when `write` returns,
// so a reader never sees a partial file.  Throws std::runtime_error naming the
// file when it cannot be written; the temporary is removed then.
void WriteWhole(const std::filesystem::path& target, const std::function<void(const std::filesystem::path&)>& write);

// The same for text written through a stdio stream.
void WriteWholeText(const std::filesystem::path& target, const std::function<void(std::FILE*)>& write);

}  // namespace qel::trace
