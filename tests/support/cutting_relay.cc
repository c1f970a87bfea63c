/*
 * Runs one accept thread on a loopback listening socket and one thread per accepted connection,
 * each pumping bytes both ways between its client and a fresh connection to the target port.
 * AcceptLoop numbers connections in order of acceptance, and that index picks each connection's
 * limit through cutAfter_. Relay counts bytes from the target against the limit and adds to cuts_
 * when it is reached. In proxy mode Relay first calls TakeConnectHead. Stop sets stopping_, which
 * every loop checks within 20 ms, then joins all threads.
 */
#include "cutting_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include "support/loopback.h"

namespace zorvane::testing {

CuttingRelay::CuttingRelay(uint16_t targetPort, std::function<size_t(int)> cutAfter, Mode mode)
    : targetPort_(targetPort), cutAfter_(std::move(cutAfter)), mode_(mode) {
  listenFd_ = ListenOnLoopback(64, &port_);
  if (listenFd_ < 0) throw std::runtime_error("relay: cannot listen");
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

CuttingRelay::~CuttingRelay() { Stop(); }

void CuttingRelay::Stop() {
  // exchange makes a second call, including the destructor's, return at once.
  if (stopping_.exchange(true)) return;
  ::shutdown(listenFd_, SHUT_RDWR);
  if (acceptThread_.joinable()) acceptThread_.join();
  ::close(listenFd_);
  std::lock_guard<std::mutex> hold(mu_);
  for (std::thread& t : threads_) t.join();
}

void CuttingRelay::AcceptLoop() {
  for (int index = 0;; ++index) {
    int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    // A connection accepted once stopping has begun is closed rather than relayed.
    if (client < 0 || stopping_) {
      if (client >= 0) ::close(client);
      return;
    }
    std::lock_guard<std::mutex> hold(mu_);
    threads_.emplace_back([this, client, index] { Relay(client, index); });
  }
}

std::vector<std::string> CuttingRelay::ConnectHeads() const {
  std::lock_guard<std::mutex> hold(mu_);
  return connectHeads_;
}

bool CuttingRelay::TakeConnectHead(int client) {
  // Byte by byte, so that nothing after the head is taken from the client.
  std::string head;
  char c;
  // Ends at the blank line closing the head or after 8192 bytes, answering 200 either way.
  while (head.size() < 8192 && head.find("\r\n\r\n") == std::string::npos) {
    pollfd p{client, POLLIN, 0};
    if (::poll(&p, 1, 20) < 0 || stopping_) return false;
    if (p.revents == 0) continue;
    if (::recv(client, &c, 1, 0) != 1) return false;
    head += c;
  }
  {
    std::lock_guard<std::mutex> hold(mu_);
    connectHeads_.push_back(head);
  }
  static constexpr char kAnswer[] = "HTTP/1.1 200 Connection established\r\n\r\n";
  return ::send(client, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL) == sizeof kAnswer - 1;
}

void CuttingRelay::Relay(int client, int index) {
  if (mode_ == Mode::kConnectProxy && !TakeConnectHead(client)) {
    ::close(client);
    return;
  }
  int target = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(targetPort_);
  // A limit of 0 means the connection is never cut.
  size_t limit = cutAfter_ ? cutAfter_(index) : 0;
  size_t fromTarget = 0;
  if (::connect(target, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    char buffer[16384];
    while (!stopping_) {
      pollfd fds[2] = {{client, POLLIN, 0}, {target, POLLIN, 0}};
      if (::poll(fds, 2, 20) < 0) break;
      if (fds[0].revents != 0) {
        ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        // Client-to-target traffic is never limited; end of stream or a short send on either side
        // ends both connections.
        if (n <= 0 || ::send(target, buffer, n, MSG_NOSIGNAL) != n) break;
      }
      if (fds[1].revents != 0) {
        size_t room = sizeof buffer;
        // Reads are capped so exactly limit bytes reach the client: with limit 20000, after 16384
        // bytes only 3616 more are requested.
        if (limit > 0 && limit - fromTarget < room) room = limit - fromTarget;
        ssize_t n = ::recv(target, buffer, room, 0);
        if (n > 0) bytesFromTarget_ += static_cast<uint64_t>(n);
        if (n <= 0 || ::send(client, buffer, n, MSG_NOSIGNAL) != n) break;
        fromTarget += static_cast<size_t>(n);
        if (limit > 0 && fromTarget >= limit) {
          cuts_++;
          break;
        }
      }
    }
  }
  ::close(target);
  ::close(client);
}

}  // namespace zorvane::testing
