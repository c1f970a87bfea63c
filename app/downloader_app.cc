#include "app/downloader_app.h"

#include <chrono>
#include <random>
#include <thread>

#include "app/number_text.h"
#include "engine/events.h"
#include "engine/platform.h"
#include "share_link/link_rules.h"

namespace zorvane::app {
namespace {

int DrawFromClock() {
  std::mt19937 generator(
      static_cast<unsigned>(std::chrono::system_clock::now().time_since_epoch().count()));
  return std::uniform_int_distribution<int>(1, 1000)(generator);
}

// No download may start before the network is known to be there.
constexpr Control kButtons[] = {Control::按钮_选择目录, Control::按钮_开始下载,
                                Control::按钮_打开目录};

}  // namespace

bool FileNameIsSafe(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

DownloaderApp::DownloaderApp(Services services) : s_(std::move(services)) {
  if (!s_.drawNumber) s_.drawNumber = DrawFromClock;
  if (!s_.runAside) {
    s_.runAside = [](std::function<bool()> test, std::function<void(bool)> then) {
      then(test());
    };
  }
  if (!s_.waitBetweenTests) {
    s_.waitBetweenTests = [] { std::this_thread::sleep_for(std::chrono::seconds(1)); };
  }
}

void DownloaderApp::SetNotice(const std::string& notice) {
  retryShown_ = false;
  s_.window->SetNotice(notice);
}

int DownloaderApp::Box(const std::string& text, const std::string& title, Buttons buttons,
                       Icon icon) {
  return s_.window->MessageBox(text, title, buttons, icon);
}

void DownloaderApp::StartNetworkCheck(std::function<void(bool passed)> done) {
  checking_ = true;
  for (Control button : kButtons) s_.window->SetEnabled(button, false);
  SetNotice(kCheckingNotice);
  s_.runAside(
      [isConnected = s_.isConnected, wait = s_.waitBetweenTests] {
        for (int test = 0; test < 3; ++test) {
          if (test > 0) wait();
          if (isConnected()) return true;
        }
        return false;
      },
      [this, done = std::move(done)](bool passed) {
        checking_ = false;
        SetNotice("");
        for (Control button : kButtons) s_.window->SetEnabled(button, true);
        if (!passed) {
          s_.window->HideWindow();
          Box("网络故障，请联网重试！", "网络错误", Buttons::kOk, Icon::kNone);
        }
        done(passed);
      });
}

bool DownloaderApp::CheckLink() {
  const std::string link = s_.window->Text(Control::编辑框_分享链接);
  const share_link::LinkVerdict verdict = share_link::CheckLink(link);
  if (verdict == share_link::LinkVerdict::kPasses) return true;
  const share_link::LinkMessage message = share_link::MessageFor(verdict);
  Box(message.text, message.title, Buttons::kOk,
      verdict == share_link::LinkVerdict::kEmpty ? Icon::kInformation : Icon::kNone);
  s_.window->SetFocus(Control::编辑框_分享链接);
  return false;
}

void DownloaderApp::ChooseFolderClicked() {
  if (!CheckLink()) return;
  const std::string folder = s_.window->ChooseFolder("请选择您要保存的位置");
  if (folder.empty()) return;
  s_.window->SetText(Control::编辑框_保存路径, folder);
  engineSavePath_ = folder + kPathSeparator;
}

bool DownloaderApp::FolderChosen() {
  const std::string shown = s_.window->Text(Control::编辑框_保存路径);
  return !shown.empty() && shown != kSavePathPlaceholder;
}

void DownloaderApp::StartDownloadClicked() {
  if (running_) {
    StopClicked();
    return;
  }
  if (checking_) return;
  if (!FolderChosen()) {
    ChooseFolderClicked();
    return;
  }
  const std::string name = s_.window->Text(Control::编辑框_文件名);
  if (name.empty()) {
    Box("请输入文件名！", "文件命名", Buttons::kOk, Icon::kNone);
    s_.window->SetFocus(Control::编辑框_文件名);
    return;
  }
  // The name becomes part of a path; it must not lead out of the folder.
  if (!FileNameIsSafe(name)) {
    Box("文件名不能包含“/”，也不能是“.”或“..”！", "文件命名", Buttons::kOk, Icon::kNone);
    s_.window->SetFocus(Control::编辑框_文件名);
    return;
  }
  // The link as it was when the button was pressed; the boxes stay editable
  // while the test runs.
  const std::string link = s_.window->Text(Control::编辑框_分享链接);
  checking_ = true;
  s_.window->SetEnabled(Control::按钮_开始下载, false);
  SetNotice(kCheckingNotice);
  s_.runAside(s_.isConnected,
              [this, link](bool connected) { ConnectionTested(link, connected); });
}

void DownloaderApp::ConnectionTested(const std::string& link, bool connected) {
  checking_ = false;
  SetNotice("");
  s_.window->SetEnabled(Control::按钮_开始下载, true);
  if (!connected) {
    Box("当前网络无法下载或无网络", "网络错误", Buttons::kOk, Icon::kNone);
    return;
  }
  videoAddress_ = share_link::VideoAddressFor(link);
  StartDownload();
}

void DownloaderApp::StopClicked() {
  if (stopping_) return;
  stopping_ = true;
  // Until the task has ended there is nothing more to press.
  s_.window->SetEnabled(Control::按钮_开始下载, false);
  s_.engine->Destroy();
}

bool DownloaderApp::CloseRequested() {
  if (!running_) return true;
  return Box("正在下载，是否停止下载并退出？", "请选择", Buttons::kYesNo, Icon::kQuestion) ==
         kAnswerYes;
}

void DownloaderApp::RetryAnnounced(const std::string& notice) {
  if (!running_) return;
  SetNotice(notice);
  retryShown_ = true;
}

void DownloaderApp::DataFlows() {
  if (retryShown_) SetNotice("");
}

void DownloaderApp::StartDownload() {
  taskParams_.mode = kTaskStartsWorkers;
  taskParams_.threadCount = 5;
  taskParams_.stopWait = 1000;
  taskParams_.connectTimeout = 20000;
  taskParams_.sendTimeout = 5001;
  taskParams_.replyTimeout = 10000;
  taskParams_.readChunk = 10240;
  taskParams_.eventCallback = eventCallback_;
  taskParams_.logCallback = logCallback_;
  taskParams_.retryCallback = retryCallback_;
  // A download cut short (the window closed, the program ended) leaves its
  // file and control file, and Yes to "文件已存在,继续下载吗?" continues it.
  taskParams_.resume = true;
  // HTTP as servers speak it today: a server that ignores Range is read on
  // one connection, answers are checked against what was asked, bodies
  // without a length and empty files are complete downloads. Retries keep the
  // engine's count.
  taskParams_.modernHttp = true;
  s_.window->SetTimerPeriod(1000);
  taskParams_.url = videoAddress_;
  taskParams_.localPath = engineSavePath_;
  fileCreated_ = false;

  if (!s_.engine->AddTask(taskParams_)) {
    // No EVENT_TASK_ENDED follows a refused task; without this the window
    // would stay busy for good.
    ReturnToReady();
    Box("下载任务未能开始，请稍后重试！", "下载失败", Buttons::kOk, Icon::kNone);
    return;
  }
  running_ = true;
  stopping_ = false;
  // The button stops what it started.
  s_.window->SetText(Control::按钮_开始下载, kStopText);
}

void DownloaderApp::TimerTicked() {
  s_.window->SetStatusPart(3, DoneText(s_.engine->GetDoneLength()));
  s_.window->SetStatusPart(5, SpeedText(s_.engine->GetSpeed()));
  // The bar's position of the previous tick: the percentage trails by a second.
  s_.window->SetStatusPart(7, std::to_string(s_.window->ProgressPosition()) + "%");
  s_.window->SetProgressPosition(ProgressPosition(s_.engine->GetDoneLength(), reportedSize_));
}

int DownloaderApp::AnswerFileExists() {
  const int answer = Box("文件已存在,继续下载吗?", "请选择", Buttons::kYesNo, Icon::kNone);
  return answer == kAnswerYes ? FILE_EXISTS_AUTO_RENAME : FILE_EXISTS_GIVE_UP;
}

void DownloaderApp::SizeKnown(const std::string& engineFilePath, std::int64_t size) {
  engineFilePath_ = engineFilePath;
  reportedSize_ = size;
  fileCreated_ = true;
  s_.window->SetStatusPart(1, SizeText(size));
}

void DownloaderApp::ReturnToReady() {
  running_ = false;
  stopping_ = false;
  if (retryShown_) SetNotice("");
  s_.window->SetText(Control::按钮_开始下载, kStartText);
  s_.window->SetEnabled(Control::按钮_开始下载, true);
  videoAddress_.clear();
  s_.window->SetTimerPeriod(0);
  for (int part : {1, 3, 5, 7}) s_.window->SetStatusPart(part, "");
  s_.window->SetProgressPosition(0);
}

void DownloaderApp::TaskEnded(std::int64_t /*size*/, int complete) {
  // Stopped by the user: the engine's file stays as it is, under its own
  // name, for a later start to continue.
  if (stopping_ && complete != 1) {
    ReturnToReady();
    SetNotice(kStoppedNotice);
    return;
  }
  // A failed task must not pass for a finished download: its file stays under
  // the engine's name (it may hold what a previous download left there).
  if (complete != 1 || !fileCreated_) {
    ReturnToReady();
    Box("下载失败，请重试！", "下载失败", Buttons::kOk, Icon::kNone);
    return;
  }

  const std::string folder = s_.window->Text(Control::编辑框_保存路径);
  const std::string name = s_.window->Text(Control::编辑框_文件名);
  const bool nameSafe = FileNameIsSafe(name);
  const std::string targetPath = folder + kPathSeparator + name + ".mp4";

  // When the engine's own name is already the final one there is nothing to
  // move, and replacing "the other file" would delete the download itself.
  if (nameSafe && targetPath != engineFilePath_) {
    if (s_.files->Exists(targetPath)) {
      const int answer =
          Box("下载完成，是否替换同名文件（选是直接替换；选否重命名）？", "请选择",
              Buttons::kYesNo, Icon::kQuestion);
      if (answer == kAnswerYes) {
        s_.files->Remove(targetPath);
        s_.files->MoveNoReplace(engineFilePath_, targetPath);
      } else {
        const int number = s_.drawNumber();
        s_.files->MoveNoReplace(engineFilePath_,
                                folder + kPathSeparator + name + "_" + std::to_string(number) + ".mp4");
      }
    }
    s_.files->MoveNoReplace(engineFilePath_, targetPath);
  }

  ReturnToReady();
  if (nameSafe && s_.files->Exists(targetPath)) {
    Box("下载完成", "下载完成", Buttons::kOk, Icon::kInformation);
  }
}

void DownloaderApp::OpenFolderClicked() {
  if (!FolderChosen()) {
    Box("不能打开空路径", "不能打开空路径", Buttons::kOk, Icon::kInformation);
    return;
  }
  s_.files->OpenFolder(s_.window->Text(Control::编辑框_保存路径));
}

}  // namespace zorvane::app
