// The main window on plain Win32: edit boxes, buttons, a progress bar, a
// status bar of parts, a timer, the system's message boxes and folder dialog.
// Texts are UTF-8 here and UTF-16 for Windows. It holds no rules: the program
// gives it the handlers of its buttons, boxes and timer.
#pragma once

#include <windows.h>
#include <shobjidl.h>

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/download_list.h"
#include "app/window_port.h"

namespace zorvane::app {

class Win32Window : public WindowPort {
 public:
  struct Handlers {
    std::function<void()> chooseFolder;
    std::function<void()> startDownload;
    std::function<void()> openFolder;
    std::function<void()> timer;
    std::function<void()> openFinishedFile;
    std::function<void()> openFinishedFolder;
    std::function<void()> closeFinished;
    // Enter in the link or the name box.
    std::function<void()> enter;
    // The window has become the active one.
    std::function<void()> activated;
    // Asked before the window closes; false keeps it open.
    std::function<bool()> closeGuard;
    // The window is about to close.
    std::function<void()> closing;
    // The window is gone.
    std::function<void()> destroyed;
    // The download list: 加入列表, the selected row's buttons (and a double
    // click on a row for 打开), the number at once, and its clock.
    std::function<void()> addToList;
    std::function<void()> pauseRow;
    std::function<void()> continueRow;
    std::function<void()> openRow;
    std::function<void()> removeRow;
    std::function<void(int)> atOnceChanged;
    std::function<void()> listTimer;
  };

  Win32Window();
  ~Win32Window() override;
  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  // Makes the window and its controls, hidden; false when Windows refused.
  bool Create();
  void SetHandlers(Handlers handlers) { handlers_ = std::move(handlers); }
  // Shows the window at its place and gives the link box the focus.
  void Show();
  HWND handle() const { return window_; }

  // Runs `call` on the window's thread; callable from any thread. Dropped
  // once the window is gone.
  void Post(std::function<void()> call);
  // The same as a function that may outlive the window.
  std::function<void(std::function<void()>)> Poster() const;
  // Hands a key press to the window before the message loop's dialog
  // handling: Enter in the link and name boxes, and Enter on a button.
  // True when the message was taken.
  bool PreTranslate(MSG& message);

  std::string Text(Control control) override;
  void SetText(Control control, const std::string& text) override;
  void SetEnabled(Control control, bool enabled) override;
  void SetFocus(Control control) override;
  void SetStatusPart(int part, const std::string& text) override;
  int ProgressPosition() override;
  void SetProgressPosition(int position) override;
  void SetTimerPeriod(int milliseconds) override;
  void SetNotice(const std::string& notice) override;
  void HideWindow() override;
  int ShowMessage(const std::string& text, const std::string& title, Buttons buttons,
                  Icon icon) override;
  std::string ChooseFolder(const std::string& prompt) override;
  void ShowFinished(const std::string& fileName, const std::string& folder,
                    bool openable) override;
  void HideFinished() override;
  bool InFront() override;
  void Notify(const std::string& title, const std::string& text) override;
  std::string ClipboardText() override;
  void SelectAll(Control control) override;

  // The child control of a port's control, for tests.
  HWND ControlHandle(Control control) const;
  HWND StatusBar() const { return statusBar_; }
  HWND ProgressBar() const { return progressBar_; }
  bool FinishedShown() const { return finishedShown_; }

  // The download list: draws the rows, keeping the selected one selected
  // while it is there; the id of the selected row, 0 when none is.
  void ShowRows(const std::vector<RowView>& rows);
  int SelectedRow() const;
  // The number at once as shown; setting it calls no handler.
  void SetAtOnce(int atOnce);
  int AtOnce() const;
  // The list's clock: ticks every second from now on; 0 stops it.
  void SetListTimerPeriod(int milliseconds);

  // The ids of the children; WM_COMMAND carries them.
  enum Id : int {
    kIdLinkLabel = 100,
    kIdLink,
    kIdArgument,
    kIdFolderLabel,
    kIdFolder,
    kIdChooseFolder,
    kIdNameLabel,
    kIdName,
    kIdStart,
    kIdOpenFolder,
    kIdProgressLabel,
    kIdProgress,
    kIdStatus,
    kIdSavedLabel,
    kIdSavedName,
    kIdOpenFile,
    kIdCloseFinished,
    kIdSavedFolderLabel,
    kIdSavedFolder,
    kIdOpenContainingFolder,
    kIdListLabel,
    kIdAtOnceLabel,
    kIdAtOnce,
    kIdAtOnceSpin,
    kIdAddToList,
    kIdList,
    kIdPauseRow,
    kIdContinueRow,
    kIdOpenRow,
    kIdRemoveRow,
  };

 private:
  // Where posted calls go; emptied when the window is destroyed, so that a
  // call posted later reaches nobody.
  struct PostTarget {
    std::mutex lock;
    HWND window = nullptr;
  };
  static void PostTo(PostTarget& target, std::function<void()> call);

  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM w, LPARAM l);
  LRESULT Handle(UINT message, WPARAM w, LPARAM l);
  HWND MakeChild(const wchar_t* className, const std::string& text, DWORD style, int id,
                 DWORD extendedStyle = 0);
  void Command(int id, int code);
  void ApplyFont();
  // Places the controls in the client area and the status bar's parts.
  void Layout();
  // The client size the controls need at least.
  SIZE LeastClientSize();
  int Scale(int pixels) const;
  int TextWidth(const std::string& text);
  void RemoveTrayIcon();
  void UpdateRowButtons();
  void Notified(const NMHDR& header);
  // The progress on the window's task bar button; -1 takes it away.
  void ShowTaskbarProgress(int position);

  HWND window_ = nullptr;
  HWND statusBar_ = nullptr;
  HWND progressBar_ = nullptr;
  std::array<HWND, 7> controls_{};
  // Labels, the finished box's fields and buttons.
  HWND linkLabel_ = nullptr;
  HWND folderLabel_ = nullptr;
  HWND nameLabel_ = nullptr;
  HWND progressLabel_ = nullptr;
  HWND savedLabel_ = nullptr;
  HWND savedName_ = nullptr;
  HWND openFile_ = nullptr;
  HWND closeFinished_ = nullptr;
  HWND savedFolderLabel_ = nullptr;
  HWND savedFolder_ = nullptr;
  HWND openContainingFolder_ = nullptr;
  // The download list's controls.
  HWND listLabel_ = nullptr;
  HWND atOnceLabel_ = nullptr;
  HWND atOnce_ = nullptr;
  HWND atOnceSpin_ = nullptr;
  HWND addToList_ = nullptr;
  HWND list_ = nullptr;
  HWND pauseRow_ = nullptr;
  HWND continueRow_ = nullptr;
  HWND openRow_ = nullptr;
  HWND removeRow_ = nullptr;
  std::vector<RowView> rows_;
  // SetAtOnce writes the box: no handler for that change.
  bool settingAtOnce_ = false;
  HFONT font_ = nullptr;
  HICON icon_ = nullptr;
  HICON smallIcon_ = nullptr;
  // The child that had the focus when the window was last left.
  HWND lastFocus_ = nullptr;
  UINT dpi_ = 96;
  bool finishedShown_ = false;
  bool trayShown_ = false;
  // The progress timer runs: a download is under way.
  bool ticking_ = false;
  ITaskbarList3* taskbar_ = nullptr;
  bool taskbarTried_ = false;
  Handlers handlers_;
  std::shared_ptr<PostTarget> target_;
};

// The folder dialog's start: the last folder chosen while it exists, else
// the user's Downloads folder, else the profile folder.
std::string FolderDialogStart();
// Remembers the folder chosen last (HKCU\Software\Zorvane\Zorvane).
void RememberFolder(const std::string& folder);
// The download list's text, kept beside the last folder; empty when there is
// none or it is larger than a list may be.
std::string KeptList();
void StoreList(const std::string& text);

}  // namespace zorvane::app
