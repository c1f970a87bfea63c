// Active-mode listening on POSIX sockets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "engine/task.h"
#include "ftp/ftp_listen.h"
#include "net/socket.h"

namespace zorvane {

namespace {

bool StopAsked(const Worker* worker) {
  return worker->state.load() == WorkerState::kStopAsked ||
         (worker->task != nullptr && worker->task->stopRequested.load() == 1);
}

}  // namespace

int ListenOnAddress(const char* address) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = 0;
  if (address == nullptr || ::inet_pton(AF_INET, address, &addr.sin_addr) != 1) return -1;
  int s = CreateSocket();
  if (s < 0) return -1;
  // Non-blocking, so that an accept after a ready poll never hangs when the
  // connection went away in between.
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 1) != 0 ||
      !SetNonBlocking(s)) {
    CloseSocket(s);
    return -1;
  }
  return s;
}

int AcceptWithTimeout(int listener, Worker* worker, int timeoutMs, const char* expectedPeer) {
  in_addr expected{};
  const bool checkPeer = expectedPeer != nullptr && ::inet_pton(AF_INET, expectedPeer, &expected) == 1;
  int slices = timeoutMs / kSliceMs;
  if (slices < 1) slices = 1;
  for (int i = 0; i < slices; ++i) {
    if (StopAsked(worker)) return AsResult(SocketStatus::kStopped);
    pollfd p{listener, POLLIN, 0};
    int r = ::poll(&p, 1, kSliceMs);
    if (r < 0) {
      if (errno == EINTR) continue;
      return MapSocketError(errno);
    }
    if (r == 0) continue;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    int s = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (s >= 0) {
      if (!checkPeer || peer.sin_addr.s_addr == expected.s_addr) return s;
      // Someone other than the server: its bytes must not become the file.
      CloseSocket(s);
      continue;
    }
    // The connection may be gone again before we take it; keep waiting.
    if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
    return MapSocketError(errno);
  }
  return AsResult(StopAsked(worker) ? SocketStatus::kStopped : SocketStatus::kConnectTimeout);
}

}  // namespace zorvane
