// Carries the engine's events, and the retries it reports, from its threads
// to the interface thread. The file-exists question holds its worker
// until the user has answered;
// Close answers every open question with "give up" and drops later events,
// so a closing window never leaves a worker waiting.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "app/downloader_app.h"
#include "app/engine_port.h"
#include "engine/task_param.h"

namespace zorvane::app {

class EventRelay {
 public:
  // Runs a function later on the interface thread.
  using Post = std::function<void(std::function<void()>)>;

  EventRelay(Post post, DownloaderApp& app, EnginePort& engine);
  ~EventRelay();

  // The task's event callback. It may outlive the relay: once the relay is
  // closed or gone, it ignores every event and answers questions with 1.
  EventCallback Callback() const;
  // The task's retry callback: a retry reaches the window as a notice, and
  // the next data that arrives clears it.
  RetryCallback Retries() const;

  void Close();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace zorvane::app
