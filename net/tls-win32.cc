// Windows builds have no TLS yet: Schannel is to come behind this seam. Every
// https connection fails at its start with a reason that says so.
#include "net/tls.h"

namespace zorvane {

bool TlsAvailable() { return false; }

std::shared_ptr<TlsContext> CreateTlsContext(const TlsSettings&, std::string* error) {
  *error = "此版本不支持HTTPS";
  return nullptr;
}

std::unique_ptr<TlsSession> StartTlsSession(const std::shared_ptr<TlsContext>&, int,
                                            const std::string&, const std::string&) {
  return nullptr;
}

}  // namespace zorvane
