// What the MMS driver keeps for a task and for each of its workers.
#pragma once

#include <memory>
#include <string>

#include "engine/protocol_state.h"
#include "engine/task.h"

namespace zorvane {

struct MmsSession;

struct MmsTaskState : ProtocolState {
  std::string mmsUrl;
  int asfHeaderLength = 0;
  int asfPacketLength = 0;
  int asfPacketCount = 0;
};

struct MmsWorkerState : ProtocolState {
  std::shared_ptr<MmsSession> mmsSession;
};

inline MmsTaskState& MmsTask(DownloadTask* task) { return StateOf<MmsTaskState>(task->protocol); }
inline const MmsTaskState& MmsTask(const DownloadTask* task) {
  return StateOf<MmsTaskState>(task->protocol);
}
inline MmsWorkerState& MmsWorker(Worker* worker) {
  return StateOf<MmsWorkerState>(worker->protocol);
}

}  // namespace zorvane
