#include "support/tls_terminator.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "support/loopback.h"

namespace zorvane::testing {

TlsTerminator::TlsTerminator(uint16_t targetPort, const CertificateFiles& certificate)
    : targetPort_(targetPort) {
  ctx_ = SSL_CTX_new(TLS_server_method());
  if (ctx_ == nullptr ||
      SSL_CTX_use_certificate_chain_file(ctx_, certificate.certificate.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx_, certificate.key.c_str(), SSL_FILETYPE_PEM) != 1) {
    // The destructor does not run when the constructor throws, so the context is freed here.
    SSL_CTX_free(ctx_);
    throw std::runtime_error("tls terminator: cannot use " + certificate.certificate);
  }
  listenFd_ = ListenOnLoopback(64, &port_);
  if (listenFd_ < 0) {
    SSL_CTX_free(ctx_);
    throw std::runtime_error("tls terminator: cannot listen");
  }
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

TlsTerminator::~TlsTerminator() {
  Stop();
  SSL_CTX_free(ctx_);
}

std::string TlsTerminator::Url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

void TlsTerminator::Stop() {
  if (stopping_.exchange(true)) return;
  ::shutdown(listenFd_, SHUT_RDWR);
  if (acceptThread_.joinable()) acceptThread_.join();
  ::close(listenFd_);
  std::lock_guard<std::mutex> hold(mu_);
  for (std::thread& t : threads_) t.join();
}

void TlsTerminator::AcceptLoop() {
  for (;;) {
    int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    // A connection accepted while stopping is closed rather than served.
    if (client < 0 || stopping_) {
      if (client >= 0) ::close(client);
      return;
    }
    std::lock_guard<std::mutex> hold(mu_);
    threads_.emplace_back([this, client] { Serve(client); });
  }
}

void TlsTerminator::Serve(int client) {
  SSL* ssl = SSL_new(ctx_);
  SSL_set_fd(ssl, client);
  int target = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(targetPort_);
  // The handshake blocks; a client that never finishes it is ended by Stop's
  // shutdown of the listener only when it closes, which every test client does.
  if (SSL_accept(ssl) == 1 &&
      ::connect(target, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    char buffer[16384];
    while (!stopping_) {
      pollfd fds[2] = {{client, POLLIN, 0}, {target, POLLIN, 0}};
      // Bytes SSL has already decrypted do not show on the socket, so poll is skipped while any
      // are pending; a poll timeout just loops back to check stopping_.
      if (SSL_pending(ssl) == 0 && ::poll(fds, 2, 20) < 0) break;
      if (SSL_pending(ssl) > 0 || fds[0].revents != 0) {
        int n = SSL_read(ssl, buffer, sizeof buffer);
        // Any short send or write ends the connection rather than being retried.
        if (n <= 0 || ::send(target, buffer, n, MSG_NOSIGNAL) != n) break;
      }
      if (fds[1].revents != 0) {
        ssize_t n = ::recv(target, buffer, sizeof buffer, 0);
        if (n <= 0 || SSL_write(ssl, buffer, static_cast<int>(n)) != n) break;
      }
    }
    SSL_shutdown(ssl);
  }
  SSL_free(ssl);
  ::close(target);
  ::close(client);
}

}  // namespace zorvane::testing
