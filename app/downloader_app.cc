#include "app/downloader_app.h"

#include <chrono>
#include <numeric>
#include <random>
#include <thread>

#include "app/download_list.h"
#include "app/list_runner.h"
#include "app/number_text.h"
#include "app/retry_notice.h"
#include "app/window_face.h"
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

PathParts SplitPath(const std::string& path) {
  const std::size_t cut = path.find_last_of(std::string("/") + kPathSeparator);
  if (cut == std::string::npos) return {"", path};
  // The root keeps its separator: "/a.mp4" lies in "/".
  return {path.substr(0, cut == 0 ? 1 : cut), path.substr(cut + 1)};
}

bool IsOpenableName(const std::string& name) {
  if (SplitFileName(name).stem != name) return true;
  // A stream that a build without the remuxer saved as MPEG-TS.
  const std::size_t n = name.size();
  return n > 3 && name[n - 3] == '.' && (name[n - 2] | 0x20) == 't' && (name[n - 1] | 0x20) == 's';
}

NameParts SplitFileName(const std::string& name) {
  constexpr std::size_t kLength = 4;  // ".mp4"
  if (name.size() > kLength) {
    std::string ending = name.substr(name.size() - kLength);
    for (char& c : ending) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (ending == ".mp4") {
      return {name.substr(0, name.size() - kLength), name.substr(name.size() - kLength)};
    }
  }
  return {name, ".mp4"};
}

std::string FitFileName(const std::string& stem, const std::string& tail, std::size_t limit) {
  if (stem.size() + tail.size() <= limit) return stem + tail;
  std::size_t cut = tail.size() < limit ? limit - tail.size() : 0;
  // Back to the first byte of a character: continuation bytes are 10xxxxxx.
  while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
  return stem.substr(0, cut) + tail;
}

void SetDownloadSettings(TaskParam& param, bool stream) {
  param.mode = kTaskStartsWorkers;
  param.threadCount = 5;
  param.stopWait = 1000;
  param.connectTimeout = 20000;
  param.sendTimeout = 5001;
  param.replyTimeout = 10000;
  param.readChunk = 10240;
  // A download cut short (the window closed, the program ended) leaves its
  // file and control file, and Yes to "文件已存在,继续下载吗?" continues it.
  param.resume = true;
  // HTTP as servers speak it today: a server that ignores Range is read on
  // one connection, answers are checked against what was asked, bodies
  // without a length and empty files are complete downloads.
  param.modernHttp = true;
  // The first request asks for the first MiB, kept as the start of the file
  // (a smaller file comes whole in it), and the later https connections take
  // up the first one's TLS session.
  param.firstRange = kFirstRange;
  param.tlsResume = true;
  // A dead server fails the download after these tries, not after hours.
  param.retryCount = kRetryTries;
  // A playlist's address is downloaded as the stream it describes, joined
  // into one MP4; every other address is a file, whatever its name.
  param.playlists = stream ? TaskParam::Playlists::kAlways : TaskParam::Playlists::kNone;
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
  return s_.window->ShowMessage(text, title, buttons, icon);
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

void DownloaderApp::SetEditsEnabled(bool enabled) {
  s_.window->SetEnabled(Control::编辑框_文件名, enabled);
  s_.window->SetEnabled(Control::按钮_选择目录, enabled);
}

bool DownloaderApp::CheckLink() {
  const std::string link = s_.window->Text(Control::编辑框_分享链接);
  const share_link::LinkVerdict verdict = share_link::CheckLink(link);
  if (verdict == share_link::LinkVerdict::kPasses) return true;
  if (share_link::DirectAddressKind(link) != share_link::DirectKind::kNone) return true;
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
  // While the list downloads, a new link waits its turn there.
  if (s_.list && s_.list->Running()) {
    AddToListClicked();
    return;
  }
  // The link first: a wrong one is told as such whatever else is missing.
  if (!CheckLink()) return;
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
  // The link as it was when the button was pressed; the link box stays
  // editable while the test runs.
  const std::string link = s_.window->Text(Control::编辑框_分享链接);
  // Folder and name are those of the press; they cannot change until the end.
  saveFolder_ = s_.window->Text(Control::编辑框_保存路径);
  saveName_ = name;
  SetEditsEnabled(false);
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
    SetEditsEnabled(true);
    Box("当前网络无法下载或无网络", "网络错误", Buttons::kOk, Icon::kNone);
    return;
  }
  // A share link leads to its video; a direct address is the video itself.
  const share_link::DirectKind direct = share_link::CheckLink(link) == share_link::LinkVerdict::kPasses
                                            ? share_link::DirectKind::kNone
                                            : share_link::DirectAddressKind(link);
  videoAddress_ = direct == share_link::DirectKind::kNone ? share_link::VideoAddressFor(link)
                                                          : share_link::DirectAddressFor(link);
  stream_ = direct == share_link::DirectKind::kStream;
  StartDownload();
}

void DownloaderApp::EnterPressed() {
  if (running_ && s_.list) {
    AddToListClicked();
    return;
  }
  if (running_ || checking_) return;
  StartDownloadClicked();
}

bool DownloaderApp::AddToListClicked() {
  if (!s_.list) return false;
  if (!CheckLink()) return false;
  if (!FolderChosen()) {
    ChooseFolderClicked();
    if (!FolderChosen()) return false;
  }
  const std::string link = share_link::TrimBlanks(s_.window->Text(Control::编辑框_分享链接));
  // While a download runs its name stays in the box; the row takes the
  // link's own.
  std::string name = running_ || checking_ ? std::string()
                                           : s_.window->Text(Control::编辑框_文件名);
  if (name.empty()) name = NameFromLink(link);
  if (!FileNameIsSafe(name)) {
    Box("文件名不能包含“/”，也不能是“.”或“..”！", "文件命名", Buttons::kOk, Icon::kNone);
    s_.window->SetFocus(Control::编辑框_文件名);
    return false;
  }
  if (s_.list->Add(link, s_.window->Text(Control::编辑框_保存路径), name) == 0) {
    const bool full = s_.list->list().entries().size() >= kListEntryLimit;
    Box(full ? kListFullText : kListRefusedText, kListLabel, Buttons::kOk, Icon::kWarning);
    return false;
  }
  // The box is free for the next link.
  s_.window->SetText(Control::编辑框_分享链接, "");
  s_.window->SetFocus(Control::编辑框_分享链接);
  return true;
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
  return Box("正在下载，是否停止下载并退出？", "请选择", Buttons::kYesNoDefaultNo,
             Icon::kQuestion) == kAnswerYes;
}

void DownloaderApp::RetryAnnounced(const std::string& notice) {
  if (!running_) return;
  SetNotice(notice);
  retryShown_ = true;
}

void DownloaderApp::RetryAnnounced(const RetryReport& report) {
  const int tries = taskParams_.retryCount.value_or(kRetryTries);
  RetryAnnounced(RetryNoticeText(report) + " (第" + std::to_string(report.attempt) + "次，共" +
                 std::to_string(tries) + "次)");
}

void DownloaderApp::DataFlows() {
  if (retryShown_) SetNotice("");
}

void DownloaderApp::StartDownload() {
  SetDownloadSettings(taskParams_, stream_);
  taskParams_.eventCallback = eventCallback_;
  taskParams_.logCallback = logCallback_;
  taskParams_.retryCallback = retryCallback_;
  // The box of the previous download goes with the next one.
  s_.window->HideFinished();
  finishedPath_.clear();
  s_.window->SetTimerPeriod(1000);
  taskParams_.url = videoAddress_;
  taskParams_.localPath = engineSavePath_;
  fileCreated_ = false;
  speeds_.clear();

  if (!s_.engine->AddTask(taskParams_)) {
    // No EVENT_TASK_ENDED follows a refused task; without this the window
    // would stay busy for good.
    ReturnToReady();
    Box("下载任务未能开始，请稍后重试！", "下载失败", Buttons::kOk, Icon::kNone);
    return;
  }
  running_ = true;
  stopping_ = false;
  if (s_.list) s_.list->FrontStarted(EntryKey(videoAddress_, saveFolder_));
  // The button stops what it started.
  s_.window->SetText(Control::按钮_开始下载, kStopText);
}

void DownloaderApp::TimerTicked() {
  const std::int64_t done = s_.engine->GetDoneLength();
  // A stream's size comes with its end; until then the engine's reckoning
  // of it, marked as such while it is not exact.
  double size = reportedSize_;
  if (fileCreated_ && size <= 0) {
    const SizeEstimate estimate = s_.engine->GetSizeEstimate();
    if (estimate.bytes > 0) {
      size = static_cast<double>(estimate.bytes);
      s_.window->SetStatusPart(1, (estimate.exact ? "" : "约") + SizeText(size));
    }
  }
  // The engine counts the bytes since it was last asked; data comes in
  // bursts of a receive buffer, so one tick alone often reads 0.
  speeds_.push_back(s_.engine->GetSpeed());
  while (speeds_.size() > kSpeedTicks) speeds_.pop_front();
  const double speed =
      static_cast<double>(std::accumulate(speeds_.begin(), speeds_.end(), std::int64_t{0})) /
      static_cast<double>(speeds_.size());
  const int position = ProgressPosition(static_cast<double>(done), size);
  s_.window->SetStatusPart(3, DoneText(static_cast<double>(done)));
  s_.window->SetStatusPart(5, SpeedText(speed));
  // Bar and percentage of the same reading.
  s_.window->SetStatusPart(7, std::to_string(position) + "%");
  s_.window->SetProgressPosition(position);
  // The size of this task's file, not of the previous one.
  s_.window->SetStatusPart(kTimeLeftPart,
                           fileCreated_ && size > 0
                               ? TimeLeftText(size - static_cast<double>(done), speed)
                               : "");
}

int DownloaderApp::AnswerFileExists() {
  const int answer = Box("文件已存在,继续下载吗?", "请选择", Buttons::kYesNo, Icon::kNone);
  return answer == kAnswerYes ? FILE_EXISTS_AUTO_RENAME : FILE_EXISTS_GIVE_UP;
}

void DownloaderApp::SizeKnown(const std::string& engineFilePath, std::int64_t size) {
  engineFilePath_ = engineFilePath;
  // A stream's size is known only once all of it has arrived (-1 until then).
  reportedSize_ = size > 0 ? static_cast<double>(size) : 0;
  fileCreated_ = true;
  s_.window->SetStatusPart(1, size >= 0 ? SizeText(static_cast<double>(size)) : "");
}

void DownloaderApp::ReturnToReady() {
  const bool ran = running_ || !videoAddress_.empty();
  running_ = false;
  stopping_ = false;
  if (retryShown_) SetNotice("");
  s_.window->SetText(Control::按钮_开始下载, kStartText);
  s_.window->SetEnabled(Control::按钮_开始下载, true);
  videoAddress_.clear();
  s_.window->SetTimerPeriod(0);
  for (int part : {1, 3, 5, 7, kTimeLeftPart}) s_.window->SetStatusPart(part, "");
  s_.window->SetProgressPosition(0);
  SetEditsEnabled(true);
  // The list may start its next download.
  if (ran && s_.list) s_.list->FrontEnded();
}

void DownloaderApp::TaskEnded(std::int64_t size, int complete) {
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

  // The figures of the whole file stay while the questions below are open;
  // the engine's counters are gone with its task.
  running_ = false;
  // A stream's size comes with its end.
  if (reportedSize_ <= 0 && size > 0) {
    reportedSize_ = static_cast<double>(size);
    s_.window->SetStatusPart(1, SizeText(reportedSize_));
  }
  // Nothing runs any more: the button no longer offers to stop it.
  s_.window->SetText(Control::按钮_开始下载, kStartText);
  s_.window->SetTimerPeriod(0);
  s_.window->SetStatusPart(3, DoneText(reportedSize_));
  s_.window->SetStatusPart(7, "100%");
  s_.window->SetStatusPart(kTimeLeftPart, TimeLeftText(0, 1));
  s_.window->SetProgressPosition(100);

  const std::string savedAt = MoveToChosenName();
  AnnounceFinished(savedAt.empty() ? engineFilePath_ : savedAt);
  if (!savedAt.empty() && SavedAsTransportStream()) {
    Box("下载完成。此版本不能转换为MP4，视频保存为MPEG-TS文件（.ts）。", "下载完成", Buttons::kOk,
        Icon::kInformation);
  } else if (!savedAt.empty()) {
    Box("下载完成", "下载完成", Buttons::kOk, Icon::kInformation);
  } else {
    // Whatever kept the move from happening, the user learns where the file is.
    const NameParts parts = FinalNameParts();
    Box("下载完成，但文件未能命名为“" + FitFileName(parts.stem, parts.extension) +
            "”。\n文件保存在：" + engineFilePath_,
        "下载完成", Buttons::kOk, Icon::kWarning);
  }
  ReturnToReady();
}

void DownloaderApp::AnnounceFinished(const std::string& path) {
  finishedPath_ = path;
  const PathParts parts = SplitPath(path);
  s_.window->ShowFinished(parts.name, parts.folder, IsOpenableName(parts.name));
  if (!s_.window->InFront()) s_.window->Notify("下载完成", parts.name);
}

void DownloaderApp::OpenFinishedFileClicked() {
  if (finishedPath_.empty() || !IsOpenableName(SplitPath(finishedPath_).name)) return;
  // Moved or deleted since: say so instead of letting the desktop fail.
  if (!s_.files->Exists(finishedPath_)) {
    Box("找不到文件：" + finishedPath_, "打开文件", Buttons::kOk, Icon::kWarning);
    return;
  }
  s_.files->OpenFile(finishedPath_);
}

void DownloaderApp::OpenFinishedFolderClicked() {
  if (finishedPath_.empty()) return;
  const std::string folder = SplitPath(finishedPath_).folder;
  if (!s_.files->Exists(folder)) {
    Box("找不到文件夹：" + folder, "打开所在文件夹", Buttons::kOk, Icon::kWarning);
    return;
  }
  s_.files->OpenFolder(folder);
}

void DownloaderApp::CloseFinishedClicked() {
  finishedPath_.clear();
  s_.window->HideFinished();
}

bool DownloaderApp::IsDroppableLink(const std::string& text) {
  return share_link::CheckLink(text) == share_link::LinkVerdict::kPasses ||
         share_link::DirectAddressKind(text) != share_link::DirectKind::kNone;
}

bool DownloaderApp::LinkDropped(const std::string& text) {
  if (!IsDroppableLink(text)) return false;
  s_.window->SetText(Control::编辑框_分享链接, share_link::TrimBlanks(text));
  s_.window->SetFocus(Control::编辑框_分享链接);
  return true;
}

void DownloaderApp::WindowActivated() {
  if (!share_link::TrimBlanks(s_.window->Text(Control::编辑框_分享链接)).empty()) return;
  const std::string link = share_link::TrimBlanks(s_.window->ClipboardText());
  // Text that is no share link stays where it is (an address of a video is
  // copied for many other uses); a link the user has had offered (and
  // perhaps cleared away) is not pressed on them again.
  if (share_link::CheckLink(link) != share_link::LinkVerdict::kPasses || link == offeredLink_) {
    return;
  }
  offeredLink_ = link;
  s_.window->SetText(Control::编辑框_分享链接, link);
  s_.window->SetFocus(Control::编辑框_分享链接);
  s_.window->SelectAll(Control::编辑框_分享链接);
}

bool DownloaderApp::SavedAsTransportStream() const {
  const std::size_t n = engineFilePath_.size();
  return stream_ && n > 3 && engineFilePath_[n - 3] == '.' &&
         (engineFilePath_[n - 2] | 0x20) == 't' && (engineFilePath_[n - 1] | 0x20) == 's';
}

NameParts DownloaderApp::FinalNameParts() const {
  NameParts parts = SplitFileName(saveName_);
  if (SavedAsTransportStream()) parts.extension = ".ts";
  return parts;
}

std::string DownloaderApp::MoveToChosenName() {
  if (!FileNameIsSafe(saveName_)) return {};
  const NameParts parts = FinalNameParts();
  const std::string prefix = saveFolder_ + kPathSeparator;
  const std::string targetPath = prefix + FitFileName(parts.stem, parts.extension);

  // When the engine's own name is already the final one there is nothing to
  // move, and replacing "the other file" would delete the download itself.
  if (targetPath == engineFilePath_) return targetPath;
  if (!s_.files->Exists(targetPath)) {
    return s_.files->MoveNoReplace(engineFilePath_, targetPath) ? targetPath : std::string();
  }
  const int answer = Box("下载完成，是否替换同名文件（选是直接替换；选否重命名）？", "请选择",
                         Buttons::kYesNoDefaultNo, Icon::kQuestion);
  if (answer == kAnswerYes) {
    s_.files->Remove(targetPath);
    return s_.files->MoveNoReplace(engineFilePath_, targetPath) ? targetPath : std::string();
  }
  const std::string numbered =
      prefix + FitFileName(parts.stem, "_" + std::to_string(s_.drawNumber()) + parts.extension);
  return s_.files->MoveNoReplace(engineFilePath_, numbered) ? numbered : std::string();
}

void DownloaderApp::OpenFolderClicked() {
  if (!FolderChosen()) {
    Box("不能打开空路径", "不能打开空路径", Buttons::kOk, Icon::kInformation);
    return;
  }
  s_.files->OpenFolder(s_.window->Text(Control::编辑框_保存路径));
}

}  // namespace zorvane::app
