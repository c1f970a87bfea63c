#include "app/main_window.h"

#include <algorithm>
#include <type_traits>

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGridLayout>
#include <QIcon>
#include <QMimeData>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QWindow>

#include "app/downloader_app.h"
#include "app/window_face.h"

namespace zorvane::app {
namespace {

constexpr QRect kOuterRectangle(kWindowLeft, kWindowTop, kWindowWidth, kWindowHeight);
constexpr int kStatusBarHeight = 20;
QString T(const char* text) { return QString::fromUtf8(text); }

// The text of a drag: its plain text, else its first address.
QString DraggedText(const QMimeData* data) {
  if (!data) return {};
  if (data->hasText()) return data->text();
  if (data->hasUrls() && !data->urls().isEmpty()) return data->urls().first().toString();
  return {};
}

template <typename T>
T* Make(QWidget* parent, const char* name, const QString& text = {}) {
  auto* control = new T(parent);
  control->setObjectName(QString::fromUtf8(name));
  if constexpr (!std::is_same_v<T, QProgressBar> && !std::is_same_v<T, QFrame>) {
    control->setText(text);
  }
  return control;
}

}  // namespace

MainWindow::MainWindow() {
  setObjectName(QStringLiteral("窗口"));
  setWindowTitle(T(kWindowTitle));
  setWindowIcon(QIcon(QStringLiteral(":/zorvane.svg")));

  标签1 = Make<QLabel>(this, "标签1", T(kLinkLabel));
  编辑框_分享链接 = Make<QLineEdit>(this, "编辑框_分享链接");
  编辑框_下载链接 = Make<QLineEdit>(this, "编辑框_下载链接");
  标签2 = Make<QLabel>(this, "标签2", T(kFolderLabel));
  编辑框_保存路径 =
      Make<QLineEdit>(this, "编辑框_保存路径", T(kSavePathPlaceholder));
  按钮_选择目录 = Make<QPushButton>(this, "按钮_选择目录", T(kChooseFolderText));
  标签3 = Make<QLabel>(this, "标签3", T(kNameLabel));
  编辑框_文件名 = Make<QLineEdit>(this, "编辑框_文件名");
  按钮_开始下载 = Make<QPushButton>(this, "按钮_开始下载", T(kStartText));
  按钮_打开目录 = Make<QPushButton>(this, "按钮_打开目录", T(kOpenFolderText));
  标签4 = Make<QLabel>(this, "标签4", T(kProgressLabel));
  进度条1 = Make<QProgressBar>(this, "进度条1");

  // Only the program writes the folder.
  编辑框_保存路径->setEnabled(false);
  // Nothing reads the argument box: it holds the first argument, unseen and
  // out of the tab order.
  编辑框_下载链接->hide();
  编辑框_下载链接->setFocusPolicy(Qt::NoFocus);
  进度条1->setRange(0, 100);
  进度条1->setValue(0);
  进度条1->setTextVisible(false);
  // Enter on a focused button presses it, as Space does.
  for (QPushButton* button : {按钮_选择目录, 按钮_开始下载, 按钮_打开目录}) {
    button->setAutoDefault(true);
  }

  // The boxes take the width the window gives; labels and buttons keep theirs.
  auto* controls = new QGridLayout;
  controls->setContentsMargins(8, 13, 6, 10);
  controls->setHorizontalSpacing(8);
  controls->setVerticalSpacing(14);
  controls->addWidget(标签1, 0, 0);
  controls->addWidget(编辑框_分享链接, 0, 1, 1, 3);
  controls->addWidget(标签2, 1, 0);
  controls->addWidget(编辑框_保存路径, 1, 1, 1, 2);
  controls->addWidget(按钮_选择目录, 1, 3);
  controls->addWidget(标签3, 2, 0);
  controls->addWidget(编辑框_文件名, 2, 1);
  controls->addWidget(按钮_开始下载, 2, 2);
  controls->addWidget(按钮_打开目录, 2, 3);
  controls->addWidget(标签4, 3, 0);
  controls->addWidget(进度条1, 3, 1, 1, 3);
  controls->setColumnStretch(1, 1);

  // The finished download: its name and folder, read-only and showing their
  // start, with the whole in the tooltip; its buttons; a close button.
  完成框 = Make<QFrame>(this, "完成框");
  完成框->setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
  完成框_文件名 = Make<QLineEdit>(完成框, "完成框_文件名");
  完成框_文件夹 = Make<QLineEdit>(完成框, "完成框_文件夹");
  按钮_打开文件 = Make<QPushButton>(完成框, "按钮_打开文件", T(kOpenFileText));
  按钮_打开所在文件夹 =
      Make<QPushButton>(完成框, "按钮_打开所在文件夹", T(kOpenContainingFolderText));
  按钮_关闭完成框 = Make<QToolButton>(完成框, "按钮_关闭完成框", T(kCloseBoxText));
  按钮_关闭完成框->setToolTip(T(kCloseBoxTip));
  按钮_关闭完成框->setAutoRaise(true);
  for (QLineEdit* field : {完成框_文件名, 完成框_文件夹}) {
    field->setReadOnly(true);
    field->setFocusPolicy(Qt::ClickFocus);
  }
  for (QPushButton* button : {按钮_打开文件, 按钮_打开所在文件夹}) button->setAutoDefault(true);
  auto* finished = new QGridLayout(完成框);
  finished->setContentsMargins(6, 4, 4, 4);
  finished->setHorizontalSpacing(6);
  finished->setVerticalSpacing(4);
  finished->addWidget(new QLabel(T(kSavedLabel), 完成框), 0, 0);
  finished->addWidget(完成框_文件名, 0, 1);
  finished->addWidget(按钮_打开文件, 0, 2);
  finished->addWidget(按钮_关闭完成框, 0, 3, Qt::AlignTop);
  finished->addWidget(new QLabel(T(kSavedFolderLabel), 完成框), 1, 0);
  finished->addWidget(完成框_文件夹, 1, 1);
  finished->addWidget(按钮_打开所在文件夹, 1, 2);
  finished->setColumnStretch(1, 1);
  完成框->hide();
  auto* finishedPlace = new QHBoxLayout;
  finishedPlace->setContentsMargins(8, 0, 6, 8);
  finishedPlace->addWidget(完成框);

  状态条1 = new QWidget(this);
  状态条1->setObjectName(QStringLiteral("状态条1"));
  状态条1->setFixedHeight(kStatusBarHeight);
  auto* parts = new QHBoxLayout(状态条1);
  parts->setContentsMargins(0, 0, 0, 0);
  parts->setSpacing(0);
  for (int part = 0; part < kStatusPartCount; ++part) {
    auto* label = new QLabel(QString::fromUtf8(kStatusCaptions[part]), 状态条1);
    label->setObjectName(QStringLiteral("状态条1_%1").arg(part));
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    const QString widest = QString::fromUtf8(kStatusWidestFigures[part]);
    if (!widest.isEmpty()) {
      label->setMinimumWidth(label->fontMetrics().horizontalAdvance(widest) +
                             2 * label->frameWidth() + 4);
      parts->addWidget(label, 1);
    } else {
      parts->addWidget(label, 0);
    }
    statusParts_[part] = label;
  }

  auto* window = new QVBoxLayout(this);
  window->setContentsMargins(0, 0, 0, 0);
  window->setSpacing(0);
  window->addLayout(controls);
  window->addLayout(finishedPlace);
  window->addStretch(1);
  window->addWidget(状态条1);
  // Below its layout's minimum the window cannot shrink: nothing is hidden
  // or covered.
  window->setSizeConstraint(QLayout::SetMinimumSize);

  // The long folder shows its start; the whole of it is in the tooltip.
  connect(编辑框_保存路径, &QLineEdit::textChanged, this, [this](const QString& folder) {
    编辑框_保存路径->setToolTip(folder);
    编辑框_保存路径->setCursorPosition(0);
  });

  setTabOrder(编辑框_分享链接, 按钮_选择目录);
  setTabOrder(按钮_选择目录, 编辑框_文件名);
  setTabOrder(编辑框_文件名, 按钮_开始下载);
  setTabOrder(按钮_开始下载, 按钮_打开目录);
  setTabOrder(按钮_打开目录, 按钮_打开文件);
  setTabOrder(按钮_打开文件, 按钮_打开所在文件夹);
  setTabOrder(按钮_打开所在文件夹, 按钮_关闭完成框);

  // A link dropped onto the link box replaces its text, as one dropped
  // anywhere else on the window does.
  setAcceptDrops(true);
  编辑框_分享链接->setAcceptDrops(false);

  时钟1 = new QTimer(this);
  时钟1->setObjectName(QStringLiteral("时钟1"));

  resize(kOuterRectangle.size().expandedTo(minimumSizeHint()));
  move(kOuterRectangle.topLeft());
}

void MainWindow::FitOuterRectangle() {
  QMargins frame;
  if (QWindow* handle = windowHandle()) frame = handle->frameMargins();
  const QSize least = minimumSize().expandedTo(minimumSizeHint());
  const int width =
      std::max(least.width(), kOuterRectangle.width() - frame.left() - frame.right());
  const int height =
      std::max(least.height(), kOuterRectangle.height() - frame.top() - frame.bottom());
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

void MainWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) emit activated();
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
  if (dropAccepts_ && dropAccepts_(DraggedText(event->mimeData()))) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void MainWindow::dragMoveEvent(QDragMoveEvent* event) {
  if (dropAccepts_ && dropAccepts_(DraggedText(event->mimeData()))) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void MainWindow::dropEvent(QDropEvent* event) {
  if (drop_ && drop_(DraggedText(event->mimeData()))) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}


}  // namespace zorvane::app
