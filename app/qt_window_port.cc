/*
 * Puts the window port on top of MainWindow. Calls that name a control go through the window's
 * Edit, Button and Widget lookups, and a control none of them returns is ignored. Message boxes,
 * the folder dialog, the finished box, tray notices and the clipboard are driven here too. The
 * free functions keep the last chosen folder and the download list in QSettings under one
 * organization and application name, and DesktopFileOps opens paths through the desktop's URL
 * handler.
 */
#include "app/qt_window_port.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>

#include "app/window_face.h"

namespace zorvane::app {
namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

constexpr const char* kLastFolderKey = "lastFolder";
constexpr const char* kListKey = "downloadList";

// Each call builds a new QSettings; all of them use the same name pair, so they read and write the
// same store.
QSettings ProgramSettings() {
  return QSettings(QStringLiteral("Zorvane"), QStringLiteral("Zorvane"));
}

// Anything not listed, Cancel included, becomes kAnswerCancel.
int AnswerCode(int button) {
  switch (button) {
    case QMessageBox::Ok: return kAnswerOk;
    case QMessageBox::Abort: return kAnswerAbort;
    case QMessageBox::Retry: return kAnswerRetry;
    case QMessageBox::Ignore: return kAnswerIgnore;
    case QMessageBox::Yes: return kAnswerYes;
    case QMessageBox::No: return kAnswerNo;
    default: return kAnswerCancel;
  }
}

}  // namespace

// A control is read as an edit first, then as a button; one that is neither gives an empty string.
std::string QtWindowPort::Text(Control control) {
  if (QLineEdit* edit = window_.Edit(control)) return edit->text().toStdString();
  if (QPushButton* button = window_.Button(control)) return button->text().toStdString();
  return {};
}

void QtWindowPort::SetText(Control control, const std::string& text) {
  if (QLineEdit* edit = window_.Edit(control)) edit->setText(Q(text));
  // Both lookups are tried; there is no else, unlike in Text.
  if (QPushButton* button = window_.Button(control)) button->setText(Q(text));
}

void QtWindowPort::SetEnabled(Control control, bool enabled) {
  if (QWidget* widget = window_.Widget(control)) widget->setEnabled(enabled);
}

void QtWindowPort::SetFocus(Control control) {
  if (QWidget* widget = window_.Widget(control)) widget->setFocus();
}

void QtWindowPort::SetStatusPart(int part, const std::string& text) {
  // A part outside 0..kStatusPartCount-1 is ignored rather than indexing statusParts_ out of
  // range.
  if (part >= 0 && part < kStatusPartCount) window_.StatusPart(part)->setText(Q(text));
}

int QtWindowPort::ProgressPosition() { return window_.进度条1->value(); }

void QtWindowPort::SetProgressPosition(int position) { window_.进度条1->setValue(position); }

void QtWindowPort::SetTimerPeriod(int milliseconds) {
  // A period of zero or less stops the timer; start restarts a running timer with the new period.
  if (milliseconds <= 0) {
    window_.时钟1->stop();
  } else {
    window_.时钟1->start(milliseconds);
  }
}

void QtWindowPort::SetNotice(const std::string& notice) {
  const QString title = Q(kWindowTitle);
  // An empty notice restores the plain title; otherwise the result is the title, " - ", then the
  // notice.
  window_.setWindowTitle(notice.empty() ? title : title + QStringLiteral(" - ") + Q(notice));
}

void QtWindowPort::HideWindow() { window_.hide(); }

int QtWindowPort::ShowMessage(const std::string& text, const std::string& title,
                              Buttons buttons, Icon icon) {
  const QMessageBox::Icon shown = icon == Icon::kInformation ? QMessageBox::Information
                                  : icon == Icon::kQuestion  ? QMessageBox::Question
                                  : icon == Icon::kWarning   ? QMessageBox::Warning
                                                             : QMessageBox::NoIcon;
  const QMessageBox::StandardButtons offered =
      buttons == Buttons::kOk ? QMessageBox::Ok : QMessageBox::Yes | QMessageBox::No;
  // Owned by no window, and modal for the whole application.
  QMessageBox box(shown, Q(title), Q(text), offered);
  box.setWindowModality(Qt::ApplicationModal);
  // Only this choice makes No both the default and the Escape answer.
  if (buttons == Buttons::kYesNoDefaultNo) {
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
  }
  return AnswerCode(box.exec());
}

std::string QtWindowPort::ChooseFolder(const std::string& prompt) {
  // Qt's own dialog: folders only, with a field for typing a path, the same
  // on every desktop.
  const QString folder = QFileDialog::getExistingDirectory(
      &window_, Q(prompt), FolderDialogStart(),
      QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
  // An empty result means the dialog was cancelled, so the stored folder stays as it was.
  if (!folder.isEmpty()) ProgramSettings().setValue(kLastFolderKey, folder);
  return folder.toStdString();
}

void QtWindowPort::ShowFinished(const std::string& fileName, const std::string& folder,
                                bool openable) {
  for (auto [field, text] : {std::pair{window_.完成框_文件名, Q(fileName)},
                             std::pair{window_.完成框_文件夹, Q(folder)}}) {
    // The tooltip shows the full text, and cursor position 0 scrolls a long path back to its
    // start.
    field->setText(text);
    field->setToolTip(text);
    field->setCursorPosition(0);
  }
  // openable only enables the open-file button; the box is shown either way.
  window_.按钮_打开文件->setEnabled(openable);
  window_.完成框->show();
}

void QtWindowPort::HideFinished() { window_.完成框->hide(); }

bool QtWindowPort::InFront() { return window_.isActiveWindow() && !window_.isMinimized(); }

void QtWindowPort::Notify(const std::string& title, const std::string& text) {
  // Without a tray or tray messages no notice is shown, and nothing reports this.
  if (!QSystemTrayIcon::isSystemTrayAvailable() || !QSystemTrayIcon::supportsMessages()) return;
  // The tray icon and its connections are made once, on the first notice.
  if (!tray_) {
    tray_ = std::make_unique<QSystemTrayIcon>(window_.windowIcon());
    tray_->setToolTip(QStringLiteral("Zorvane"));
    QObject::connect(tray_.get(), &QSystemTrayIcon::messageClicked, &window_, [this] {
      window_.showNormal();
      window_.raise();
      window_.activateWindow();
    });
    // The icon hides again as soon as the window becomes active.
    QObject::connect(&window_, &MainWindow::activated, tray_.get(), &QSystemTrayIcon::hide);
  }
  tray_->show();
  tray_->showMessage(Q(title), Q(text), QSystemTrayIcon::Information, 10000);
}

std::string QtWindowPort::ClipboardText() {
  return QGuiApplication::clipboard()->text().toStdString();
}

void QtWindowPort::SelectAll(Control control) {
  if (QLineEdit* edit = window_.Edit(control)) edit->selectAll();
}

std::string KeptList() {
  const QVariant kept = ProgramSettings().value(kListKey);
  // Only text is taken; anything else a damaged file holds is no list.
  if (kept.typeId() != QMetaType::QString) return {};
  return kept.toString().toStdString();
}

void StoreList(const std::string& text) {
  ProgramSettings().setValue(kListKey, QString::fromStdString(text));
}

QString FolderDialogStart() {
  const QString last = ProgramSettings().value(kLastFolderKey).toString();
  // The dialog starts in the last chosen folder, then the Downloads folder, then home; each of the
  // first two must still exist as a directory.
  if (!last.isEmpty() && QFileInfo(last).isDir()) return last;
  const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  if (!downloads.isEmpty() && QFileInfo(downloads).isDir()) return downloads;
  return QDir::homePath();
}

void DesktopFileOps::OpenFolder(const std::string& path) {
  QDesktopServices::openUrl(QUrl::fromLocalFile(Q(path)));
}

void DesktopFileOps::OpenFile(const std::string& path) {
  QDesktopServices::openUrl(QUrl::fromLocalFile(Q(path)));
}

}  // namespace zorvane::app
