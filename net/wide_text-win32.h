// Paths and texts are UTF-8 inside the program; Windows takes and gives them
// in UTF-16.
#pragma once

#include <windows.h>

#include <string>

namespace zorvane {

// The UTF-16 form of a UTF-8 text; empty when the text is not UTF-8.
inline std::wstring WideText(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                static_cast<int>(utf8.size()), nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                        wide.data(), n);
  return wide;
}

// The UTF-8 form of `length` UTF-16 units (-1: up to the terminating zero,
// which is not kept). Unpaired surrogates become U+FFFD.
inline std::string Utf8Text(const wchar_t* wide, int length) {
  if (!wide || length == 0) return std::string();
  int n = ::WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string text(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide, length, text.data(), n, nullptr, nullptr);
  if (length < 0 && !text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

inline std::string Utf8Text(const std::wstring& wide) {
  return Utf8Text(wide.data(), static_cast<int>(wide.size()));
}

}  // namespace zorvane
