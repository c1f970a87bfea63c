// The engine operations the application uses on its one download object.
// Abstract so that the rules are tested without the engine.
#pragma once

#include <cstdint>
#include <string>

#include "download/download.h"
#include "engine/task_param.h"

namespace zorvane::app {

class EnginePort {
 public:
  virtual ~EnginePort() = default;

  virtual bool AddTask(const TaskParam& param) = 0;
  virtual std::int64_t GetSpeed() = 0;
  virtual std::int64_t GetDoneLength() = 0;
  virtual std::string GetLocalFilePath() = 0;
  // A stream's reckoned size while its size is not known (-1 bytes: none).
  virtual SizeEstimate GetSizeEstimate() { return {}; }
  // Stops a running task; EVENT_TASK_ENDED still follows on the engine's thread.
  virtual void Destroy() = 0;
};

// The engine itself, with the application's Download object.
class EngineOperations : public EnginePort {
 public:
  bool AddTask(const TaskParam& param) override;
  std::int64_t GetSpeed() override;
  std::int64_t GetDoneLength() override;
  std::string GetLocalFilePath() override;
  SizeEstimate GetSizeEstimate() override;
  void Destroy() override;

 private:
  Download downloadObject_;
};

}  // namespace zorvane::app
