// What the application's rules need from the main window: control texts,
// the status bar, the progress bar, the timer, message boxes and the folder
// dialog. Abstract so that the rules run in tests without a screen.
#pragma once

#include <string>

namespace zorvane::app {

enum class Control {
  编辑框_分享链接,
  编辑框_下载链接,
  编辑框_保存路径,
  编辑框_文件名,
  按钮_选择目录,
  按钮_开始下载,
  按钮_打开目录,
};

// kYesNoDefaultNo: a question whose 是 stops or deletes something; Enter
// and Escape answer 否.
enum class Buttons { kOk, kYesNo, kYesNoDefaultNo };
enum class Icon { kNone, kInformation, kQuestion, kWarning };

// Answer codes of a message box.
inline constexpr int kAnswerOk = 0;
inline constexpr int kAnswerCancel = 1;
inline constexpr int kAnswerAbort = 2;
inline constexpr int kAnswerRetry = 3;
inline constexpr int kAnswerIgnore = 4;
inline constexpr int kAnswerYes = 5;
inline constexpr int kAnswerNo = 6;

// Captions and figures by turns (文件总大小, 已下载, 速度, 进度), then the
// time left on its own.
inline constexpr int kStatusPartCount = 9;
inline constexpr int kTimeLeftPart = 8;

class WindowPort {
 public:
  virtual ~WindowPort() = default;

  virtual std::string Text(Control control) = 0;
  virtual void SetText(Control control, const std::string& text) = 0;
  virtual void SetEnabled(Control control, bool enabled) = 0;
  virtual void SetFocus(Control control) = 0;

  virtual void SetStatusPart(int part, const std::string& text) = 0;
  virtual int ProgressPosition() = 0;
  virtual void SetProgressPosition(int position) = 0;
  // Period of the progress timer in ms; 0 stops it.
  virtual void SetTimerPeriod(int milliseconds) = 0;
  // A short word on what the program is doing, shown beside the product
  // title; empty removes it.
  virtual void SetNotice(const std::string& notice) = 0;
  virtual void HideWindow() = 0;

  // Modal for the whole application; returns an answer code.
  virtual int ShowMessage(const std::string& text, const std::string& title, Buttons buttons,
                          Icon icon) = 0;
  // The chosen folder, or empty when the user cancelled.
  virtual std::string ChooseFolder(const std::string& prompt) = 0;

  // The box in the window that names a finished download's file and its
  // folder, with 打开文件 (offered when `openable`), 打开所在文件夹 and a
  // close button. It stays until closed or the next download starts.
  virtual void ShowFinished(const std::string& fileName, const std::string& folder,
                            bool openable) = 0;
  virtual void HideFinished() = 0;
  // The window is the one in front, the one the user works in.
  virtual bool InFront() = 0;
  // A notification of the desktop, where it has them; else nothing.
  virtual void Notify(const std::string& title, const std::string& text) = 0;
  // The text on the clipboard; empty when it holds none.
  virtual std::string ClipboardText() = 0;
  // Selects the whole text of an edit box.
  virtual void SelectAll(Control control) = 0;
};

}  // namespace zorvane::app
