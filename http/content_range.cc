#include "http/content_range.h"

#include <limits>

namespace zorvane {

namespace {

// Decimal digits at the front of `text`, taken off it; absent when there are
// none or the number passes 2^63-1.
std::optional<std::int64_t> TakeNumber(std::string_view& text) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::size_t i = 0;
  std::int64_t number = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    const int digit = text[i] - '0';
    // Checked before multiplying: number * 10 + digit would pass kMax exactly when number > (kMax
    // - digit) / 10.
    if (number > (kMax - digit) / 10) return std::nullopt;
    number = number * 10 + digit;
    ++i;
  }
  if (i == 0) return std::nullopt;
  text.remove_prefix(i);
  return number;
}

bool TakeChar(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

}  // namespace

std::optional<ContentRange> ParseContentRange(std::string_view value) {
  static constexpr std::string_view kUnit = "bytes";
  if (value.size() < kUnit.size()) return std::nullopt;
  // The unit is compared without letter case, so "Bytes" and "BYTES" pass.
  for (std::size_t i = 0; i < kUnit.size(); ++i) {
    char c = value[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kUnit[i]) return std::nullopt;
  }
  value.remove_prefix(kUnit.size());
  if (!TakeChar(value, ' ')) return std::nullopt;
  while (TakeChar(value, ' ')) {
  }
  ContentRange range;
  if (TakeChar(value, '*')) {
    if (!TakeChar(value, '/')) return std::nullopt;
    std::optional<std::int64_t> total = TakeNumber(value);
    if (!total || !value.empty()) return std::nullopt;
    range.total = *total;
    return range;
  }
  std::optional<std::int64_t> first = TakeNumber(value);
  if (!first || !TakeChar(value, '-')) return std::nullopt;
  std::optional<std::int64_t> last = TakeNumber(value);
  if (!last || !TakeChar(value, '/') || *last < *first) return std::nullopt;
  range.first = *first;
  range.last = *last;
  if (TakeChar(value, '*')) {
    if (!value.empty()) return std::nullopt;
    return range;
  }
  std::optional<std::int64_t> total = TakeNumber(value);
  // For "bytes 0-99/100": first 0, last 99, total 100, so last < total holds and length() is 100;
  // "bytes 0-100/100" is refused.
  if (!total || !value.empty() || *last >= *total) return std::nullopt;
  range.total = *total;
  return range;
}

}  // namespace zorvane
