// What an ftp:// task takes from its parameters when it is created: the login
// (from the parameters, or from the address's authority) and the transfer type.
#pragma once

#include <string>

namespace zorvane {

// On entry user and password hold the caller's values; an empty one becomes
// "anonymous" and the anonymous e-mail-style password. When the address's
// authority is "user:password@host[:port]" with both at most 255 characters,
// they replace user and password and host becomes the bare host name; true
// then. Otherwise nothing more changes and the result is false.
bool ParseFtpCredentials(const std::string& address, std::string* user, std::string* password,
                         std::string* host);

// 1 (binary) or 2 (text) for the transferType parameter: 1 binary, 3 binary
// when the address's extension (from its last ".") occurs in binaryExtensions,
// anything else text.
int ChooseTransferType(const std::string& address, int transferType,
                       const std::string& binaryExtensions);

}  // namespace zorvane
