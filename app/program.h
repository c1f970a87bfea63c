// The program as a whole: the application's state, the window, the engine's
// events relayed to the window, the network checks run aside, start-up and
// the exit cleanup.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include <QStringList>

#include "app/downloader_app.h"
#include "app/engine_port.h"
#include "app/event_relay.h"
#include "app/launcher_entry.h"
#include "app/list_runner.h"
#include "app/main_window.h"
#include "app/qt_window_port.h"

namespace zorvane::app {

class Program {
 public:
  explicit Program(EnginePort& engine);
  ~Program();

  // The window-created handler: theme, show the window, the first argument,
  // then the network check, which runs while the window is on screen.
  // `checked` learns its result; on failure the window is hidden, the user
  // has been told, and the program should end.
  void Start(const QStringList& arguments, std::function<void(bool passed)> checked = {});
  // The exit cleanup: answers open questions, drops the results of checks
  // still running, then stops a running task (its file stays).
  void Shutdown();

  MainWindow& window() { return window_; }
  DownloaderApp& app() { return app_; }
  ListRunner& list() { return list_; }
  // The bus the launcher's progress goes to; the session bus by default.
  void SetLauncherBus(QDBusConnection bus) { launcher_ = LauncherEntry(std::move(bus)); }

 private:
  // Where results of the checks are handed back; emptied at shut-down so
  // that a late result reaches nobody.
  struct AsideTarget {
    std::mutex lock;
    QObject* receiver = nullptr;
  };

  void RunAside(std::function<bool()> test, std::function<void(bool)> then);
  // Draws the list's rows and the launcher's progress.
  void ShowList();
  void ShowProgress();
  void RowAction(void (ListRunner::*action)(int));

  EnginePort& engine_;
  MainWindow window_;
  QtWindowPort port_;
  DesktopFileOps files_;
  std::shared_ptr<AsideTarget> aside_;
  ListRunner list_;
  DownloaderApp app_;
  EventRelay relay_;
  LauncherEntry launcher_;
  // Ticks the list's figures and the launcher's progress.
  QTimer listClock_;
  bool shutDown_ = false;
};

}  // namespace zorvane::app
