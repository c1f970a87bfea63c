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

constexpr char kEsc = 0x1B;
constexpr char kBel = 0x07;
// An extension longer than this is more likely part of the name.
constexpr std::size_t kMaxKeptExtension = 32;

bool IsContinuationByte(unsigned char b) { return (b & 0xC0) == 0x80; }

// Where the sequence that begins at `at` with an introducer ends (one past
// it). `csi`: parameters and intermediates up to a final byte; otherwise a
// control string up to BEL or ST (ESC \ or U+009C).
std::size_t SkipSequence(std::string_view text, std::size_t at, bool csi) {
  std::size_t i = at;
  while (i < text.size()) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (csi) {
      ++i;
      if (b >= 0x40 && b <= 0x7E) return i;
      if (b < 0x20 || b > 0x3F) return i - 1;  // broken off: the rest is text again
      continue;
    }
    if (text[i] == kBel) return i + 1;
    if (text[i] == kEsc && i + 1 < text.size() && text[i + 1] == '\\') return i + 2;
    if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x9C) {
      return i + 2;
    }
    ++i;
  }
  return i;
}

// U+202A..U+202E (embeddings and overrides) and U+2066..U+2069 (isolates)
// at `at`, in UTF-8: they would show "clip\u202Egnp.exe" as "clipexe.png".
bool TurnsTextAround(std::string_view text, std::size_t at) {
  if (at + 2 >= text.size() || static_cast<unsigned char>(text[at]) != 0xE2) return false;
  const unsigned char second = static_cast<unsigned char>(text[at + 1]);
  const unsigned char third = static_cast<unsigned char>(text[at + 2]);
  return (second == 0x80 && third >= 0xAA && third <= 0xAE) ||
         (second == 0x81 && third >= 0xA6 && third <= 0xA9);
}

}  // namespace

std::string StripControlSequences(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  std::size_t i = 0;
  while (i < name.size()) {
    const unsigned char b = static_cast<unsigned char>(name[i]);
    // C1 controls are the two bytes C2 80 .. C2 9F in UTF-8; 9B and 9D, 90,
    // 98, 9E and 9F open sequences as ESC [ and ESC ] and the others do.
    int introducer = -1;  // the byte after ESC that the control stands for
    std::size_t after = i + 1;
    if (name[i] == kEsc) {
      if (i + 1 < name.size()) {
        introducer = static_cast<unsigned char>(name[i + 1]);
        after = i + 2;
      } else {
        introducer = 0;
      }
    } else if (b == 0xC2 && i + 1 < name.size() &&
               static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
      introducer = static_cast<unsigned char>(name[i + 1]) - 0x40;
      after = i + 2;
    }
    if (introducer >= 0) {
      if (introducer == '[') {
        i = SkipSequence(name, after, true);
      } else if (introducer == ']' || introducer == 'P' || introducer == 'X' ||
                 introducer == '^' || introducer == '_') {
        i = SkipSequence(name, after, false);
      } else if (name[i] == kEsc && introducer >= 0x20 && introducer <= 0x7E) {
        i = after;  // a two-byte escape
      } else {
        i = name[i] == kEsc ? i + 1 : after;
      }
      continue;
    }
    if (b < 0x20 || b == 0x7F) {
      ++i;
      continue;
    }
    if (TurnsTextAround(name, i)) {
      i += 3;
      continue;
    }
    out += name[i];
    ++i;
  }
  return out;
}

std::string CutFileName(std::string_view name, std::size_t limit) {
  if (name.size() <= limit) return std::string(name);
  auto cutAt = [](std::string_view text, std::size_t n) {
    while (n > 0 && n < text.size() && IsContinuationByte(static_cast<unsigned char>(text[n]))) {
      --n;
    }
    return text.substr(0, n);
  };
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot > 0 && name.size() - dot <= kMaxKeptExtension &&
      name.size() - dot < limit) {
    const std::string_view extension = name.substr(dot);
    return std::string(cutAt(name.substr(0, dot), limit - extension.size())) +
           std::string(extension);
  }
  return std::string(cutAt(name, limit));
}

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
