// The window 窗口 with its controls in a grid that gives the boxes the width
// the window has, and a status bar along its bottom. It holds no rules: the
// program wires its buttons, boxes and timer to the application's handlers.
#pragma once

#include <array>
#include <functional>

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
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

 signals:
  void closing();
  // The window has become the active one.
  void activated();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  std::function<bool(const QString&)> dropAccepts_;
  std::function<bool(const QString&)> drop_;
  std::array<QLabel*, kStatusPartCount> statusParts_{};
  std::function<bool()> closeGuard_;
};

}  // namespace zorvane::app
