#include "ftp/ftp_control.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "engine/events.h"
#include "engine/task.h"
#include "engine/worker_socket.h"
#include "ftp/ftp_state.h"
#include "net/socket.h"

namespace zorvane {

namespace {

// Longest user name or password that USER and PASS carry.
constexpr std::size_t kLoginFieldLimit = 250;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "ddd " opens (or is) a reply; "ddd-" lines and free text are inside one.
// A bare "ddd" line is taken as a reply without text.
bool IsReplyStart(const char* line, int length) {
  if (length < 3 || !IsDigit(line[0]) || !IsDigit(line[1]) || !IsDigit(line[2])) return false;
  return length == 3 || line[3] == ' ' || line[3] == '\r' || line[3] == '\n';
}

bool EndsWithLineFeed(const char* line, int length) {
  return length > 0 && line[length - 1] == '\n';
}

void AppendCut(FtpReply* reply, const char* text) {
  if (reply->capacity == 0) return;
  const std::size_t room = reply->capacity - 1;
  if (reply->text.size() >= room) return;
  reply->text.append(text, std::min(std::char_traits<char>::length(text), room - reply->text.size()));
}

int NoReply(Worker* worker, FtpReply* reply) {
  reply->text.clear();
  Log(worker, "获得返回命令失败", LOG_ERROR);
  return 0;
}

// "213 <size>": the number 4 characters after the first "213". A size past
// 2^63-1, or no number at all, counts as unknown: a cut value would make a
// file of the wrong size.
std::int64_t SizeFromReply(const std::string& text) {
  std::size_t at = text.find("213");
  if (at == std::string::npos || at + 4 >= text.size()) return -1;
  const char* digits = text.c_str() + at + 4;
  if (!IsDigit(*digits)) return -1;
  errno = 0;
  char* end = nullptr;
  long long value = std::strtoll(digits, &end, 10);
  if (errno != 0) return -1;
  return value;
}

// Sends SIZE for path. The reply code; *size the size, or -1.
int AskSize(Worker* worker, const std::string& path, FtpReply* reply, int timeoutMs,
            std::int64_t* size) {
  const std::string command = "SIZE " + WithoutLeadingSlash(path);
  Log(worker, command.c_str(), LOG_RECEIVED);
  const int code = FtpCommand(worker, command, reply, timeoutMs);
  *size = code == 213 ? SizeFromReply(reply->text) : -1;
  return code;
}

// A refusal that another transfer type may lift; 500 and 502 say the server
// does not know SIZE at all.
bool SizeRefusedInThisType(int code) { return code > 500 && code < 600 && code != 502; }

void ReportMissingFile(Worker* worker, int code) {
  if (code != 550) return;
  RecordFailure(worker, {.code = FailureCode::kNoSuchFile,
                         .status = code,
                         .detail = FtpTask(worker->task).remotePath});
  Log(worker, "文件不存在", LOG_ERROR);
}

// Steps shared by both connections: connect to serverAddress, read the
// welcome, log in.
DriverResult ConnectAndLogIn(Worker* worker, std::string* connected = nullptr) {
  DownloadTask* task = worker->task;
  Logf(worker, LOG_INFO, "正在连接 [%s:%d]", AddressForText(task->serverAddress).c_str(),
       static_cast<int>(task->serverPort));
  const SocketStatus r = ConnectToTaskServer(worker, worker->controlSocket, connected);
  if (r == SocketStatus::kStopped) return DriverResult::kGiveUp;
  if (r != SocketStatus::kOk) return DriverResult::kRetry;
  Log(worker, "连接成功, 等待欢迎消息", LOG_INFO);
  FtpReply welcome(kSetupReplySize);
  if (const int code = FtpReadReply(worker, &welcome, task->connectTimeout); code != 220) {
    if (code > 0) {
      RecordFailure(worker, {.code = FailureCode::kFtpReply,
                             .status = code,
                             .detail = FtpReplyLine(welcome)});
    }
    Log(worker, "无法得到欢迎消息", LOG_ERROR);
    return DriverResult::kRetry;
  }
  if (!FtpLogin(worker, FtpTask(task).ftpUser, FtpTask(task).ftpPassword, task->connectTimeout)) {
    Log(worker, "登录失败", LOG_ERROR);
    return DriverResult::kRetry;
  }
  Log(worker, "登录成功", LOG_RECEIVED);
  return DriverResult::kReady;
}

}  // namespace

std::string FtpReplyLine(const FtpReply& reply) {
  return reply.text.substr(0, reply.text.find_first_of("\r\n"));
}

std::string WithoutLeadingSlash(const std::string& path) {
  return !path.empty() && path[0] == '/' ? path.substr(1) : path;
}

int FtpReadLine(Worker* worker, char* line, int size, int timeoutMs) {
  if (size <= 0) return 0;
  int count = 0;
  while (count < size - 1) {
    char c = 0;
    int n = ReceiveWithTimeout(worker->controlSocket, WorkerStop(worker), 1, 1, timeoutMs, &c,
                               nullptr, nullptr);
    if (n <= 0) {
      // 0 is a stop of the worker's task: nothing to report.
      if (n < 0) ReportSocketStatus(worker, StatusOf(n));
      break;
    }
    line[count++] = c;
    // Servers that end lines with a bare LF are still understood.
    if (c == '\n') break;
  }
  line[count] = '\0';
  return count;
}

int FtpReadReply(Worker* worker, FtpReply* reply, int timeoutMs) {
  char line[kFtpLineSize];
  reply->text.clear();
  int length = 0;
  for (;;) {
    length = FtpReadLine(worker, line, kFtpLineSize, timeoutMs);
    if (length == 0) return NoReply(worker, reply);
    Log(worker, line, LOG_RECEIVED);
    if (IsReplyStart(line, length)) break;
  }
  const int code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
  AppendCut(reply, line);
  // A line longer than the line buffer arrives in pieces.
  while (!EndsWithLineFeed(line, length)) {
    length = FtpReadLine(worker, line, kFtpLineSize, timeoutMs);
    if (length == 0) return NoReply(worker, reply);
    Log(worker, line, LOG_RECEIVED);
    AppendCut(reply, line);
  }
  return code;
}

int FtpCommand(Worker* worker, const std::string& command, FtpReply* reply, int timeoutMs) {
  if (command.size() > kFtpCommandLimit) return -1;
  const std::string line = command + "\r\n";
  int sent = SendAll(worker->controlSocket, timeoutMs, static_cast<int>(line.size()), line.data());
  if (sent < 0) {
    ReportSocketStatus(worker, StatusOf(sent));
    return -1;
  }
  return FtpReadReply(worker, reply, timeoutMs);
}

bool FtpLogin(Worker* worker, const std::string& user, const std::string& password,
              int timeoutMs) {
  if (user.size() > kLoginFieldLimit) return false;
  Logf(worker, LOG_SENT, "USER %s", user.c_str());
  FtpReply reply(kSetupReplySize);
  int code = FtpCommand(worker, "USER " + user, &reply, timeoutMs);
  if (code == 230) return true;
  if (code != 331) return false;
  if (password.size() > kLoginFieldLimit) return false;
  Log(worker, "PASS ******", LOG_SENT);
  code = FtpCommand(worker, "PASS " + password, &reply, timeoutMs);
  if (code == 230) return true;
  if (code > 0) {
    RecordFailure(worker, {.code = code == 530 ? FailureCode::kCredentialsRefused
                                               : FailureCode::kFtpReply,
                           .status = code,
                           .detail = FtpReplyLine(reply)});
  }
  Log(worker, code == 530 ? "出现错误" : "暂时不支持的回应", LOG_ERROR);
  return false;
}

int FtpProbeRestart(Worker* worker, FtpReply* reply, int timeoutMs, int* code) {
  int r = FtpCommand(worker, "REST 100", reply, timeoutMs);
  if (code != nullptr) *code = r;
  if (r != 350) return 0;
  const std::string& text = reply->text;
  return text.find("Restart") != std::string::npos || text.find("restart") != std::string::npos
             ? 1
             : 0;
}

std::int64_t FtpQuerySize(Worker* worker, const std::string& path, FtpReply* reply,
                          int timeoutMs) {
  std::int64_t size = -1;
  ReportMissingFile(worker, AskSize(worker, path, reply, timeoutMs, &size));
  return size;
}

std::int64_t FtpQuerySizeInBinary(Worker* worker, const std::string& path, FtpReply* reply,
                                  int timeoutMs, int* code) {
  std::int64_t size = -1;
  int last = AskSize(worker, path, reply, timeoutMs, &size);
  // Servers of today often refuse SIZE in ASCII mode; the engine's first
  // FTP takes the refusal as the answer.
  if (size == -1 && FtpTask(worker->task).modernFtp && SizeRefusedInThisType(last)) {
    Log(worker, "服务器拒绝SIZE命令, 改用TYPE I重试", LOG_INFO);
    Log(worker, "TYPE I", LOG_RECEIVED);
    if (FtpSetType(worker, true, reply, timeoutMs) / 100 == 2) {
      last = AskSize(worker, path, reply, timeoutMs, &size);
    }
  }
  ReportMissingFile(worker, last);
  if (code != nullptr) *code = last;
  return size;
}

int FtpSetType(Worker* worker, bool binary, FtpReply* reply, int timeoutMs) {
  return FtpCommand(worker, binary ? "TYPE I" : "TYPE A", reply, timeoutMs);
}

DriverResult FtpOpenProbeConnection(Worker* worker) {
  DownloadTask* task = worker->task;
  const char* host = FtpTask(task).ftpHost.c_str();
  task->serverAddresses.clear();
  if (IsDottedIPv4(host) || IsIPv6Literal(FtpTask(task).ftpHost)) {
    task->serverAddress = FtpTask(task).ftpHost;
  } else {
    Logf(worker, LOG_INFO, "正在解析域名 [%s]", host);
    std::vector<std::string> addresses = ResolveHostAddresses(host, task->addressFamily);
    if (addresses.empty()) {
      RecordFailure(worker, {.code = FailureCode::kNameNotResolved, .host = host});
      Logf(worker, LOG_ERROR, "解析域名 [%s]出错", host);
      return DriverResult::kGiveUp;
    }
    task->serverAddress = addresses.front();
    task->serverAddresses = std::move(addresses);
  }
  std::string connected;
  const DriverResult r = ConnectAndLogIn(worker, &connected);
  if (r != DriverResult::kReady) return r;
  // Later connections, and the data connections, go to the address that
  // accepted this one.
  task->serverAddress = connected;

  Log(worker, "REST 100", LOG_SENT);
  FtpReply reply(kSetupReplySize);
  int probeCode = 0;
  FtpTask(task).resumeSupported = FtpProbeRestart(worker, &reply, task->replyTimeout, &probeCode);
  Log(worker, FtpTask(task).resumeSupported == 1 ? "站点支持断点续传" : "站点不支持断点续传",
      LOG_ERROR);
  // A 350 means the marker now stands at 100, whatever the text says; the
  // whole-file RETR that follows must start at 0, so the reset has to be
  // accepted too.
  if (probeCode == 350) {
    Log(worker, "REST 0", LOG_SENT);
    if (FtpCommand(worker, "REST 0", &reply, task->replyTimeout) != 350) return DriverResult::kRetry;
  }

  int sizeCode = 0;
  const std::int64_t size =
      FtpQuerySizeInBinary(worker, FtpTask(task).remotePath, &reply, task->replyTimeout, &sizeCode);
  FtpTask(task).remoteSize = size;
  task->totalSize = size;
  if (size != -1) return DriverResult::kReady;
  // A server that answers without a usable size is fetched to the end of its
  // data connection; RETR tells whether the file is there.
  if (!FtpTask(task).modernFtp || (sizeCode != 213 && sizeCode < 500)) return DriverResult::kGiveUp;
  Log(worker, "服务器未给出文件大小, 改为单连接下载", LOG_INFO);
  return DriverResult::kReady;
}

DriverResult FtpOpenSegmentConnection(Worker* worker, bool restart) {
  const DriverResult r = ConnectAndLogIn(worker);
  if (r != DriverResult::kReady || !restart) return r;
  FtpReply reply(kSetupReplySize);
  if (FtpProbeRestart(worker, &reply, worker->task->replyTimeout) != 1) {
    RecordFailure(worker, {.code = FailureCode::kRangesRefused});
    Log(worker, "该站点不支持断点续传", LOG_ERROR);
    return DriverResult::kGiveUp;
  }
  return DriverResult::kReady;
}

}  // namespace zorvane
