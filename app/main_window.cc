#include "app/main_window.h"

#include <algorithm>
#include <type_traits>

#include <QCloseEvent>
#include <QWindow>

namespace zorvane::app {
namespace {

constexpr QRect kOuterRectangle(50, 50, 466, 209);
// Right edge of the lowest and rightmost controls, plus the status bar.
constexpr int kMinimumClientWidth = 460;
constexpr int kMinimumClientHeight = 147 + 3 + 20;
constexpr int kStatusBarHeight = 20;
constexpr std::array<int, kStatusPartCount> kStatusPartWidths = {65, 75, 44, 86, 31, 89, 31, 44};
constexpr std::array<const char*, kStatusPartCount> kStatusCaptions = {
    "文件总大小", "", "已下载", "", "速度", "", "进度", ""};

template <typename T>
T* Place(QWidget* parent, const char* name, QRect rectangle, const QString& text = {}) {
  auto* control = new T(parent);
  control->setObjectName(QString::fromUtf8(name));
  control->setGeometry(rectangle);
  if constexpr (!std::is_same_v<T, QProgressBar>) control->setText(text);
  return control;
}

}  // namespace

MainWindow::MainWindow() {
  setObjectName(QStringLiteral("窗口"));
  setWindowTitle(QStringLiteral("Zorvane"));

  // Created in tab order.
  标签1 = Place<QLabel>(this, "标签1", {8, 17, 80, 14}, QStringLiteral("swf分享链接："));
  编辑框_分享链接 = Place<QLineEdit>(this, "编辑框_分享链接", {88, 13, 371, 23});
  编辑框_下载链接 = Place<QLineEdit>(this, "编辑框_下载链接", {240, 20, 86, 9});
  标签2 = Place<QLabel>(this, "标签2", {8, 55, 80, 14}, QStringLiteral("保存路径："));
  编辑框_保存路径 = Place<QLineEdit>(this, "编辑框_保存路径", {88, 51, 304, 23},
                                     QStringLiteral("请点右侧按钮选择您要保存的路径"));
  按钮_选择目录 = Place<QPushButton>(this, "按钮_选择目录", {402, 50, 58, 25},
                                     QStringLiteral("选择目录"));
  标签3 = Place<QLabel>(this, "标签3", {8, 93, 80, 14}, QStringLiteral("文件名称："));
  编辑框_文件名 = Place<QLineEdit>(this, "编辑框_文件名", {88, 89, 238, 23});
  按钮_开始下载 = Place<QPushButton>(this, "按钮_开始下载", {335, 88, 59, 25},
                                     QStringLiteral("开始下载"));
  按钮_打开目录 = Place<QPushButton>(this, "按钮_打开目录", {402, 88, 58, 25},
                                     QStringLiteral("打开目录"));
  标签4 = Place<QLabel>(this, "标签4", {8, 130, 80, 14}, QStringLiteral("下载进度："));
  进度条1 = Place<QProgressBar>(this, "进度条1", {88, 127, 372, 20});

  // Only the program writes the folder.
  编辑框_保存路径->setEnabled(false);
  // Nothing reads the argument box; it stays behind the link box it lies in.
  编辑框_下载链接->lower();
  进度条1->setRange(0, 100);
  进度条1->setValue(0);
  进度条1->setTextVisible(false);

  状态条1 = new QWidget(this);
  状态条1->setObjectName(QStringLiteral("状态条1"));
  int left = 0;
  for (int part = 0; part < kStatusPartCount; ++part) {
    auto* label = new QLabel(QString::fromUtf8(kStatusCaptions[part]), 状态条1);
    label->setObjectName(QStringLiteral("状态条1_%1").arg(part));
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    label->setGeometry(left, 0, kStatusPartWidths[part], kStatusBarHeight);
    left += kStatusPartWidths[part];
    statusParts_[part] = label;
  }

  时钟1 = new QTimer(this);
  时钟1->setObjectName(QStringLiteral("时钟1"));

  resize(kOuterRectangle.size());
  move(kOuterRectangle.topLeft());
}

void MainWindow::FitOuterRectangle() {
  QMargins frame;
  if (QWindow* handle = windowHandle()) frame = handle->frameMargins();
  const int width =
      std::max(kMinimumClientWidth, kOuterRectangle.width() - frame.left() - frame.right());
  const int height =
      std::max(kMinimumClientHeight, kOuterRectangle.height() - frame.top() - frame.bottom());
  resize(width, height);
  move(kOuterRectangle.topLeft());
}

QLineEdit* MainWindow::Edit(Control control) const {
  switch (control) {
    case Control::编辑框_分享链接: return 编辑框_分享链接;
    case Control::编辑框_下载链接: return 编辑框_下载链接;
    case Control::编辑框_保存路径: return 编辑框_保存路径;
    case Control::编辑框_文件名: return 编辑框_文件名;
    default: return nullptr;
  }
}

QPushButton* MainWindow::Button(Control control) const {
  switch (control) {
    case Control::按钮_选择目录: return 按钮_选择目录;
    case Control::按钮_开始下载: return 按钮_开始下载;
    case Control::按钮_打开目录: return 按钮_打开目录;
    default: return nullptr;
  }
}

QWidget* MainWindow::Widget(Control control) const {
  if (QLineEdit* edit = Edit(control)) return edit;
  return Button(control);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (closeGuard_ && !closeGuard_()) {
    event->ignore();
    return;
  }
  emit closing();
  QWidget::closeEvent(event);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  状态条1->setGeometry(0, height() - kStatusBarHeight, width(), kStatusBarHeight);
  QWidget::resizeEvent(event);
}

}  // namespace zorvane::app
