/*
 * Arranges the data connection for one FTP transfer and starts it. FtpOpenData sets the transfer
 * type and then picks a route. An IPv6 server always gets EPSV; otherwise PASV is used while the
 * task's shared dataMode is 1, falling back to PORT and switching that mode to 2 for every worker
 * once passive fails. FtpStartTransfer must follow with the active flag FtpOpenData reported: it
 * sends RETR and, in active mode, accepts the server's connection on the listener FtpOpenData left
 * in dataSocket. The parsers and PortCommand turn reply text and addresses into the numbers these
 * steps exchange.
 */
#include "ftp/ftp_data.h"

#include <cstdlib>
#include <optional>
#include <vector>

#include "engine/events.h"
#include "engine/task.h"
#include "engine/worker_socket.h"
#include "ftp/ftp_listen.h"
#include "ftp/ftp_state.h"
#include "net/socket.h"

namespace zorvane {

namespace {

// A PASV answer longer than this is not looked into.
constexpr std::size_t kPassiveReplyLimit = 5120;

// A decimal number of 0 to 255, nothing else; -1 otherwise.
int ByteField(const std::string& field) {
  // Surrounding spaces are trimmed, so " 21" is accepted. An empty or all-space field, or more
  // than three characters left after trimming, is rejected before any digit is read.
  std::size_t first = field.find_first_not_of(' ');
  std::size_t last = field.find_last_not_of(' ');
  if (first == std::string::npos || last - first + 1 > 3) return -1;
  int value = 0;
  for (std::size_t i = first; i <= last; ++i) {
    if (field[i] < '0' || field[i] > '9') return -1;
    value = value * 10 + (field[i] - '0');
  }
  // Three digits can reach 999, so the byte range is checked only after the loop.
  return value <= 255 ? value : -1;
}

// dataMode is shared by every worker of the task and only ever goes from 1
// to 2, so a plain atomic word is all it needs.
std::atomic_ref<int> DataMode(DownloadTask* task) {
  return std::atomic_ref<int>(FtpTask(task).dataMode);
}

void SwitchToActive(Worker* worker, DownloadTask* task, const char* reason) {
  Log(worker, reason, LOG_ERROR);
  Log(worker, "尝试主动模式连接", LOG_ERROR);
  // Nothing here sets it back to 1, so from now on FtpOpenData on any worker of the task skips
  // PASV and goes straight to PORT.
  DataMode(task).store(2);
}

}  // namespace

bool ParseExtendedPassiveReply(const std::string& text, std::uint16_t* port) {
  const std::size_t open = text.find('(');
  if (open == std::string::npos) return false;
  const std::size_t close = text.find(')', open + 1);
  // Needs at least five characters inside, as in "(|||6|)" with open 0 and close 6: three marks,
  // one digit, one mark. This also keeps inside[0..2] and back() in range.
  if (close == std::string::npos || close - open < 6) return false;
  const std::string inside = text.substr(open + 1, close - open - 1);
  const char mark = inside[0];
  if (inside[1] != mark || inside[2] != mark || inside.back() != mark) return false;
  // Drops the three leading marks and the closing one: "|||6446|" leaves "6446".
  const std::string digits = inside.substr(3, inside.size() - 4);
  if (digits.empty() || digits.size() > 5) return false;
  int value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  // Five digits allow up to 99999, and port 0 cannot be connected to, so both ends are checked.
  if (value < 1 || value > 65535) return false;
  *port = static_cast<std::uint16_t>(value);
  return true;
}

bool ParsePassiveReply(const std::string& text, PassiveAddress* passive) {
  std::size_t open = text.find('(');
  if (open == std::string::npos) return false;
  std::size_t close = text.find(')', open + 1);
  if (close == std::string::npos) return false;
  const std::string inside = text.substr(open + 1, close - open - 1);
  std::vector<int> numbers;
  std::size_t from = 0;
  // At most six fields are read; any text after the sixth field is ignored.
  while (numbers.size() < 6) {
    std::size_t comma = inside.find(',', from);
    int value = ByteField(inside.substr(from, comma == std::string::npos ? std::string::npos
                                                                         : comma - from));
    if (value < 0) return false;
    numbers.push_back(value);
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  // Fewer than six means the fields ran out early, as in "(10,0,0,5,19)".
  if (numbers.size() < 6) return false;
  passive->address = std::to_string(numbers[0]) + "." + std::to_string(numbers[1]) + "." +
                     std::to_string(numbers[2]) + "." + std::to_string(numbers[3]);
  // High byte, then low byte: "(10,0,0,5,19,137)" gives 19 * 256 + 137 = 5001.
  passive->port = static_cast<std::uint16_t>(numbers[4] * 256 + numbers[5]);
  return true;
}

std::string PortCommand(const std::string& address, int port) {
  std::string numbers = address;
  for (char& c : numbers) {
    if (c == '.') c = ',';
  }
  return "PORT " + numbers + "," + std::to_string(port / 256) + "," + std::to_string(port % 256);
}

int FtpEnterPassive(Worker* worker, PassiveAddress* passive, FtpReply* reply, int timeoutMs) {
  int code = FtpCommand(worker, "PASV", reply, timeoutMs);
  // A missing reply leaves the text empty, which also fails the parse below, so every failure here
  // returns -1 rather than a code.
  if (reply->text.size() > kPassiveReplyLimit) return -1;
  if (!ParsePassiveReply(reply->text, passive)) return -1;
  return code;
}

int FtpConnectData(const PassiveAddress& passive, int timeoutMs,
                   const std::atomic<int>& stopRequested) {
  int s = CreateSocketFor(passive.address.c_str());
  if (s < 0) return -1;
  if (ConnectWithTimeout(s, passive.address.c_str(), passive.port, timeoutMs, stopRequested, 1) !=
      SocketStatus::kOk) {
    // On a failed or stopped connect the new socket is closed here, so the caller only ever owns a
    // connected socket.
    CloseSocket(s);
    return -1;
  }
  return s;
}

int FtpEnterActive(Worker* worker, FtpReply* reply, int timeoutMs) {
  // The address the server reaches us at is the local end of the control
  // connection; the host name's first address may be one it cannot reach.
  std::optional<std::string> address = SocketLocalAddress(worker->controlSocket);
  // PORT can carry only a dotted IPv4 address.
  if (!address || !IsDottedIPv4(address->c_str())) return -1;
  // Any earlier data socket is closed before the listener takes its place in dataSocket.
  CloseSocket(worker->dataSocket);
  worker->dataSocket = ListenOnAddress(address->c_str());
  if (worker->dataSocket < 0) return -1;
  // PORT announces the port the system chose for the listener.
  int port = LocalPort(worker->dataSocket);
  if (port <= 0) return -1;
  const std::string command = PortCommand(*address, port);
  Log(worker, command.c_str(), LOG_SENT);
  return FtpCommand(worker, command, reply, timeoutMs);
}

int FtpRetrieve(Worker* worker, const std::string& path, FtpReply* reply, int timeoutMs) {
  return FtpCommand(worker, "RETR " + WithoutLeadingSlash(path), reply, timeoutMs);
}

namespace {

// PASV and PORT carry IPv4 addresses only: over IPv6 the data connection is
// asked for with EPSV, whose answer names just the port on the server's
// address, and there is no active mode to fall back on.
bool OpenExtendedPassive(Worker* worker, DownloadTask* task, FtpReply* reply) {
  Log(worker, "EPSV", LOG_SENT);
  PassiveAddress passive;
  // EPSV names only a port, so the host is the server the control connection already reached.
  passive.address = task->serverAddress;
  if (FtpCommand(worker, "EPSV", reply, task->replyTimeout) != 229 ||
      reply->text.size() > kPassiveReplyLimit ||
      !ParseExtendedPassiveReply(reply->text, &passive.port)) {
    RecordFailure(worker, {.code = FailureCode::kDataConnection,
                           .detail = "an IPv6 data connection needs EPSV, which the server refused"});
    Log(worker, "IPv6连接需要扩展被动模式(EPSV), 服务器不支持", LOG_ERROR);
    return false;
  }
  CloseSocket(worker->dataSocket);
  worker->dataSocket = FtpConnectData(passive, task->connectTimeout, task->stopRequested);
  if (worker->dataSocket < 0) {
    worker->dataSocket = kNoSocket;
    // A requested stop is not recorded as a data-connection failure.
    if (task->stopRequested.load() != 1) {
      RecordFailure(worker, {.code = FailureCode::kDataConnection});
      Log(worker, "数据通道连接失败", LOG_ERROR);
    }
    return false;
  }
  return true;
}

}  // namespace

bool FtpOpenData(Worker* worker, DownloadTask* task, bool* active) {
  FtpReply reply(kTransferReplySize);
  // transferType 1 means binary (TYPE I); any other value means ASCII.
  const bool binary = FtpTask(task).transferType == 1;
  Log(worker, binary ? "TYPE I" : "TYPE A", LOG_RECEIVED);
  FtpSetType(worker, binary, &reply, task->replyTimeout);

  // IPv6 is checked before dataMode, so an IPv6 task never reads or switches that shared mode.
  if (IsIPv6Literal(task->serverAddress)) {
    *active = false;
    return OpenExtendedPassive(worker, task, &reply);
  }
  *active = DataMode(task).load() != 1;
  if (!*active) {
    Log(worker, "PASV", LOG_SENT);
    PassiveAddress passive;
    // Both -1 from an unreadable answer and 0 from a missing reply lead to the switch.
    if (FtpEnterPassive(worker, &passive, &reply, task->replyTimeout) != 227) {
      SwitchToActive(worker, task, "设置数据通道错误");
      *active = true;
    } else {
      // The answer's address is not trusted: a server could otherwise send
      // us to a third host. Only its port is used.
      if (passive.address != task->serverAddress) {
        Logf(worker, LOG_INFO, "被动模式地址 [%s] 与服务器地址不同, 改连 [%s:%d]",
             passive.address.c_str(), task->serverAddress.c_str(), passive.port);
        passive.address = task->serverAddress;
      }
      CloseSocket(worker->dataSocket);
      worker->dataSocket =
          FtpConnectData(passive, task->connectTimeout, task->stopRequested);
      if (worker->dataSocket < 0) {
        worker->dataSocket = kNoSocket;
        // A stop is no reason to give up passive mode for the whole task.
        if (task->stopRequested.load() == 1) return false;
        SwitchToActive(worker, task, "数据通道连接失败");
        *active = true;
      }
    }
  }
  // From here on the code runs only for a worker that chose active mode or has just switched to
  // it.
  if (!*active) return true;

  // The PORT reply is waited for with connectTimeout here, not replyTimeout.
  int code = FtpEnterActive(worker, &reply, task->connectTimeout);
  // 0 means no reply at all. A -1 from a failed listen or send falls through to the next check and
  // is recorded with status -1.
  if (code == 0) {
    Log(worker, "获得返回信息失败", LOG_ERROR);
    return false;
  }
  if (code != 200) {
    RecordFailure(worker, {.code = FailureCode::kFtpReply,
                           .status = code,
                           .detail = FtpReplyLine(reply)});
    Log(worker, "设置主动模式失败", LOG_ERROR);
    return false;
  }
  return true;
}

bool FtpStartTransfer(Worker* worker, DownloadTask* task, bool active, int* retrieveCode) {
  FtpReply reply(kTransferReplySize);
  const std::string logged = "RETR " + FtpTask(task).remotePath;
  Log(worker, logged.c_str(), LOG_SENT);
  int code = FtpRetrieve(worker, FtpTask(task).remotePath, &reply, task->replyTimeout);
  if (retrieveCode != nullptr) *retrieveCode = code;
  // Either 125 or 150 means the server has the data connection open or is opening it.
  if (code != 125 && code != 150) {
    // A code of 0 (no reply) or -1 (not sent) leaves no server text to record, so only the log
    // line follows.
    if (code > 0) {
      // A 550 here may as well be a refusal: the reply's words tell.
      RecordFailure(worker, {.code = FailureCode::kFtpReply,
                             .status = code,
                             .detail = FtpReplyLine(reply)});
    }
    Log(worker, "数据传送失败", LOG_ERROR);
    return false;
  }
  if (!active) return true;

  // The listener steps aside for the connection the server makes to it.
  CloseSocket(worker->listenSocket);
  // The listening socket that FtpEnterActive left in dataSocket moves to listenSocket, where
  // CloseConnections closes it later. This frees dataSocket for the accepted connection.
  worker->listenSocket = worker->dataSocket;
  worker->dataSocket = kNoSocket;
  int s = AcceptWithTimeout(worker->listenSocket, worker, task->connectTimeout,
                            task->serverAddress.c_str());
  if (s < 0) {
    // A stopped wait records nothing; any other socket error is reported by its status.
    if (IsStatus(s, SocketStatus::kConnectTimeout)) {
      RecordFailure(worker, {.code = FailureCode::kDataConnection,
                             .detail = "the server did not open the data connection in time"});
      Log(worker, "等待服务器数据连接超时", LOG_ERROR);
    } else if (!IsStatus(s, SocketStatus::kStopped)) {
      ReportSocketStatus(worker, StatusOf(s));
    }
    return false;
  }
  worker->dataSocket = s;
  return true;
}

}  // namespace zorvane
