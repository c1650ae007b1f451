// Debian's emscripten ships a libc++ whose <bit> lacks std::bit_cast; the
// compiler's builtin does the same bit copy.  Force-included into the
// explorer's WebAssembly build only.
#pragma once
#include <bit>
#if !defined(__cpp_lib_bit_cast)
namespace std {
template <class To, class From>
constexpr To bit_cast(const From& from) noexcept {
  return __builtin_bit_cast(To, from);
}
}  // namespace std
#endif
