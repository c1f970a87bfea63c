/*
 * Splits an mms-style address into scheme, optional user and password, host, optional port and
 * path, and returns false on any malformed part. The text after the first "://" is cut at the
 * earlier of "/" and ";": the authority lies before the cut and the path after it.
 */
#include "mms/mms_address.h"

namespace zorvane {

namespace {

// A decimal port that fits 16 bits; an empty text is not a port.
bool ParsePort(const std::string& text, int* port) {
  // More than five digits is refused before the loop, so value cannot overflow an int.
  if (text.empty() || text.size() > 5) return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value > 65535) return false;
  *port = value;
  return true;
}

}  // namespace

bool MmsParseAddress(const std::string& text, MmsAddress* out) {
  *out = MmsAddress{};
  const size_t marker = text.find("://");
  // An empty scheme, as in "://host", is refused.
  if (marker == std::string::npos || marker == 0) return false;
  out->scheme = text.substr(0, marker);
  const std::string rest = text.substr(marker + 3);

  // An "@" counts only when it comes before the path, so an "@" inside the path stays part of the
  // path.
  const size_t at = rest.find('@');
  const size_t slash = rest.find('/');
  const size_t semicolon = rest.find(';');
  // A ";" ahead of every "/" starts the path's parameters.
  size_t pathStart = slash;
  // Example: "h:99;a/b" is cut at ";", giving host "h", port 99 and path "/;a/b".
  if (semicolon != std::string::npos && (slash == std::string::npos || semicolon < slash)) {
    pathStart = semicolon;
  }
  const size_t hostEnd = pathStart == std::string::npos ? rest.size() : pathStart;

  size_t hostStart = 0;
  if (at != std::string::npos && at < hostEnd) {
    const std::string userPart = rest.substr(0, at);
    const size_t colon = userPart.find(':');
    if (colon != std::string::npos) {
      out->user = userPart.substr(0, colon);
      out->password = userPart.substr(colon + 1);
      // A colon with nothing after it is refused, and so is an empty user.
      if (out->password.empty()) return false;
    } else {
      out->user = userPart;
    }
    if (out->user.empty()) return false;
    hostStart = at + 1;
  }

  const std::string hostPart = rest.substr(hostStart, hostEnd - hostStart);
  // A bracketed host keeps everything inside the brackets; empty brackets are refused, and after
  // "]" only ":port" may follow.
  if (!hostPart.empty() && hostPart[0] == '[') {
    const size_t close = hostPart.find(']');
    if (close == std::string::npos || close == 1) return false;
    out->host = hostPart.substr(1, close - 1);
    const std::string after = hostPart.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':' || !ParsePort(after.substr(1), &out->port)) return false;
    }
  } else {
    const size_t colon = hostPart.find(':');
    out->host = hostPart.substr(0, colon);
    if (out->host.empty()) return false;
    // A colon with no valid port after it, as in "h:", fails ParsePort.
    if (colon != std::string::npos && !ParsePort(hostPart.substr(colon + 1), &out->port)) {
      return false;
    }
  }

  if (pathStart == std::string::npos) {
    out->path = "/";
  } else if (rest[pathStart] == ';') {
    out->path = "/" + rest.substr(pathStart);
  } else {
    out->path = rest.substr(pathStart);
  }
  return true;
}

}  // namespace zorvane
