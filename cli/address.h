// Checks a download address before it reaches the engine, so that the user
// gets one clear line about what is wrong instead of a refused task, and takes
// an FTP user name out of the address.
#pragma once

#include <string>

namespace zorvane::cli {

struct CheckedAddress {
  std::string url;      // what the engine gets: login data removed, "/" after the host
  std::string scheme;   // lower case: http, https, ftp, mms, mmst or rtsp
  std::string host;     // host name or address, without user and port
  std::string user;     // FTP user named in the address; empty when none
  bool endsInSlash = false;  // the path names no file
};

// False with a one-line reason in *error when the address cannot be used.
bool CheckAddress(const std::string& text, CheckedAddress* out, std::string* error);

}  // namespace zorvane::cli
