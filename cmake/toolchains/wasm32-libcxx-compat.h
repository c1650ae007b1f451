// Included before every C++ source of the wasm build (wasm32-emscripten.cmake).
// Debian's emscripten 3.1.6 ships libc++ 13, which lacks C++20's std::bit_cast
// (libc++ 14); it is supplied here from the compiler's builtin, which is what
// libc++ 14 does too.  Other targets are not affected.
#pragma once
#ifdef __cplusplus
#  include <cstddef>  // libc++'s configuration: _LIBCPP_VERSION
#  if defined(_LIBCPP_VERSION) && _LIBCPP_VERSION < 14000
namespace std {
template <class To, class From>
[[nodiscard]] constexpr To bit_cast(const From& from) noexcept {
  static_assert(sizeof(To) == sizeof(From), "bit_cast between types of different sizes");
  return __builtin_bit_cast(To, from);
}
}  // namespace std
#  endif
#endif
