// The program as a whole: the application's state, the window, the engine's
// events relayed to the window, start-up and the exit cleanup.
#pragma once

#include <QStringList>

#include "app/downloader_app.h"
#include "app/engine_port.h"
#include "app/event_relay.h"
#include "app/main_window.h"
#include "app/qt_window_port.h"

namespace zorvane::app {

class Program {
 public:
  explicit Program(EnginePort& engine);
  ~Program();

  // The window-created handler: theme, network check, show the window, the
  // first argument. False when the check failed and the program should end.
  bool Start(const QStringList& arguments);
  // The exit cleanup: answers open questions, then stops a running task.
  void Shutdown();

  MainWindow& window() { return window_; }
  DownloaderApp& app() { return app_; }

 private:
  EnginePort& engine_;
  MainWindow window_;
  QtWindowPort port_;
  DesktopFileOps files_;
  DownloaderApp app_;
  EventRelay relay_;
  bool shutDown_ = false;
};

}  // namespace zorvane::app
