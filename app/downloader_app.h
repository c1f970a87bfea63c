// The downloader application's state and handlers: the link check, the
// choose-folder and start-download steps, stopping a download, the progress
// timer, the engine's events and finishing the file. Runs on the interface
// thread; the window, the files and the engine are reached only through their
// ports, and the network checks run aside so that the window never waits.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <string>

#include "app/engine_port.h"
#include "app/file_ops.h"
#include "app/window_port.h"
#include "engine/task_param.h"

namespace zorvane::app {

inline constexpr const char* kSavePathPlaceholder = "请点右侧按钮选择您要保存的路径";
inline constexpr const char* kStartText = "开始下载";
inline constexpr const char* kStopText = "停止下载";
inline constexpr const char* kCheckingNotice = "正在检测网络连接…";
inline constexpr const char* kStoppedNotice = "已停止下载，未下完的文件已保留";
// Tries a worker makes again after a failure before the download fails.
inline constexpr int kRetryTries = 20;
// Bytes the first request of a download asks for.
inline constexpr int kFirstRange = 1024 * 1024;
// Ticks of the progress timer the shown speed is averaged over.
inline constexpr std::size_t kSpeedTicks = 5;
// The longest file name, in bytes, that file systems take (ext4, NTFS in
// UTF-16 units, which never outnumber the bytes).
inline constexpr std::size_t kNameByteLimit = 255;

// Runs `test` away from the interface thread, then `then` with its result on
// the interface thread.
class ListRunner;

// The engine settings of every download the program starts: the stream's
// when `stream`.
void SetDownloadSettings(TaskParam& param, bool stream);

using RunAside = std::function<void(std::function<bool()> test, std::function<void(bool)> then)>;

struct NameParts;

class DownloaderApp {
 public:
  struct Services {
    WindowPort* window = nullptr;
    FileOps* files = nullptr;
    EnginePort* engine = nullptr;
    std::function<bool()> isConnected;
    // Draws the number of the "_N" name; by default 1..1000 from a clock-seeded generator.
    std::function<int()> drawNumber;
    // By default the test runs at once, in the caller.
    RunAside runAside;
    // The wait between two start-up tests (it runs aside); by default one second.
    std::function<void()> waitBetweenTests;
    // The download list; null: the window has none.
    ListRunner* list = nullptr;
  };

  explicit DownloaderApp(Services services);

  // Installed into every task's parameters.
  void SetEventCallback(EventCallback callback) { eventCallback_ = std::move(callback); }
  void SetLogCallback(LogCallback callback) { logCallback_ = std::move(callback); }
  void SetRetryCallback(RetryCallback callback) { retryCallback_ = std::move(callback); }

  // Start-up check: up to three tests, a wait between them, run aside while
  // the window shows that it is checking. `done` learns whether it passed; on
  // failure the user has been told, and the program should end.
  void StartNetworkCheck(std::function<void(bool passed)> done);

  // The link box holds a share link or a direct address of an MP4 file or an
  // HLS/DASH playlist; otherwise the user is told.
  bool CheckLink();
  void ChooseFolderClicked();
  // Starts a download, or stops the one that runs.
  void StartDownloadClicked();
  // Enter in the link or name box: starts a download, never stops one;
  // while one runs the link goes to the list.
  void EnterPressed();
  // 加入列表: the link becomes a row of the list, with the folder and the
  // name typed (the link's own name while the name box belongs to the
  // running download). True when it was added.
  bool AddToListClicked();
  void TimerTicked();
  void OpenFolderClicked();
  // The finished download's box: its buttons.
  void OpenFinishedFileClicked();
  void OpenFinishedFolderClicked();
  void CloseFinishedClicked();
  // The window came to the front: a share link on the clipboard is offered
  // in the empty link box, filled in and selected; each text once.
  void WindowActivated();
  // Text dragged over the window: whether it is a link the box would take (a
  // share link, or a direct address of an MP4 file or an HLS/DASH playlist).
  static bool IsDroppableLink(const std::string& text);
  // Text dropped onto the window: a link replaces the link box's text; true
  // when it was taken.
  bool LinkDropped(const std::string& text);
  // The window is asked to close: true when it may. While a download runs
  // the user is asked first; the caller then stops the download.
  bool CloseRequested();

  // Engine events, already carried to the interface thread.
  int AnswerFileExists();
  void SizeKnown(const std::string& engineFilePath, std::int64_t size);
  void TaskEnded(std::int64_t size, int complete);
  // A worker waits to try again; `notice` says why.
  void RetryAnnounced(const std::string& notice);
  // The same with the try's number and the tries the task allows.
  void RetryAnnounced(const RetryReport& report);
  // Data arrived after a retry was announced.
  void DataFlows();

  const TaskParam& taskParams() const { return taskParams_; }
  const std::string& engineSavePath() const { return engineSavePath_; }
  const std::string& videoAddress() const { return videoAddress_; }
  const std::string& engineFilePath() const { return engineFilePath_; }
  // Where the last finished download is; empty when there is none.
  const std::string& finishedPath() const { return finishedPath_; }
  double reportedSize() const { return reportedSize_; }
  bool running() const { return running_; }
  bool checking() const { return checking_; }

 private:
  bool FolderChosen();
  // The name box and the folder button, taken at 开始下载, stay as they were
  // until the download has ended.
  void SetEditsEnabled(bool enabled);
  // Moves the engine's file to the name of the press; the path it ends at,
  // empty when it stays where the engine put it.
  std::string MoveToChosenName();
  // The stream was saved as MPEG-TS (a build that cannot remux it): the
  // engine's file ends in ".ts" instead of ".mp4".
  bool SavedAsTransportStream() const;
  // The chosen name's stem and the extension of what was saved.
  NameParts FinalNameParts() const;
  void StopClicked();
  void ConnectionTested(const std::string& link, bool connected);
  void StartDownload();
  void SetNotice(const std::string& notice);
  void ReturnToReady();
  // Names the finished file in the window's box, and on the desktop when the
  // window is not in front.
  void AnnounceFinished(const std::string& path);
  int Box(const std::string& text, const std::string& title, Buttons buttons, Icon icon);

  Services s_;
  TaskParam taskParams_;
  EventCallback eventCallback_;
  LogCallback logCallback_;
  RetryCallback retryCallback_;
  std::string engineSavePath_;
  std::string videoAddress_;
  std::string engineFilePath_;
  // The file of the last finished download, for its box.
  std::string finishedPath_;
  // The clipboard text last offered in the link box.
  std::string offeredLink_;
  // Folder and name as they were at 开始下载.
  std::string saveFolder_;
  std::string saveName_;
  double reportedSize_ = 0;
  // The running download is a stream (an HLS or DASH playlist's address).
  bool stream_ = false;
  // The engine's speed of the last ticks, newest last.
  std::deque<std::int64_t> speeds_;
  bool running_ = false;
  // A network check runs aside.
  bool checking_ = false;
  // The user stopped the running task; its end is no failure.
  bool stopping_ = false;
  // The window shows a retry notice.
  bool retryShown_ = false;
  // EVENT_SIZE_KNOWN came for the running task, so its file exists.
  bool fileCreated_ = false;
};

// The folder part and the name part of a path.
struct PathParts {
  std::string folder;
  std::string name;
};
PathParts SplitPath(const std::string& path);

// Files that the finished-download box offers to open: the videos this
// program saves (.mp4, and .ts for a stream kept as MPEG-TS). Any other name
// came from a server and is not started.
bool IsOpenableName(const std::string& name);

// The file name is one path component: not empty, no "/", not "." or "..".
bool FileNameIsSafe(const std::string& name);

// The name typed split into what goes before a number and the extension:
// "片" gives {"片", ".mp4"}; "片.mp4" and "片.MP4" keep their own extension.
struct NameParts {
  std::string stem;
  std::string extension;
};
NameParts SplitFileName(const std::string& name);

// stem + tail, the stem cut at a UTF-8 character boundary so that the whole
// takes at most `limit` bytes; the tail (such as "_7.mp4") stays whole.
std::string FitFileName(const std::string& stem, const std::string& tail,
                        std::size_t limit = kNameByteLimit);

}  // namespace zorvane::app
