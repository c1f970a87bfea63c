// The waits of the socket layer that are the same on every platform, on top of
// the platform's non-blocking read and readiness wait.
#include "net/socket.h"

namespace zorvane {

int SocketStream::ReadNow(char* buffer, int n) { return socket_platform::ReadNow(s_, buffer, n); }

int SocketStream::WaitReadable(int timeoutMs) {
  return socket_platform::WaitReadable(s_, timeoutMs);
}

int SocketStream::Send(int timeoutMs, int length, const char* data) {
  return SendWithTimeout(s_, timeoutMs, length, data);
}

int ReceiveWithTimeout(int s, const StopFlag& stop, int wanted, int largestRead, int timeoutMs,
                       char* buffer, int* readsLeft, int* receivedSoFar) {
  SocketStream stream(s);
  return ReceiveFromStream(stream, stop, wanted, largestRead, timeoutMs, buffer, readsLeft,
                           receivedSoFar);
}

int ReceiveFromStream(ByteStream& source, const StopFlag& stop, int wanted, int largestRead,
                      int timeoutMs, char* buffer, int* readsLeft, int* receivedSoFar) {
  if (buffer == nullptr) return AsResult(SocketStatus::kNullBuffer);
  if (largestRead <= 0) largestRead = wanted;
  int total = 0;
  unsigned idle = 0;
  int remaining = wanted;
  auto fail = [&](int status) {
    if (receivedSoFar != nullptr) *receivedSoFar = total;
    return status;
  };
  while (remaining > 0) {
    // Data that is already there is taken without a wait; the 10 ms slices
    // start only when the socket has nothing.
    int ask = remaining < largestRead ? remaining : largestRead;
    int n = source.ReadNow(buffer + total, ask);
    if (n > 0) {
      total += n;
      if (stop.Raised()) return total;
      if (readsLeft != nullptr && --*readsLeft <= 0) return total;
      idle = 0;
      remaining -= n;
      continue;
    }
    if (n == 0) return fail(AsResult(SocketStatus::kPeerClosed));
    if (n != socket_platform::kWouldBlock) return fail(n);
    int r = source.WaitReadable(kSliceMs);
    if (r < 0) return fail(AsResult(SocketStatus::kWait));
    if (r == 0) {
      // Time-outs are counted in empty slices, compared unsigned so that -1
      // never expires.
      idle += kSliceMs;
      if (idle > static_cast<unsigned>(timeoutMs)) {
        return fail(AsResult(SocketStatus::kReceiveTimeout));
      }
      if (stop.Raised()) return total;
    }
  }
  return total;
}

int SendAll(int s, int timeoutMs, int length, const char* data) {
  SocketStream stream(s);
  return SendAllOnStream(stream, timeoutMs, length, data);
}

int SendAllOnStream(ByteStream& stream, int timeoutMs, int length, const char* data) {
  int sent = 0;
  while (sent < length) {
    int n = stream.Send(timeoutMs, length - sent, data + sent);
    if (n < 0) return n;
    sent += n;
  }
  return sent;
}

SocketStatus ConnectToFirst(int& s, const std::vector<std::string>& addresses, std::uint16_t port,
                            int timeoutMs, const std::atomic<int>& stopRequested, int stopValue,
                            const std::function<void(std::size_t index, SocketStatus status)>& failed,
                            std::size_t* connected) {
  SocketStatus status = SocketStatus::kOther;  // no address at all
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    const char* address = addresses[i].c_str();
    // A socket whose connect failed is not used again.
    if ((i > 0 || IsIPv6Literal(addresses[i])) && !RenewSocketFor(s, address)) {
      status = SocketStatus::kOther;
    } else {
      status = ConnectWithTimeout(s, address, port, timeoutMs, stopRequested, stopValue);
    }
    if (status == SocketStatus::kOk) {
      if (connected != nullptr) *connected = i;
      return status;
    }
    if (status == SocketStatus::kStopped) return status;
    if (failed) failed(i, status);
  }
  return status;
}

}  // namespace zorvane
