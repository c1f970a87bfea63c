// The parts of an mms:// or mmst:// address. The session always connects to
// port 1755; user, password and port are taken apart only to find the host
// and the path.
#pragma once

#include <string>

namespace zorvane {

struct MmsAddress {
  std::string scheme;
  std::string user;
  std::string password;
  std::string host;
  int port = 0;  // as written; 0 when none
  std::string path;
};

// False when the address is malformed.
bool MmsParseAddress(const std::string& text, MmsAddress* out);

}  // namespace zorvane
