#include "engine/body_splice.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace zorvane {

#ifdef __linux__

namespace {

// A pipe holds this much at most: one splice from the socket moves up to it.
constexpr int kPipeBytes = 1 << 20;

}  // namespace

bool BodySplice::Available() {
  if (pipe_[0] >= 0) return true;
  if (refused_) return false;
  if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    pipe_[0] = pipe_[1] = -1;
    refused_ = true;
    return false;
  }
  // Larger than the default 64 KiB where the system allows it; the default
  // otherwise.
  ::fcntl(pipe_[1], F_SETPIPE_SZ, kPipeBytes);
  return true;
}

int BodySplice::Move(int s, int file, std::int64_t offset, int ask, int timeoutMs,
                     const StopFlag& stop, int* fileError) {
  *fileError = 0;
  if (!Available()) return AsResult(SocketStatus::kOther);
  unsigned idle = 0;
  ssize_t in;
  for (;;) {
    in = ::splice(s, nullptr, pipe_[1], nullptr, static_cast<size_t>(ask),
                  SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (in > 0) break;
    if (in == 0) return AsResult(SocketStatus::kPeerClosed);
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return MapSocketError(errno);
    pollfd p{s, POLLIN, 0};
    const int r = ::poll(&p, 1, kSliceMs);
    if (r < 0 && errno != EINTR) return AsResult(SocketStatus::kWait);
    if (r == 0) {
      // Counted in empty slices, as every receive counts its time-out.
      idle += kSliceMs;
      if (idle > static_cast<unsigned>(timeoutMs)) return AsResult(SocketStatus::kReceiveTimeout);
      if (stop.Raised()) return 0;
    }
  }
  // The pipe is emptied into the file before anything else: no byte stays
  // behind for a later block.
  loff_t at = offset;
  ssize_t left = in;
  while (left > 0) {
    const ssize_t out = ::splice(pipe_[0], nullptr, file, &at, static_cast<size_t>(left),
                                 SPLICE_F_MOVE);
    if (out > 0) {
      left -= out;
      continue;
    }
    if (out < 0 && errno == EINTR) continue;
    *fileError = out == 0 ? EIO : errno;
    Close();
    return AsResult(SocketStatus::kPosition);
  }
  return static_cast<int>(in);
}

void BodySplice::Close() {
  for (int& fd : pipe_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

#else

bool BodySplice::Available() { return false; }

int BodySplice::Move(int, int, std::int64_t, int, int, const StopFlag&, int* fileError) {
  *fileError = 0;
  return AsResult(SocketStatus::kOther);
}

void BodySplice::Close() {}

#endif

}  // namespace zorvane
