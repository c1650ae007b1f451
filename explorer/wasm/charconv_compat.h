// Included before every source of the explorer's WebAssembly module.
// Debian's emscripten 3.1.6 ships libc++ 13, whose <charconv> has no
// floating-point std::to_chars (libc++ 14 has it), so a call with a double
// would pick the deleted bool overload.  qel-trace's tracing core uses it only
// for the angle its crash report names, which the page never shows; this
// overload writes the shortest %g text that reads back as the same double.
#pragma once
#ifdef __cplusplus
#include <charconv>
#include <cstdio>
#include <cstdlib>
#if defined(_LIBCPP_VERSION) && _LIBCPP_VERSION < 14000
namespace std {
inline to_chars_result to_chars(char* first, char* last, double value) {
  char text[32];
  int length = 0;
  for (int digits = 1; digits <= 17; ++digits) {
    length = snprintf(text, sizeof text, "%.*g", digits, value);
    if (strtod(text, nullptr) == value || value != value) break;
  }
  if (length < 0 || length > last - first) return {last, errc::value_too_large};
  for (int i = 0; i < length; ++i) first[i] = text[i];
  return {first + length, errc()};
}
}  // namespace std
#endif
#endif
