// Active-mode listening on Windows sockets.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "engine/task.h"
#include "ftp/ftp_listen.h"
#include "net/socket.h"

namespace zorvane {

namespace {

bool StopAsked(const Worker* worker) {
  return worker->state.load() == WorkerState::kStopAsked ||
         (worker->task != nullptr && worker->task->stopRequested.load() == 1);
}

SOCKET Native(int s) { return static_cast<SOCKET>(static_cast<unsigned int>(s)); }

}  // namespace

int ListenOnAddress(const char* address) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = 0;
  // CreateSocket starts Winsock; inet_pton needs no start-up.
  if (address == nullptr || ::inet_pton(AF_INET, address, &addr.sin_addr) != 1) return -1;
  int s = CreateSocket();
  if (s < 0) return -1;
  // Non-blocking, so that an accept after a ready select never hangs when the
  // connection went away in between.
  if (::bind(Native(s), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(Native(s), 1) != 0 || !SetNonBlocking(s)) {
    CloseSocket(s);
    return -1;
  }
  return s;
}

int AcceptWithTimeout(int listener, Worker* worker, int timeoutMs, const char* expectedPeer) {
  in_addr expected{};
  const bool checkPeer =
      expectedPeer != nullptr && ::inet_pton(AF_INET, expectedPeer, &expected) == 1;
  int slices = timeoutMs / kSliceMs;
  if (slices < 1) slices = 1;
  for (int i = 0; i < slices; ++i) {
    if (StopAsked(worker)) return AsResult(SocketStatus::kStopped);
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(Native(listener), &ready);
    timeval slice{0, kSliceMs * 1000};
    int r = ::select(0, &ready, nullptr, nullptr, &slice);
    if (r == SOCKET_ERROR) {
      if (::WSAGetLastError() == WSAEINTR) continue;
      return MapSocketError(::WSAGetLastError());
    }
    if (r == 0) continue;
    sockaddr_in peer{};
    int length = sizeof peer;
    SOCKET accepted = ::accept(Native(listener), reinterpret_cast<sockaddr*>(&peer), &length);
    if (accepted != INVALID_SOCKET) {
      int s = static_cast<int>(accepted);
      ::SetHandleInformation(reinterpret_cast<HANDLE>(accepted), HANDLE_FLAG_INHERIT, 0);
      if (!checkPeer || peer.sin_addr.s_addr == expected.s_addr) {
        // An accepted socket takes the listener's non-blocking mode here; the
        // data connection is used blocking, as a connected one is.
        SetBlocking(s);
        return s;
      }
      // Someone other than the server: its bytes must not become the file.
      CloseSocket(s);
      continue;
    }
    // The connection may be gone again before we take it; keep waiting.
    int e = ::WSAGetLastError();
    if (e == WSAEINTR || e == WSAEWOULDBLOCK || e == WSAECONNRESET || e == WSAECONNABORTED) continue;
    return MapSocketError(e);
  }
  return AsResult(StopAsked(worker) ? SocketStatus::kStopped : SocketStatus::kConnectTimeout);
}

}  // namespace zorvane
