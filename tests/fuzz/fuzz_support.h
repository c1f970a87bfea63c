// Plumbing for targets whose reader takes what a server sends from a socket.
// The input waits in one end of a local stream socket pair whose other end is
// shut for writing: every read ends at once, at the latest at the end of the
// input, so no input costs a time-out. What the reader sends back is taken
// by the shut end and dropped.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "engine/task.h"

namespace zorvane::fuzz {

// More than any reader needs to reach its limits; the write must fit the
// socket's buffer, since nobody reads while it is written.
inline constexpr std::size_t kSocketInputLimit = 64 * 1024;
// Short waits: a reader that blocks despite the closed input costs little.
inline constexpr int kShortTimeoutMs = 20;

// The process's open descriptors; -1 when they cannot be counted.
inline int OpenDescriptorCount() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int count = 0;
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count;
}

inline void Fail(const char* what) {
  std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
  std::abort();
}

// A task and its worker as a reader sees them: short time-outs, no queue
// (log lines are formed and dropped), the socket in every socket field the
// readers use.
struct FuzzWorker {
  explicit FuzzWorker(int socket) {
    task.connectTimeout = kShortTimeoutMs;
    task.sendTimeout = kShortTimeoutMs;
    task.replyTimeout = kShortTimeoutMs;
    task.serverAddress = "127.0.0.1";
    worker.task = &task;
    worker.controlSocket = socket;
  }
  DownloadTask task;
  Worker worker;
};

// Runs read(socket) with the input waiting in socket. read may hand the
// socket to an owner that closes it, and then sets socket to -1. Aborts when
// a descriptor is left open.
template <typename Read>
void WithInputSocket(const std::uint8_t* data, std::size_t size, Read read) {
  const int before = OpenDescriptorCount();
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) Fail("socketpair");
  int reader = ends[0];
  const int writer = ends[1];
  const int room = static_cast<int>(4 * kSocketInputLimit);
  setsockopt(writer, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  setsockopt(reader, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  setsockopt(reader, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  // Non-blocking: an input the buffer cannot take is cut, never waited for.
  fcntl(writer, F_SETFL, fcntl(writer, F_GETFL) | O_NONBLOCK);
  if (size > kSocketInputLimit) size = kSocketInputLimit;
  std::size_t written = 0;
  while (written < size) {
    ssize_t n = send(writer, data + written, size - written, MSG_NOSIGNAL);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  shutdown(writer, SHUT_WR);
  read(reader);
  if (reader >= 0) close(reader);
  close(writer);
  if (before >= 0 && OpenDescriptorCount() != before) Fail("a descriptor was left open");
}

}  // namespace zorvane::fuzz
