// The window port and the open actions on Qt: controls of MainWindow,
// QMessageBox, QFileDialog (opened at the last folder chosen, remembered with
// QSettings), the clipboard, the system tray's messages and the desktop's URL
// handler.
#pragma once

#include <memory>

#include <QSystemTrayIcon>

#include "app/file_ops.h"
#include "app/main_window.h"
#include "app/window_port.h"

namespace zorvane::app {

class QtWindowPort : public WindowPort {
 public:
  explicit QtWindowPort(MainWindow& window) : window_(window) {}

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

 private:
  MainWindow& window_;
  // Made for the first notification, where the desktop has a tray; hidden
  // again when the window comes to the front.
  std::unique_ptr<QSystemTrayIcon> tray_;
};

// The download list's text, kept with the program's settings beside the
// last folder chosen; empty when there is none.
std::string KeptList();
void StoreList(const std::string& text);

// Where the folder dialog opens: the last folder chosen while it exists,
// else the user's Downloads folder, else the home folder.
QString FolderDialogStart();

class DesktopFileOps : public SystemFileOps {
 public:
  // Both hand the desktop a file URL; no command is built from the path.
  void OpenFolder(const std::string& path) override;
  void OpenFile(const std::string& path) override;
};

}  // namespace zorvane::app
