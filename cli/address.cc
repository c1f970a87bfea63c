/*
 * Splits a typed address into scheme, optional login, host, optional port and path, and refuses it
 * in turn for an unknown scheme, a line break in a non-web address, any password, a user name
 * outside ftp, a malformed bracketed host, a bad port or an empty host, each with its own message.
 * The fields of *out are written only once every check has passed, so a refused address leaves
 * *out as it was. For ftp, the user name moves out of the url into its own field.
 */
#include "cli/address.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string_view>

#include "net/url.h"

namespace zorvane::cli {
namespace {

constexpr std::array<std::string_view, 6> kSchemes = {"http", "https", "ftp", "mms", "mmst", "rtsp"};

std::string Lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char keeps bytes above 0x7F from reaching tolower as negative values,
  // which is undefined behaviour.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool AllDigits(std::string_view s) {
  // An empty port, as in "host:", is not all digits and is refused.
  return !s.empty() && std::all_of(s.begin(), s.end(),
                                   [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool CheckAddress(const std::string& text, CheckedAddress* out, std::string* error) {
  const size_t sep = text.find("://");
  if (sep == std::string::npos || sep == 0) {
    *error = "not an address: '" + text + "' (expected scheme://host/path)";
    return false;
  }
  const std::string scheme = Lower(std::string_view(text).substr(0, sep));
  if (std::find(kSchemes.begin(), kSchemes.end(), scheme) == kSchemes.end()) {
    *error = "unsupported scheme '" + text.substr(0, sep) +
             "': use http, https, ftp, mms, mmst or rtsp";
    return false;
  }
  // Once decoded into the server's command line, a line break would end it
  // and start a command of the address's choosing.
  if (scheme != "http" && scheme != "https" && HasLineBreakOnceDecoded(text)) {
    *error = "a line break or NUL in the address (%0D, %0A or %00) is refused: it would end "
             "the command sent to the server";
    return false;
  }
  const size_t hostStart = sep + 3;
  const size_t slash = text.find('/', hostStart);
  const std::string authority =
      text.substr(hostStart, slash == std::string::npos ? std::string::npos : slash - hostStart);
  std::string path = slash == std::string::npos ? "/" : text.substr(slash);

  std::string user;
  std::string hostPort = authority;
  // The last '@' splits login from host, so an '@' inside the user name stays with the user.
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) {
    const std::string login = authority.substr(0, at);
    // Anything typed on the command line is visible to other users of the machine.
    const bool web = scheme == "http" || scheme == "https";
    if (login.find(':') != std::string::npos) {
      *error = web ? "a password in the address is refused: give the user with --http-user "
                     "and the password in ZORVANE_HTTP_PASSWORD or at the prompt"
                   : "a password in the address is refused: give the user with --ftp-user "
                     "and the password in ZORVANE_FTP_PASSWORD or at the prompt";
      return false;
    }
    if (web) {
      *error = "a user name in a " + scheme + " address is not supported: give it with "
               "--http-user and the password in ZORVANE_HTTP_PASSWORD or at the prompt";
      return false;
    }
    if (scheme != "ftp") {
      *error = "a user name in a " + scheme + " address is not supported";
      return false;
    }
    user = login;
    hostPort = authority.substr(at + 1);
  }

  std::string host = hostPort;
  size_t colon = hostPort.find(':');
  if (!hostPort.empty() && hostPort[0] == '[') {
    // An IPv6 address: the port's colon is the one after the brackets.
    const std::optional<std::string> inside = BracketedAddress(hostPort);
    if (!inside) {
      *error = "bad IPv6 address '" + hostPort + "' in the address: expected [address] or "
               "[address]:port";
      return false;
    }
    host = *inside;
    // colon is set just past ']': "[addr]:8080" puts it on the ':' before the port, and "[addr]"
    // alone puts it at the end, which means no port.
    colon = hostPort.find(']') + 1;
    if (colon == hostPort.size()) colon = std::string::npos;
  }
  if (colon != std::string::npos) {
    if (hostPort[0] != '[') host = hostPort.substr(0, colon);
    const std::string port = hostPort.substr(colon + 1);
    // The length test comes first and short-circuits, so std::stoi never sees more than five
    // digits and cannot throw out_of_range; "0" and "65536" fail the range test.
    if (!AllDigits(port) || port.size() > 5 || std::stoi(port) < 1 || std::stoi(port) > 65535) {
      *error = "bad port '" + port + "' in the address: expected 1 to 65535";
      return false;
    }
  }
  if (host.empty()) {
    *error = "no host in the address '" + text + "'";
    return false;
  }

  out->scheme = scheme;
  out->host = host;
  out->user = user;
  out->endsInSlash = !path.empty() && path.back() == '/';
  // The engine reads the login only in the user:password@ form, so a bare
  // user goes to it separately and the address keeps just host and port.
  out->url = text.substr(0, hostStart) + hostPort + path;
  return true;
}

}  // namespace zorvane::cli
