// What the FTP driver keeps for a task.
#pragma once

#include <cstdint>
#include <string>

#include "engine/protocol_state.h"
#include "engine/task.h"

namespace zorvane {

// Fixed sizes of the FTP user and password fields, NUL included.
inline constexpr int kFtpFieldSize = 256;

struct FtpTaskState : ProtocolState {
  int resumeSupported = 0;
  std::string ftpUser;
  std::string ftpPassword;
  std::int64_t remoteSize = 0;
  std::string ftpHost;
  std::string remotePath;
  int transferType = 1;
  std::string binaryExtensions;
  int dataMode = 0;
  // TaskParam::modernHttp: a server that does not tell the size is fetched on
  // one connection to the end of its data connection.
  bool modernFtp = false;
};

inline FtpTaskState& FtpTask(DownloadTask* task) { return StateOf<FtpTaskState>(task->protocol); }
inline const FtpTaskState& FtpTask(const DownloadTask* task) {
  return StateOf<FtpTaskState>(task->protocol);
}

}  // namespace zorvane
