// The downloader application's state and handlers: the link check, the
// choose-folder and start-download steps, the progress timer, the engine's
// events and finishing the file. Runs on the interface thread; the window,
// the files and the engine are reached only through their ports.
#pragma once

#include <functional>
#include <string>

#include "app/engine_port.h"
#include "app/file_ops.h"
#include "app/window_port.h"
#include "engine/task_param.h"

namespace zorvane::app {

inline constexpr const char* kSavePathPlaceholder = "请点右侧按钮选择您要保存的路径";

class DownloaderApp {
 public:
  struct Services {
    WindowPort* window = nullptr;
    FileOps* files = nullptr;
    EnginePort* engine = nullptr;
    std::function<bool()> isConnected;
    // Draws the number of the "_N" name; by default 1..1000 from a clock-seeded generator.
    std::function<int()> drawNumber;
  };

  explicit DownloaderApp(Services services);

  // Installed into every task's parameters.
  void SetEventCallback(EventCallback callback) { eventCallback_ = std::move(callback); }

  // Start-up check: up to three tests, `waitOneSecond` between them. On failure
  // it has told the user, and the program should end.
  bool RunNetworkCheck(const std::function<void()>& waitOneSecond);

  bool CheckLink();
  void ChooseFolderClicked();
  void StartDownloadClicked();
  void TimerTicked();
  void OpenFolderClicked();

  // Engine events, already carried to the interface thread.
  int AnswerFileExists();
  void SizeKnown(const std::string& engineFilePath, std::int64_t size);
  void TaskEnded(std::int64_t size, int complete);

  const TaskParam& taskParams() const { return taskParams_; }
  const std::string& engineSavePath() const { return engineSavePath_; }
  const std::string& videoAddress() const { return videoAddress_; }
  const std::string& engineFilePath() const { return engineFilePath_; }
  double reportedSize() const { return reportedSize_; }
  bool running() const { return running_; }

 private:
  bool FolderChosen();
  void StartDownload();
  void ReturnToReady();
  int Box(const std::string& text, const std::string& title, Buttons buttons, Icon icon);

  Services s_;
  TaskParam taskParams_;
  EventCallback eventCallback_;
  std::string engineSavePath_;
  std::string videoAddress_;
  std::string engineFilePath_;
  double reportedSize_ = 0;
  bool running_ = false;
  // EVENT_SIZE_KNOWN came for the running task, so its file exists.
  bool fileCreated_ = false;
};

// The file name is one path component: not empty, no "/", not "." or "..".
bool FileNameIsSafe(const std::string& name);

}  // namespace zorvane::app
