// The window port and the open-folder action on Qt: controls of MainWindow,
// QMessageBox, QFileDialog (opened at the last folder chosen, remembered with
// QSettings) and the desktop's URL handler.
#pragma once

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
  int MessageBox(const std::string& text, const std::string& title, Buttons buttons,
                 Icon icon) override;
  std::string ChooseFolder(const std::string& prompt) override;

 private:
  MainWindow& window_;
};

// Where the folder dialog opens: the last folder chosen while it exists,
// else the user's Downloads folder, else the home folder.
QString FolderDialogStart();

class DesktopFileOps : public SystemFileOps {
 public:
  void OpenFolder(const std::string& path) override;
};

}  // namespace zorvane::app
