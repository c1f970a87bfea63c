// The socket layer on Windows: Winsock started by the first socket, select()
// in 10 ms slices, WSAGetLastError() numbers taken as the status codes.
// A SOCKET is a kernel handle whose upper 32 bits are always zero, so the
// engine's int holds it.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>

#include "net/socket.h"
#include "net/socket_address.h"

namespace zorvane {

namespace {

std::atomic<bool> gStarted{false};

// Version 1.0 is the one the system asks for; ws2_32 still serves every call
// used here (select, getaddrinfo, inet_pton) under it.
bool StartWinsock() {
  if (gStarted.load()) return true;
  WSADATA data;
  if (::WSAStartup(MAKEWORD(1, 0), &data) != 0) return false;
  gStarted = true;
  return true;
}

SOCKET Native(int s) { return static_cast<SOCKET>(static_cast<unsigned int>(s)); }

// select() on one socket for reading (read) or writing (write), failures in
// *failed when asked for. timeoutMs < 0 waits without limit.
int SelectOne(int s, bool read, int timeoutMs, bool* failed) {
  fd_set ready;
  fd_set errors;
  FD_ZERO(&ready);
  FD_ZERO(&errors);
  FD_SET(Native(s), &ready);
  FD_SET(Native(s), &errors);
  timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  int r = ::select(0, read ? &ready : nullptr, read ? nullptr : &ready, &errors,
                   timeoutMs < 0 ? nullptr : &limit);
  if (failed != nullptr) *failed = r > 0 && FD_ISSET(Native(s), &errors);
  return r;
}


int OpenStreamSocket(int family) {
  if (!StartWinsock()) return -1;
  SOCKET s = ::socket(family, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return -1;
  // Like SOCK_CLOEXEC: a child process must not keep our connections open.
  ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  return static_cast<int>(s);
}

}  // namespace

int MapSocketError(int e) { return MapWinsockError(e); }

int CreateSocket() { return OpenStreamSocket(AF_INET); }

int CreateSocketFor(const char* address) {
  return OpenStreamSocket(address != nullptr && IsIPv6Literal(address) ? AF_INET6 : AF_INET);
}

// A Winsock handle cannot be duplicated onto another number: the new socket
// takes a number of its own.
bool RenewSocketFor(int& s, const char* address) {
  int fresh = CreateSocketFor(address);
  if (fresh < 0) return false;
  CloseSocket(s);
  s = fresh;
  return true;
}

void CloseSocket(int& s) {
  if (s >= 0) ::closesocket(Native(s));
  s = kNoSocket;
}

bool SetBlocking(int s) {
  u_long nonBlocking = 0;
  return ::ioctlsocket(Native(s), FIONBIO, &nonBlocking) == 0;
}

bool SetNonBlocking(int s) {
  u_long nonBlocking = 1;
  return ::ioctlsocket(Native(s), FIONBIO, &nonBlocking) == 0;
}

SocketStatus ConnectWithTimeout(int s, const char* address, std::uint16_t port, int timeoutMs,
                                const std::atomic<int>& stopRequested, int stopValue) {
  int slices = timeoutMs / kSliceMs;
  if (slices < 1) slices = 1;
  sockaddr_storage addr;
  const int addrLength = socket_address::FromText(address, port, &addr);
  if (addrLength == 0) return StatusOf(MapSocketError(WSAEINVAL));
  SetNonBlocking(s);
  if (::connect(Native(s), reinterpret_cast<sockaddr*>(&addr), addrLength) == 0) {
    SetBlocking(s);
    return SocketStatus::kOk;
  }
  int e = ::WSAGetLastError();
  if (e != WSAEWOULDBLOCK && e != WSAEINPROGRESS && e != WSAEALREADY && e != WSAEINTR) {
    SetBlocking(s);
    return StatusOf(MapSocketError(e));
  }
  for (int i = 0; i < slices; ++i) {
    bool failed = false;
    int r = SelectOne(s, false, kSliceMs, &failed);
    if (r == SOCKET_ERROR) {
      SetBlocking(s);
      return SocketStatus::kWait;
    }
    if (r > 0) {
      // A refused attempt shows in the error set; its pending error tells.
      int error = 0;
      int length = sizeof error;
      ::getsockopt(Native(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length);
      SetBlocking(s);
      if (error != 0) return StatusOf(MapSocketError(error));
      return failed ? SocketStatus::kOther : SocketStatus::kOk;
    }
    if (stopRequested.load() == stopValue) {
      SetBlocking(s);
      return SocketStatus::kStopped;
    }
  }
  SetBlocking(s);
  return SocketStatus::kConnectTimeout;
}

namespace socket_platform {

int ReadNow(int s, char* buffer, int n) {
  // The socket may be in blocking mode: read only what select() says is there.
  int ready = SelectOne(s, true, 0, nullptr);
  if (ready == SOCKET_ERROR) return MapSocketError(::WSAGetLastError());
  if (ready == 0) return kWouldBlock;
  int r = ::recv(Native(s), buffer, n, 0);
  if (r >= 0) return r;
  int e = ::WSAGetLastError();
  if (e == WSAEWOULDBLOCK || e == WSAEINTR) return kWouldBlock;
  return MapSocketError(e);
}

int WaitReadable(int s, int timeoutMs) {
  int r = SelectOne(s, true, timeoutMs, nullptr);
  return r == SOCKET_ERROR ? -1 : (r > 0 ? 1 : 0);
}

}  // namespace socket_platform

int SendWithTimeout(int s, int timeoutMs, int length, const char* data) {
  int wait = timeoutMs == 0 ? -1 : (timeoutMs == -1 ? 0 : timeoutMs);
  int r = SelectOne(s, false, wait, nullptr);
  if (r == SOCKET_ERROR) return AsResult(SocketStatus::kWait);
  if (r == 0) return AsResult(SocketStatus::kWaitTimeout);
  int n = ::send(Native(s), data, length, 0);
  if (n < 1) return MapSocketError(n < 0 ? ::WSAGetLastError() : 0);
  return n;
}

std::optional<std::string> ResolveHost(const char* host) {
  if (!StartWinsock()) return std::nullopt;
  std::vector<std::string> addresses = socket_address::Resolve(host, AF_INET);
  if (addresses.empty()) return std::nullopt;
  return addresses.front();
}

std::vector<std::string> ResolveHostAddresses(const char* host) {
  if (!StartWinsock()) return {};
  return socket_address::Resolve(host, AF_UNSPEC);
}

std::vector<std::string> ResolveHostAddresses(const char* host, int family) {
  if (!StartWinsock()) return {};
  return socket_address::Resolve(host, family == 4 ? AF_INET : family == 6 ? AF_INET6 : AF_UNSPEC);
}

int LocalPort(int s) {
  sockaddr_storage addr{};
  int length = sizeof addr;
  if (::getsockname(Native(s), reinterpret_cast<sockaddr*>(&addr), &length) != 0) return -1;
  return socket_address::PortOf(addr);
}

std::optional<std::string> SocketLocalAddress(int s) {
  sockaddr_storage addr{};
  int length = sizeof addr;
  if (::getsockname(Native(s), reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    return std::nullopt;
  }
  return socket_address::ToText(addr);
}

std::optional<std::string> LocalAddress() {
  if (!StartWinsock()) return std::nullopt;
  char name[101] = {};
  if (::gethostname(name, 100) != 0) return std::nullopt;
  return ResolveHost(name);
}

}  // namespace zorvane
