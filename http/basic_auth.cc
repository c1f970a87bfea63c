/*
 * Tells whether a response head's WWW-Authenticate fields offer the Basic scheme, and builds the
 * Authorization line that answers it. Each field value is split at commas outside quoted strings,
 * and each item's first token is taken as a possible scheme.
 */
#include "http/basic_auth.h"

#include <vector>

#include "http/header_fields.h"

namespace zorvane {
namespace {

// The items of a comma-separated list, commas inside quoted strings kept.
std::vector<std::string_view> ListItems(std::string_view value) {
  std::vector<std::string_view> items;
  bool quoted = false;
  std::size_t begin = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (quoted && c == '\\') {
      // Skipping the escaped character keeps an escaped quote from ending the quoted string.
      ++i;  // the escaped character, whatever it is
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      items.push_back(value.substr(begin, i - begin));
      begin = i + 1;
    }
  }
  // The last item, empty when the value ends in a comma; an empty value gives one empty item.
  items.push_back(value.substr(std::min(begin, value.size())));
  return items;
}

std::string Base64(std::string_view data) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < data.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, data.size() - i);
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      // Short groups are padded with zero bytes: "Ma" (n=2) gives 'M'<<16 | 'a'<<8.
      group = group << 8 | (k < n ? static_cast<unsigned char>(data[i + k]) : 0u);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      // n bytes fill n+1 digits and '=' pads the rest, so "Ma" becomes "TWE=".
      out += k <= n ? kDigits[(group >> (18 - 6 * k)) & 0x3F] : '=';
    }
  }
  return out;
}

}  // namespace

bool ChallengesBasic(std::string_view head) {
  for (const std::string& field : FindHeaderFields(head, "WWW-Authenticate")) {
    for (std::string_view item : ListItems(field)) {
      while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
      // A challenge starts with its scheme; an auth-param ("realm=...") does not.
      const std::string_view first = item.substr(0, item.find_first_of(" \t"));
      if (first.find('=') == std::string_view::npos && HeaderListHas(first, "Basic")) return true;
    }
  }
  return false;
}

std::string BasicAuthorizationLine(std::string_view user, std::string_view password) {
  std::string pair(user);
  pair += ':';
  pair += password;
  return "Authorization: Basic " + Base64(pair) + "\r\n";
}

}  // namespace zorvane
