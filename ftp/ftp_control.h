// The FTP control connection of a worker: reading lines and replies, sending
// commands, logging in, the restart probe, the size query and the transfer
// type, and the two ways a worker opens its control connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/driver.h"

namespace zorvane {

struct Worker;

// Reply buffers: small while a connection is set up, large in the transfer
// steps. A reply longer than its buffer is cut.
inline constexpr std::size_t kSetupReplySize = 2048;
inline constexpr std::size_t kTransferReplySize = 20480;
// The longest line read at once, terminating NUL included.
inline constexpr int kFtpLineSize = 5120;
// The longest command sent, without its CR LF.
inline constexpr std::size_t kFtpCommandLimit = 1021;

// The text of the latest reply, kept to at most capacity - 1 characters.
struct FtpReply {
  explicit FtpReply(std::size_t size) : capacity(size) {}
  std::size_t capacity;
  std::string text;
};

// The first line of a reply, without its line end.
std::string FtpReplyLine(const FtpReply& reply);

// The path as SIZE and RETR name it: without one leading "/".
std::string WithoutLeadingSlash(const std::string& path);

// Reads one line from the control connection, one byte per receive, each
// receive waiting at most timeoutMs. The line keeps its CR LF; a line that
// fills size - 1 characters is returned without its end. The characters read.
int FtpReadLine(Worker* worker, char* line, int size, int timeoutMs);
// Reads the next reply, logging every line. The reply code; 0 when no reply
// could be read (reply->text is then empty).
int FtpReadReply(Worker* worker, FtpReply* reply, int timeoutMs);
// Sends command with CR LF and reads the reply within timeoutMs. The reply
// code; -1 when the command could not be sent; 0 when no reply came.
int FtpCommand(Worker* worker, const std::string& command, FtpReply* reply, int timeoutMs);
// USER, then PASS when the server asks for it. The password never reaches the log.
bool FtpLogin(Worker* worker, const std::string& user, const std::string& password,
              int timeoutMs);
// Sends "REST 100": 1 when the server says it can restart there, else 0.
// *code (optional) gets the reply code.
int FtpProbeRestart(Worker* worker, FtpReply* reply, int timeoutMs, int* code = nullptr);
// The size of path on the server, or -1.
std::int64_t FtpQuerySize(Worker* worker, const std::string& path, FtpReply* reply,
                          int timeoutMs);
// FtpQuerySize, asked once more after "TYPE I" when the server refuses SIZE
// (many refuse it in ASCII mode) and the task takes today's servers as they
// are (modernFtp). *code (optional) gets the last SIZE reply
// code.
std::int64_t FtpQuerySizeInBinary(Worker* worker, const std::string& path, FtpReply* reply,
                                  int timeoutMs, int* code = nullptr);
// "TYPE I" when binary, else "TYPE A". The reply code.
int FtpSetType(Worker* worker, bool binary, FtpReply* reply, int timeoutMs);

// The first control connection of a fresh download, on the worker's fresh
// controlSocket: resolves the host, connects, logs in, probes the restart
// support and learns the size.
DriverResult FtpOpenProbeConnection(Worker* worker);
// Every later control connection: connects to the address the probe found,
// logs in and, when restart, checks that the server can restart.
DriverResult FtpOpenSegmentConnection(Worker* worker, bool restart = true);

}  // namespace zorvane
