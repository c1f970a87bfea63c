#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "net/socket.h"

namespace zorvane {

bool IsDottedIPv4(const char* text) {
  if (text == nullptr || std::strchr(text, '.') == nullptr) return false;
  // Pieces between dots count, empty ones included; the piece after the last
  // dot counts only when it is not empty.
  std::vector<std::string> parts;
  std::string piece;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '.') {
      parts.push_back(piece);
      piece.clear();
    } else {
      piece += *p;
    }
  }
  if (!piece.empty()) parts.push_back(piece);
  if (parts.size() != 4) return false;
  for (const std::string& part : parts) {
    if (part.size() > 3) return false;
    int value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return false;
  }
  return true;
}

namespace {

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Counts the 16-bit groups of a run of colon-separated groups ("1:2:ab");
// -1 when a group is empty, too long or not hexadecimal. The last group of
// the address may be a dotted IPv4 address, worth two groups.
int CountGroups(std::string_view run, bool mayEndDotted) {
  if (run.empty()) return 0;
  int groups = 0;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t colon = run.find(':', begin);
    const std::string_view group =
        run.substr(begin, colon == std::string_view::npos ? std::string_view::npos : colon - begin);
    if (colon == std::string_view::npos && mayEndDotted &&
        group.find('.') != std::string_view::npos) {
      return IsDottedIPv4(std::string(group).c_str()) && group.back() != '.' ? groups + 2 : -1;
    }
    if (group.empty() || group.size() > 4) return -1;
    for (char c : group) {
      if (!IsHexDigit(c)) return -1;
    }
    ++groups;
    if (colon == std::string_view::npos) return groups;
    begin = colon + 1;
  }
}

}  // namespace

bool IsIPv6Literal(std::string_view text) {
  if (text.find(':') == std::string_view::npos) return false;
  const std::size_t gap = text.find("::");
  if (gap == std::string_view::npos) return CountGroups(text, true) == 8;
  if (text.find("::", gap + 1) != std::string_view::npos) return false;
  const int before = CountGroups(text.substr(0, gap), false);
  const int after = CountGroups(text.substr(gap + 2), true);
  // "::" stands for at least one group of zeros.
  return before >= 0 && after >= 0 && before + after <= 7;
}

std::string AddressForText(const std::string& address) {
  return IsIPv6Literal(address) ? "[" + address + "]" : address;
}

}  // namespace zorvane
