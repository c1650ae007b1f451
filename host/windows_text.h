// UTF-8 <-> UTF-16 for the Windows API, whose wide-character functions are
// the only ones that take every path and print every message.  Conversions go
// through MultiByteToWideChar / WideCharToMultiByte with CP_UTF8, never byte
// by byte, so characters outside ASCII (and outside the BMP) survive.
#pragma once

#ifndef _WIN32
#  error "windows_text.h is for Windows builds only"
#endif

#ifndef NOMINMAX
#  define NOMINMAX  // std::min and std::max, not the macros
#endif
#include <windows.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace qel::host {

// Throws std::runtime_error for bytes that are not UTF-8.
inline std::wstring WideFromUtf8(std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (length <= 0) throw std::runtime_error("'" + std::string(text) + "' is not valid UTF-8");
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), length);
  return wide;
}

// A lone surrogate (which Windows file names may hold) becomes U+FFFD.
inline std::string Utf8FromWide(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string text(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), length, nullptr, nullptr);
  return text;
}

// The system's own words for a GetLastError() code, in UTF-8, without the
// trailing line break; "%1" (the file a message speaks of) is filled with
// `subject`.
inline std::string SystemMessage(DWORD error, std::string_view subject = "the file") {
  wchar_t* buffer = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string message = length != 0 ? Utf8FromWide(std::wstring_view(buffer, length)) : std::string();
  if (buffer != nullptr) LocalFree(buffer);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
    message.pop_back();
  for (std::size_t at = message.find("%1"); at != std::string::npos; at = message.find("%1", at + subject.size()))
    message.replace(at, 2, subject);
  if (message.empty()) message = "system error " + std::to_string(error);
  return message;
}

}  // namespace qel::host
