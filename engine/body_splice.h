// Moves body bytes from a connection into the local file without copying
// them through the worker's buffer: on Linux, splice() from the socket into a
// pipe and from the pipe into the file at the block's position. Elsewhere,
// and where the kernel refuses, Available() is false and the worker receives
// through its driver as always.
#pragma once

#include <cstdint>

#include "net/socket.h"

namespace zorvane {

class BodySplice {
 public:
  BodySplice() = default;
  BodySplice(const BodySplice&) = delete;
  BodySplice& operator=(const BodySplice&) = delete;
  ~BodySplice() { Close(); }

  // Whether this platform and process can splice (the pipe is made here, once).
  bool Available();
  // Receives up to `ask` bytes from the non-blocking socket s and writes them
  // into file at offset. Like a receive: the bytes (> 0, all of them in the
  // file), or a negative status: kPeerClosed at an orderly close, the socket's
  // failure, kReceiveTimeout after timeoutMs without a byte; 0 when the stop
  // was raised before any byte. A file that cannot be written gives
  // kPosition with the system's error in *fileError (the bytes taken from the
  // socket are lost with the pipe, which is made anew).
  int Move(int s, int file, std::int64_t offset, int ask, int timeoutMs, const StopFlag& stop,
           int* fileError);
  // The pipe is closed; Available() makes a new one.
  void Close();

 private:
  int pipe_[2] = {-1, -1};
  bool refused_ = false;  // the kernel has no splice or no pipe for it
};

}  // namespace zorvane
