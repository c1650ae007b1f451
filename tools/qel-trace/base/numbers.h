// Numbers as qel-trace writes them: the shortest text that reads back to the
// same double.
#pragma once

#include <charconv>
#include <string>

namespace qel::trace {

inline std::string Shortest(double x) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, x);
  return std::string(buffer, result.ptr);
}

// A degree value as the table and file names show it.
inline std::string Degrees(double x) { return Shortest(x); }

// "1 ray", "2 rays".
inline std::string Count(unsigned long long n, const char* singular, const char* plural) {
  return std::to_string(n) + " " + (n == 1 ? singular : plural);
}

}  // namespace qel::trace
