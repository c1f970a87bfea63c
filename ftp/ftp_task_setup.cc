#include "ftp/ftp_task_setup.h"

#include "engine/task_param.h"
#include "net/url.h"

namespace zorvane {

namespace {

constexpr std::size_t kCredentialLimit = 255;

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool ParseFtpCredentials(const std::string& address, std::string* user, std::string* password,
                         std::string* host) {
  if (user->empty()) *user = "anonymous";
  if (password->empty()) *password = kAnonymousFtpPassword;

  // The address parser also takes misspelt schemes; the authority is only
  // looked for behind an "ft?://" prefix.
  if (address.size() < 6 || Lower(address[0]) != 'f' || Lower(address[1]) != 't' ||
      address.compare(3, 3, "://") != 0) {
    return false;
  }
  const std::size_t start = 6;
  std::size_t slash = address.find('/', start);
  if (slash == std::string::npos) slash = address.size();
  const std::string authority = address.substr(start, slash - start);
  const std::size_t at = authority.find('@');
  if (at == std::string::npos) return false;
  const std::size_t colon = authority.find(':');
  if (colon == std::string::npos || colon > at) return false;
  const std::string addressUser = authority.substr(0, colon);
  const std::string addressPassword = authority.substr(colon + 1, at - colon - 1);
  if (addressUser.size() > kCredentialLimit || addressPassword.size() > kCredentialLimit) {
    return false;
  }
  *user = addressUser;
  *password = addressPassword;
  const std::string rest = authority.substr(at + 1);
  *host = BracketedAddress(rest).value_or(rest.substr(0, rest.find(':')));
  return true;
}

int ChooseTransferType(const std::string& address, int transferType,
                       const std::string& binaryExtensions) {
  if (transferType == 1) return 1;
  if (transferType != 3) return 2;
  const std::size_t dot = address.rfind('.');
  // Without an extension there is nothing to tell a text file by; binary
  // keeps the bytes as they are.
  if (dot == std::string::npos) return 1;
  return binaryExtensions.find(address.substr(dot)) != std::string::npos ? 1 : 2;
}

}  // namespace zorvane
