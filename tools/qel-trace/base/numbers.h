// Numbers as qel-trace writes them: the shortest text that reads back to the
// same double.
#pragma once

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace qel::trace {

#if defined(_LIBCPP_VERSION) && _LIBCPP_VERSION < 14000
// libc++ 13 (Debian's emscripten, which builds the explorer's core) has no
// std::to_chars for double.  The same text from the C library: the fewest
// significant digits that read back to `x` (printf's %e, correctly rounded),
// written as %e or as %f at the same digits, whichever is shorter, %f on a
// tie, as to_chars chooses.
inline std::string Shortest(double x) {
  if (!std::isfinite(x)) return std::isnan(x) ? (std::signbit(x) ? "-nan" : "nan") : (x < 0 ? "-inf" : "inf");
  char scientific[40];
  int digits = 1;
  for (; digits < 17; ++digits) {
    std::snprintf(scientific, sizeof scientific, "%.*e", digits - 1, x);
    if (std::strtod(scientific, nullptr) == x) break;
  }
  std::snprintf(scientific, sizeof scientific, "%.*e", digits - 1, x);
  const int exponent = std::atoi(std::strchr(scientific, 'e') + 1);
  char fixed[400];
  std::snprintf(fixed, sizeof fixed, "%.*f", std::max(0, digits - 1 - exponent), x);
  return std::strlen(fixed) <= std::strlen(scientific) ? fixed : scientific;
}
#else
inline std::string Shortest(double x) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, x);
  return std::string(buffer, result.ptr);
}
#endif

// A degree value as the table and file names show it.
inline std::string Degrees(double x) { return Shortest(x); }

// "1 ray", "2 rays".
inline std::string Count(unsigned long long n, const char* singular, const char* plural) {
  return std::to_string(n) + " " + (n == 1 ? singular : plural);
}

}  // namespace qel::trace
