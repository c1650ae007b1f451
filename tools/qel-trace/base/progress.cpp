/*
 * Draws a single status line on stderr that overwrites itself with a carriage return and no
 * newline. Show asks the clock whether a redraw is due and takes the text from Line; the
 * destructor blanks the line only when Show has set shown_.
 */
#include "base/progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace qel::trace {

void Progress::Show(std::uint64_t done) {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  // last_ starts equal to start_, so the first draw waits on the one-second test alone.
  if (elapsed < 1.0 || now - last_ < std::chrono::milliseconds(100)) return;
  last_ = now;
  std::fprintf(stderr, "\r%s", Line(done, elapsed).c_str());
  std::fflush(stderr);
  shown_ = true;
}

std::string Progress::Line(std::uint64_t done, double elapsed) const {
  constexpr int kWidth = 30;
  const double share = total_ == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total_);
  // The clamp keeps the bar within its 30 cells when done exceeds total_; a share of 0.5 fills 15.
  const int filled = std::clamp(static_cast<int>(share * kWidth), 0, kWidth);
  const double rate = elapsed > 0.0 ? static_cast<double>(done) / elapsed : 0.0;
  std::string eta = "--";
  if (rate > 0.0) {
    // The min keeps the unsigned subtraction from wrapping when done passes total_. With 100000 of
    // 400000 done at 50000 a second, 6 seconds are left.
    const double left = static_cast<double>(total_ - std::min(done, total_)) / rate;
    char buffer[32];
    if (left < 60.0)
      std::snprintf(buffer, sizeof buffer, "%.0f s", std::ceil(left));
    else if (left < 3600.0)
      std::snprintf(buffer, sizeof buffer, "%d min %02d s", static_cast<int>(left / 60.0), static_cast<int>(left) % 60);
    else
      std::snprintf(buffer, sizeof buffer, "%.1f h", left / 3600.0);
    eta = buffer;
  }
  char line[160];
  std::snprintf(line, sizeof line, "[%-*s] %5.1f%%  %9.3g rays/s  ETA %s", kWidth, std::string(filled, '#').c_str(),
                100.0 * share, rate, eta.c_str());
  // Padded to a fixed width, so a shorter line leaves nothing of a longer one.
  std::string padded = line;
  if (padded.size() < kLineWidth) padded.append(kLineWidth - padded.size(), ' ');
  return padded;
}

Progress::~Progress() {
  if (shown_) std::fprintf(stderr, "\r%*s\r", static_cast<int>(kLineWidth), "");
}

}  // namespace qel::trace
