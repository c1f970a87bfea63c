// Paths and texts are UTF-8 in the engine; Windows takes file names in UTF-16.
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

}  // namespace zorvane
