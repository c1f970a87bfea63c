#include <cstring>
#include <string>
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

}  // namespace zorvane
