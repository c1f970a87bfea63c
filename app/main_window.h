// The window 窗口 with its controls in a grid that gives the boxes the width
// the window has, and a status bar along its bottom. It holds no rules: the
// program wires its buttons, boxes and timer to the application's handlers.
#pragma once

#include <array>
#include <functional>
#include <vector>

#include <QLabel>
#include <QLineEdit>
#include <QAction>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QWidget>

#include "app/window_port.h"

namespace zorvane::app {

class MainWindow : public QWidget {
  Q_OBJECT

 public:
  MainWindow();

  QLineEdit* Edit(Control control) const;
  QPushButton* Button(Control control) const;
  QWidget* Widget(Control control) const;
  QLabel* StatusPart(int part) const { return statusParts_[part]; }

  // A row of the download list as drawn.
  struct ListRow {
    int id = 0;
    std::array<QString, 5> texts;  // name, size, progress, speed, state
    int percent = 0;
    bool canPause = false;
    bool canContinue = false;
    bool canOpen = false;
  };
  // Draws the rows; the selected row stays selected while it is there.
  void ShowRows(const std::vector<ListRow>& rows);
  // The id of the selected row; 0 when none is.
  int SelectedRow() const;

  // Places the outer rectangle (frame included) at its fixed place and size,
  // keeping the client area at least as large as the layout needs.
  void FitOuterRectangle();
  // Asked before the window closes; false keeps it open.
  void SetCloseGuard(std::function<bool()> guard) { closeGuard_ = std::move(guard); }
  // Text dragged over the window: `accepts` says whether a drop is taken,
  // `drop` takes it.
  void SetLinkDrop(std::function<bool(const QString&)> accepts,
                   std::function<bool(const QString&)> drop) {
    dropAccepts_ = std::move(accepts);
    drop_ = std::move(drop);
  }

  QLabel* 标签1;
  QLineEdit* 编辑框_分享链接;
  QLineEdit* 编辑框_下载链接;
  QLabel* 标签2;
  QLineEdit* 编辑框_保存路径;
  QPushButton* 按钮_选择目录;
  QLabel* 标签3;
  QLineEdit* 编辑框_文件名;
  QPushButton* 按钮_开始下载;
  QPushButton* 按钮_打开目录;
  QLabel* 标签4;
  QProgressBar* 进度条1;
  QWidget* 状态条1;
  QTimer* 时钟1;
  // The finished download's box, hidden until a download has finished.
  QFrame* 完成框;
  QLineEdit* 完成框_文件名;
  QLineEdit* 完成框_文件夹;
  QPushButton* 按钮_打开文件;
  QPushButton* 按钮_打开所在文件夹;
  QToolButton* 按钮_关闭完成框;
  // The download list, its setting and the buttons of its selected row; the
  // same four are the rows' context menu.
  QLabel* 标签_下载列表;
  QLabel* 标签_同时下载;
  QSpinBox* 数值框_同时下载;
  QPushButton* 按钮_加入列表;
  QTreeWidget* 列表_下载;
  QPushButton* 按钮_暂停;
  QPushButton* 按钮_继续;
  QPushButton* 按钮_打开;
  QPushButton* 按钮_删除;
  QAction* 动作_暂停;
  QAction* 动作_继续;
  QAction* 动作_打开;
  QAction* 动作_打开所在文件夹;
  QAction* 动作_删除;

 signals:
  void closing();
  // The window has become the active one.
  void activated();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void UpdateRowButtons();
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  std::function<bool(const QString&)> dropAccepts_;
  std::function<bool(const QString&)> drop_;
  std::array<QLabel*, kStatusPartCount> statusParts_{};
  std::vector<ListRow> rows_;
  std::function<bool()> closeGuard_;
};

}  // namespace zorvane::app
