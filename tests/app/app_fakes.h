// Fakes of the application's ports: a window that records what it was told
// and answers message boxes from a script, files in memory, and an engine
// with scripted counters.
#pragma once

#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/downloader_app.h"
#include "app/engine_port.h"
#include "app/file_ops.h"
#include "app/window_port.h"

namespace zorvane::app::testing {

// One message box as ShowMessage received it; the defaulted == lets tests compare whole boxes.
struct ShownBox {
  std::string text;
  std::string title;
  Buttons buttons;
  Icon icon;
  bool operator==(const ShownBox&) const = default;
};

class FakeWindow : public WindowPort {
 public:
  // Starts with the save-path placeholder and the start button's label, so code reading these
  // controls sees what a fresh window would show.
  FakeWindow() {
    texts[Control::编辑框_保存路径] = kSavePathPlaceholder;
    texts[Control::按钮_开始下载] = "开始下载";
  }

  std::string Text(Control control) override { return texts[control]; }
  void SetText(Control control, const std::string& text) override { texts[control] = text; }
  void SetEnabled(Control control, bool on) override { enabled[control] = on; }
  void SetFocus(Control control) override { focus = control; }
  // at() throws for a part outside kStatusPartCount, so a stray part index fails the test instead
  // of growing the vector.
  void SetStatusPart(int part, const std::string& text) override { status.at(part) = text; }
  int ProgressPosition() override { return progress; }
  void SetProgressPosition(int position) override { progress = position; }
  void SetTimerPeriod(int milliseconds) override { timerPeriod = milliseconds; }
  void SetNotice(const std::string& text) override { notice = text; }
  void HideWindow() override { hidden = true; }
  // Records the box and snapshots status, progress and timer as they stood when it opened, then
  // answers from the front of the script.
  int ShowMessage(const std::string& text, const std::string& title, Buttons buttons,
                  Icon icon) override {
    boxes.push_back({text, title, buttons, icon});
    statusAtBoxes.push_back(status);
    progressAtBoxes.push_back(progress);
    timerAtBoxes.push_back(timerPeriod);
    // With no scripted answer left, an OK-only box gets kAnswerOk and any other button set gets
    // kAnswerNo.
    if (answers.empty()) return buttons == Buttons::kOk ? kAnswerOk : kAnswerNo;
    const int answer = answers.front();
    answers.pop_front();
    return answer;
  }
  // Logs the prompt and returns chosenFolder, which stays empty unless a test sets it.
  std::string ChooseFolder(const std::string& prompt) override {
    folderPrompts.push_back(prompt);
    return chosenFolder;
  }

  void ShowFinished(const std::string& fileName, const std::string& folder,
                    bool openable) override {
    finished = FinishedBox{fileName, folder, openable};
    // Counting boxes here lets a test check which messages came before the finished box.
    finishedShownAtBoxes = boxes.size();
  }
  void HideFinished() override { finished.reset(); }
  bool InFront() override { return inFront; }
  void Notify(const std::string& title, const std::string& text) override {
    notifications.push_back({title, text});
  }
  std::string ClipboardText() override { return clipboard; }
  void SelectAll(Control control) override { selected.push_back(control); }

  // A control never passed to SetEnabled counts as enabled.
  bool IsEnabled(Control control) { return !enabled.contains(control) || enabled[control]; }

  std::map<Control, std::string> texts;
  std::map<Control, bool> enabled;
  std::optional<Control> focus;
  std::vector<std::string> status = std::vector<std::string>(kStatusPartCount);
  int progress = 0;
  int timerPeriod = 0;
  std::string notice;
  bool hidden = false;
  std::vector<ShownBox> boxes;
  // What the window showed while each box was open.
  std::vector<std::vector<std::string>> statusAtBoxes;
  std::vector<int> progressAtBoxes;
  std::vector<int> timerAtBoxes;
  // Scripted answers, consumed one per box in order.
  std::deque<int> answers;
  std::vector<std::string> folderPrompts;
  struct FinishedBox {
    std::string fileName;
    std::string folder;
    bool openable;
    bool operator==(const FinishedBox&) const = default;
  };
  std::optional<FinishedBox> finished;
  // How many message boxes had been shown when the finished box came.
  std::size_t finishedShownAtBoxes = 0;
  bool inFront = true;
  std::vector<std::pair<std::string, std::string>> notifications;
  std::string clipboard;
  std::vector<Control> selected;
  std::string chosenFolder;
};

// Files are a path-to-content map and folders a set; Exists sees both, while moves and removals
// act on files only.
class FakeFiles : public FileOps {
 public:
  bool Exists(const std::string& path) override {
    return files.contains(path) || folders.contains(path);
  }
  bool MoveNoReplace(const std::string& from, const std::string& to) override {
    // Every attempt is logged before its outcome is decided, failed ones included.
    moves.push_back({from, to});
    // Fails when the source is absent, the target is already a file or folder, or the target is in
    // refused; on success the content moves and the source is erased.
    if (!files.contains(from) || Exists(to) || refused.contains(to)) return false;
    files[to] = files[from];
    files.erase(from);
    return true;
  }
  bool Remove(const std::string& path) override {
    // Logged even when it fails; an undeletable path stays, and a path not among the files returns
    // false.
    removed.push_back(path);
    if (undeletable.contains(path)) return false;
    return files.erase(path) > 0;
  }
  void OpenFolder(const std::string& path) override { opened.push_back(path); }
  void OpenFile(const std::string& path) override { openedFiles.push_back(path); }

  std::map<std::string, std::string> files;  // path -> content
  std::set<std::string> folders;
  std::set<std::string> undeletable;
  // Moves to these fail as a move across file systems or to a name too long does.
  std::set<std::string> refused;
  std::vector<std::pair<std::string, std::string>> moves;
  std::vector<std::string> removed;
  std::vector<std::string> opened;
  std::vector<std::string> openedFiles;
};

class FakeEngine : public EnginePort {
 public:
  // The task parameters are kept even when acceptTasks refuses, so a test can read what was asked.
  bool AddTask(const TaskParam& param) override {
    added.push_back(param);
    return acceptTasks;
  }
  std::int64_t GetSpeed() override { return Next(speeds); }
  std::int64_t GetDoneLength() override { return Next(doneLengths); }
  std::string GetLocalFilePath() override { return localPath; }
  SizeEstimate GetSizeEstimate() override { return estimate; }
  void Destroy() override { ++destroyed; }

  std::vector<TaskParam> added;
  bool acceptTasks = true;
  std::deque<std::int64_t> speeds;
  std::deque<std::int64_t> doneLengths;
  std::string localPath;
  SizeEstimate estimate;
  int destroyed = 0;

 private:
  // Hands out queued values in order but keeps the last one: with speeds {100, 200}, calls return
  // 100, 200, 200, ...; an empty queue yields 0.
  static std::int64_t Next(std::deque<std::int64_t>& values) {
    if (values.empty()) return 0;
    const std::int64_t value = values.front();
    if (values.size() > 1) values.pop_front();
    return value;
  }
};

}  // namespace zorvane::app::testing
