// What the RTSP driver keeps for a task.
#pragma once

#include <string>

#include "engine/protocol_state.h"
#include "engine/task.h"

namespace zorvane {

struct RtspTaskState : ProtocolState {
  std::string rtspUrl;
  int rtspWritten = 0;
  int rtspReceived = 0;
};

inline RtspTaskState& RtspTask(DownloadTask* task) {
  return StateOf<RtspTaskState>(task->protocol);
}
inline const RtspTaskState& RtspTask(const DownloadTask* task) {
  return StateOf<RtspTaskState>(task->protocol);
}

}  // namespace zorvane
