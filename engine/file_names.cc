#include "engine/file_names.h"

#include <cstring>

namespace zorvane {

namespace {

constexpr std::size_t kMaxDecodeInput = 2048;
constexpr std::size_t kMaxDecodeOutput = 1023;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An optional sign and leading digits; anything else reads as 0.
int ReadCounter(const std::string& text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int value = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    value = value * 10 + (text[i] - '0');  // at most two bytes: no overflow
    ++i;
  }
  return negative ? -value : value;
}

}  // namespace

std::optional<std::string> PercentDecode(const char* text) {
  if (text == nullptr) return std::nullopt;
  const std::size_t length = std::strlen(text);
  if (length > kMaxDecodeInput) return std::nullopt;

  std::string out;
  out.reserve(length);
  std::size_t i = 0;
  while (i < length) {
    const char c = text[i];
    if (c == '%') {
      if (length - i < 3) break;  // fewer than two bytes after the "%"
      const int high = HexValue(text[i + 1]);
      const int low = HexValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
      } else {
        out.append(text + i, 3);
      }
      i += 3;
    } else {
      out += (c == '+') ? ' ' : c;
      ++i;
    }
    if (out.size() >= kMaxDecodeOutput) break;
  }
  if (out.size() > kMaxDecodeOutput) out.resize(kMaxDecodeOutput);
  return out;
}

std::string AppendFileName(const std::string& path, const std::string& name) {
  const std::size_t slash = name.rfind('/');
  return path + (slash == std::string::npos ? name : name.substr(slash + 1));
}

std::optional<std::string> NextAutoName(const std::string& name, int room) {
  const std::size_t dot = name.find('.');
  const bool hasDot = dot != std::string::npos;
  std::string stem = hasDot ? name.substr(0, dot) : name;
  const std::string extension = hasDot ? name.substr(dot + 1) : std::string();

  std::string counter = "1";
  const std::size_t open = name.find('(');
  if (!stem.empty() && stem.back() == ')' && open != std::string::npos && open < stem.size()) {
    // The ")" must come one or two bytes after the "(", inside the stem.
    std::size_t counterLength = 0;
    if (open + 2 < stem.size() && stem[open + 2] == ')') {
      counterLength = 1;
    } else if (open + 3 < stem.size() && stem[open + 3] == ')') {
      counterLength = 2;
    } else {
      return std::nullopt;
    }
    const std::string c = stem.substr(open + 1, counterLength);
    stem.resize(stem.size() - (counterLength + 2));
    const int n = ReadCounter(c);
    if (n != 0) {
      if (n + 1 >= 100) return std::nullopt;
      counter = std::to_string(n + 1);
    } else {
      counter = c;
    }
  }

  std::string next = stem + "(" + counter + ")";
  if (hasDot) next += "." + extension;
  if (static_cast<long long>(next.size()) + 1 > room) return std::nullopt;
  return next;
}

}  // namespace zorvane
