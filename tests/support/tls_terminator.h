// A TLS server on 127.0.0.1 that ends TLS and hands the plain bytes on to a
// target port, both ways, so that a scripted plain server sees exactly what a
// client sent inside TLS.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/test_certificates.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace zorvane::testing {

class TlsTerminator {
 public:
  // Throws std::runtime_error when the certificate cannot be used or no port listens.
  TlsTerminator(uint16_t targetPort, const CertificateFiles& certificate);
  ~TlsTerminator();
  TlsTerminator(const TlsTerminator&) = delete;
  TlsTerminator& operator=(const TlsTerminator&) = delete;

  uint16_t port() const { return port_; }
  // "https://127.0.0.1:<port>" followed by path.
  std::string Url(const std::string& path) const;
  void Stop();

 private:
  void AcceptLoop();
  void Serve(int client);

  uint16_t targetPort_;
  SSL_CTX* ctx_ = nullptr;
  uint16_t port_ = 0;
  int listenFd_ = -1;
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  std::vector<std::thread> threads_;
  std::thread acceptThread_;
};

}  // namespace zorvane::testing
