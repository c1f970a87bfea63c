// The program on Win32: the application's state, the window, the engine's
// events carried to the window's thread by posted messages, the network
// checks run aside, start-up and the exit cleanup.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/downloader_app.h"
#include "app/engine_port.h"
#include "app/event_relay.h"
#include "app/file_ops.h"
#include "app/list_runner.h"
#include "app/win32_window.h"

namespace zorvane::app {

// Exists, moves and removes as on every Windows program; the folder and the
// file open in Explorer and the program for their type.
class ShellFileOps : public SystemFileOps {
 public:
  void OpenFolder(const std::string& path) override;
  void OpenFile(const std::string& path) override;
};

class Win32Program {
 public:
  explicit Win32Program(EnginePort& engine);
  ~Win32Program();

  // Makes and shows the window, puts the first argument into its argument
  // box, then runs the network check while the window is on screen.
  // `checked` learns its result; on failure the window is hidden, the user
  // has been told, and the program should end. False when the window could
  // not be made.
  bool Start(const std::vector<std::string>& arguments,
             std::function<void(bool passed)> checked = {});
  // Runs the window's messages until the window is gone or Quit is called.
  int Run();
  // The exit cleanup: answers open questions, drops the results of checks
  // still running, then stops a running task (its file stays).
  void Shutdown();

  Win32Window& window() { return window_; }
  DownloaderApp& app() { return app_; }
  ListRunner& list() { return list_; }

 private:
  void RunAside(std::function<bool()> test, std::function<void(bool)> then);
  void RowAction(void (ListRunner::*action)(int));
  void OpenRow();

  EnginePort& engine_;
  Win32Window window_;
  ShellFileOps files_;
  ListRunner list_;
  DownloaderApp app_;
  EventRelay relay_;
  bool shutDown_ = false;
};

}  // namespace zorvane::app
