/*
 * Checks a redirect's Location value and resolves it against the address it came from, in the
 * manner of RFC 3986 reference resolution. Split breaks a reference into scheme, authority, path
 * and query and drops any fragment. ResolveLocation then combines the base's parts with the
 * reference's and removes dot segments from the path. It accepts only http or https results whose
 * authority is non-empty and holds no byte that would need encoding. Path and query are
 * percent-encoded byte by byte before they are joined.
 */
#include "http/location.h"

namespace zorvane {

namespace {

struct Reference {
  std::optional<std::string> scheme;
  std::optional<std::string> authority;
  std::string path;
  std::optional<std::string> query;
};

bool IsSchemeChar(char c, bool first) {
  const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return letter;
  return letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// RFC 3986, 3: scheme ":" ["//" authority] path ["?" query] ["#" fragment].
Reference Split(std::string_view text) {
  Reference r;
  text = text.substr(0, text.find('#'));
  const std::size_t colon = text.find(':');
  if (colon != std::string_view::npos && colon > 0) {
    bool scheme = true;
    // A scheme is taken only when every byte before the first colon qualifies, so "a/b:c" stays a
    // path and a leading colon never makes one.
    for (std::size_t i = 0; i < colon && scheme; ++i) scheme = IsSchemeChar(text[i], i == 0);
    if (scheme) {
      std::string name(text.substr(0, colon));
      for (char& c : name) {
        // Lower-cased so that "HTTPS" matches the scheme check in ResolveLocation.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      r.scheme = name;
      text.remove_prefix(colon + 1);
    }
  }
  if (text.substr(0, 2) == "//") {
    text.remove_prefix(2);
    // The authority ends at the first "/" or "?"; with neither, all the rest is authority and the
    // path stays empty.
    const std::size_t end = text.find_first_of("/?");
    r.authority = std::string(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end);
  }
  const std::size_t question = text.find('?');
  r.path = std::string(text.substr(0, question));
  if (question != std::string_view::npos) r.query = std::string(text.substr(question + 1));
  return r;
}

// The port of an authority is digits in 1..65535, or empty (the scheme's).
bool PortFits(std::string_view authority) {
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  const std::size_t bracket = authority.rfind(']');
  // Searching after the last "]" skips an IPv6 address's colons, e.g. "[::1]:8080" yields port
  // "8080".
  const std::size_t colon =
      authority.find(':', bracket == std::string_view::npos ? 0 : bracket);
  if (colon == std::string_view::npos) return true;
  const std::string_view port = authority.substr(colon + 1);
  if (port.empty()) return true;
  // Longer ports are refused before summing, so value cannot overflow; "0" and "65536" fail the
  // range test.
  if (port.size() > 5) return false;
  long value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value >= 1 && value <= 65535;
}

// Bytes that may not stand in a request target as they are.
bool NeedsEncoding(unsigned char c) {
  return c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' ||
         c == '`' || c == '{' || c == '|' || c == '}';
}

std::string Encode(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // A space becomes "%20"; "%" itself is kept, so escapes already present pass unchanged.
    if (NeedsEncoding(c)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

// RFC 3986, 5.2.3.
std::string Merge(const Reference& base, std::string_view path) {
  if (base.authority && base.path.empty()) return "/" + std::string(path);
  const std::size_t slash = base.path.rfind('/');
  if (slash == std::string::npos) return std::string(path);
  return base.path.substr(0, slash + 1) + std::string(path);
}

}  // namespace

std::optional<std::string> LocationProblem(std::string_view location) {
  if (location.find_first_of("\r\n") != std::string_view::npos) {
    return std::string("重定向地址中有换行符, 放弃下载");
  }
  const Reference r = Split(location);
  if (r.authority && !PortFits(*r.authority)) {
    return "重定向地址的端口无效[" + *r.authority + "], 放弃下载";
  }
  return std::nullopt;
}

std::string RemoveDotSegments(std::string_view in) {
  std::string rest(in);
  std::string out;
  // Drops the output's last segment together with its leading slash; an output without a slash
  // becomes empty.
  auto dropLastSegment = [&out] {
    const std::size_t slash = out.rfind('/');
    out.resize(slash == std::string::npos ? 0 : slash);
  };
  while (!rest.empty()) {
    // A trace of "/a/b/../c": "/a" and "/b" are copied, "/../c" turns into "/c" and drops "/b",
    // then "/c" is copied, giving "/a/c".
    if (rest.compare(0, 3, "../") == 0) {
      rest.erase(0, 3);
    } else if (rest.compare(0, 2, "./") == 0) {
      rest.erase(0, 2);
    } else if (rest.compare(0, 3, "/./") == 0) {
      rest.erase(0, 2);
    } else if (rest == "/.") {
      rest = "/";
    } else if (rest.compare(0, 4, "/../") == 0) {
      rest.erase(0, 3);
      dropLastSegment();
    } else if (rest == "/..") {
      rest = "/";
      dropLastSegment();
    } else if (rest == "." || rest == "..") {
      rest.clear();
    } else {
      // A segment is copied with its leading slash, up to but not including the next slash.
      const std::size_t next = rest.find('/', rest.front() == '/' ? 1 : 0);
      out += rest.substr(0, next);
      rest.erase(0, next == std::string::npos ? rest.size() : next);
    }
  }
  return out;
}

std::optional<std::string> ResolveLocation(std::string_view baseText,
                                           std::string_view location) {
  // The problems are checked on the raw value, before the surrounding blanks are trimmed.
  if (LocationProblem(location)) return std::nullopt;
  // Blanks around the value are no part of it.
  while (!location.empty() && (location.front() == ' ' || location.front() == '\t')) {
    location.remove_prefix(1);
  }
  while (!location.empty() && (location.back() == ' ' || location.back() == '\t')) {
    location.remove_suffix(1);
  }
  const Reference base = Split(baseText);
  const Reference ref = Split(location);
  Reference t;
  if (ref.scheme) {
    t = ref;
    t.path = RemoveDotSegments(ref.path);
  } else {
    t.scheme = base.scheme;
    if (ref.authority) {
      t.authority = ref.authority;
      t.path = RemoveDotSegments(ref.path);
      t.query = ref.query;
    } else {
      t.authority = base.authority;
      if (ref.path.empty()) {
        t.path = base.path;
        t.query = ref.query ? ref.query : base.query;
      } else {
        t.path = RemoveDotSegments(ref.path.front() == '/' ? ref.path : Merge(base, ref.path));
        t.query = ref.query;
      }
    }
  }
  // Any other scheme, or none on both sides, ends with no result.
  if (t.scheme != "http" && t.scheme != "https") return std::nullopt;
  if (!t.authority || t.authority->empty()) return std::nullopt;
  // The authority is not encoded; any byte that would need it refuses the whole result.
  for (char c : *t.authority) {
    if (NeedsEncoding(static_cast<unsigned char>(c))) return std::nullopt;
  }
  if (t.path.empty()) t.path = "/";
  std::string out = *t.scheme + "://" + *t.authority + Encode(t.path);
  if (t.query) out += "?" + Encode(*t.query);
  return out;
}

}  // namespace zorvane
