/*
 * Finds the filename* parameter of a Content-Disposition value and decodes its RFC 8187 form
 * (charset, quote, language, quote, percent-encoded bytes) into a UTF-8 name. EncodedParameter
 * splits the value at ';' and compares trimmed parameter names without letter case.
 * DispositionEncodedFileName then checks the charset, skips the language and decodes byte by byte;
 * any malformed escape or disallowed character makes the result absent.
 */
#include "http/disposition.h"

#include "http/header_fields.h"

namespace zorvane {

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = Lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool IsAttrChar(char c) {
  // RFC 8187 attr-char; everything else must come percent-encoded.
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$&+-.^_`|~").find(c) != std::string_view::npos;
}

// The text of the `filename*` parameter up to its ";" or the end, without
// blanks around it; absent when no parameter has that name.
std::optional<std::string_view> EncodedParameter(std::string_view value) {
  std::size_t at = 0;
  while (at < value.size()) {
    std::size_t semicolon = value.find(';', at);
    std::string_view item = value.substr(at, semicolon == std::string_view::npos
                                                 ? std::string_view::npos
                                                 : semicolon - at);
    const std::size_t equals = item.find('=');
    if (equals != std::string_view::npos) {
      std::string_view name = item.substr(0, equals);
      while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
      while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
      // The name is compared whole, so a parameter called "filename" never matches "filename*".
      if (SameLetters(name, "filename*")) {
        std::string_view text = item.substr(equals + 1);
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
          text.remove_prefix(1);
        }
        // Trailing CR and LF are trimmed along with blanks.
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t' ||
                                 text.back() == '\r' || text.back() == '\n')) {
          text.remove_suffix(1);
        }
        return text;
      }
    }
    if (semicolon == std::string_view::npos) break;
    at = semicolon + 1;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> DispositionEncodedFileName(std::string_view value) {
  std::optional<std::string_view> parameter = EncodedParameter(value);
  if (!parameter) return std::nullopt;
  // The two quotes enclose the language tag, which may be empty and is not used. In
  // "UTF-8''a%20b.txt" the charset is "UTF-8", and the encoded text "a%20b.txt" gives "a b.txt".
  const std::size_t quote1 = parameter->find('\'');
  if (quote1 == std::string_view::npos) return std::nullopt;
  const std::size_t quote2 = parameter->find('\'', quote1 + 1);
  if (quote2 == std::string_view::npos) return std::nullopt;
  const std::string_view charset = parameter->substr(0, quote1);
  const bool utf8 = SameLetters(charset, "utf-8");
  if (!utf8 && !SameLetters(charset, "iso-8859-1")) return std::nullopt;
  const std::string_view encoded = parameter->substr(quote2 + 1);
  std::string name;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    unsigned char byte;
    if (encoded[i] == '%') {
      // An escape needs two characters after the '%', so a trailing "%4" is refused.
      if (i + 2 >= encoded.size()) return std::nullopt;
      const int high = HexValue(encoded[i + 1]);
      const int low = HexValue(encoded[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      byte = static_cast<unsigned char>(high * 16 + low);
      i += 2;
    } else if (IsAttrChar(encoded[i])) {
      byte = static_cast<unsigned char>(encoded[i]);
    } else {
      return std::nullopt;
    }
    // ISO-8859-1 bytes from 0x80 up become two UTF-8 bytes: 0xE9 gives 0xC3 0xA9. Under UTF-8
    // every byte is copied as it came.
    if (utf8 || byte < 0x80) {
      name += static_cast<char>(byte);
    } else {
      name += static_cast<char>(0xC0 | (byte >> 6));
      name += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  // An empty encoded part, as in "UTF-8''", yields no name.
  if (name.empty()) return std::nullopt;
  return name;
}

}  // namespace zorvane
