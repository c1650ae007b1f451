// The progress line on stderr.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace qel::trace {

// Progress while `done` climbs to `total`; shown only when enabled (on a
// terminal) and only once a run has taken a second.
class Progress {
 public:
  Progress(bool enabled, std::uint64_t total) : enabled_(enabled), total_(total) {}
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  // Redraws at most ten times a second.
  void Show(std::uint64_t done);
  // Clears the line, if one was drawn.
  ~Progress();

  // The line for `done` rays after `elapsed` seconds: bar, share, rate and the
  // time left, always kLineWidth characters.
  std::string Line(std::uint64_t done, double elapsed) const;
  static constexpr std::size_t kLineWidth = 78;

 private:
  bool enabled_;
  std::uint64_t total_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_ = start_;
};

}  // namespace qel::trace
