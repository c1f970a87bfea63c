#include "cli/json_line.h"

#include <cmath>
#include <cstdio>

namespace zorvane::cli {
namespace {

// Length of the valid UTF-8 sequence at the start of text, or 0.
size_t Utf8SequenceLength(std::string_view text) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  // Reads the first byte, so text must not be empty; JsonString calls this only while text is
  // non-empty.
  const unsigned char lead = byte(0);
  size_t length;
  unsigned int lowest;  // the least code point of this length: shorter forms are invalid
  unsigned int code;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, lowest = 0x80, code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, lowest = 0x800, code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, lowest = 0x10000, code = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i) & 0x3F);
  }
  // Example: E2 80 AE decodes 0x02, then 0x80, then 0x202E, which is at least 0x800, so the length
  // is 3. E0 80 80 decodes to 0, below 0x800, and is refused.
  if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    const unsigned char c = static_cast<unsigned char>(text.front());
    const size_t length = Utf8SequenceLength(text);
    if (length == 0) {
      out += "\\ufffd";
      text.remove_prefix(1);
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // C1 controls and the bidirectional overrides and isolates are
        // valid JSON as they are, but a terminal that shows the line would
        // act on them.
        unsigned code = c;
        // Only 2- and 3-byte sequences are decoded again. A 4-byte sequence keeps the lead byte
        // (F0–F4) as its code, which lies outside every escaped range, so it is copied as it is.
        if (length == 2) code = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(text[1]) & 0x3Fu);
        if (length == 3) {
          code = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(text[1]) & 0x3Fu) << 6) |
                 (static_cast<unsigned char>(text[2]) & 0x3Fu);
        }
        if (code < 0x20 || (code >= 0x7F && code <= 0x9F) || (code >= 0x202A && code <= 0x202E) ||
            (code >= 0x2066 && code <= 0x2069)) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", code);
          out += escaped;
        } else {
          out.append(text.substr(0, length));
        }
    }
    text.remove_prefix(length);
  }
  out += '"';
  return out;
}

void JsonLine::Name(std::string_view name) {
  // Puts a comma before every pair but the first.
  if (!fields_.empty()) fields_ += ',';
  fields_ += JsonString(name) + ':';
}

JsonLine& JsonLine::Text(std::string_view name, std::string_view value) {
  Name(name);
  fields_ += JsonString(value);
  return *this;
}

JsonLine& JsonLine::Integer(std::string_view name, int64_t value) {
  Name(name);
  fields_ += std::to_string(value);
  return *this;
}

JsonLine& JsonLine::Decimal(std::string_view name, double value) {
  Name(name);
  // NaN and infinity have no JSON literal, so they are written as null.
  if (!std::isfinite(value)) {
    fields_ += "null";
    return *this;
  }
  char text[64];
  // Always three decimals, so 2.5 is written as 2.500.
  std::snprintf(text, sizeof text, "%.3f", value);
  fields_ += text;
  return *this;
}

JsonLine& JsonLine::Null(std::string_view name) {
  Name(name);
  fields_ += "null";
  return *this;
}

}  // namespace zorvane::cli
