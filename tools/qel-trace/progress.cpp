/*
 * Draws a progress bar on stderr, redrawn in place at most ten times a second after the first
 * second, and blanks it on destruction if it was drawn.
 */
#include "progress.h"

#include <cstdio>
#include <string>

namespace qel::trace {

void Progress::Show(std::uint64_t done) {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  if (elapsed < 1.0 || now - last_ < std::chrono::milliseconds(100)) return;
  last_ = now;
  constexpr int kWidth = 40;
  const double share = static_cast<double>(done) / static_cast<double>(total_);
  // Half the work done fills 20 of the 40 cells.
  const int filled = static_cast<int>(share * kWidth);
  std::fprintf(stderr, "\r[%-*s] %5.1f%%  %.3g rays/s", kWidth, std::string(filled, '#').c_str(), 100.0 * share,
               static_cast<double>(done) / elapsed);
  std::fflush(stderr);
  shown_ = true;
}

Progress::~Progress() {
  if (shown_) std::fprintf(stderr, "\r%*s\r", 80, "");
}

}  // namespace qel::trace
