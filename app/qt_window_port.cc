#include "app/qt_window_port.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QUrl>

namespace zorvane::app {
namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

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

std::string QtWindowPort::Text(Control control) {
  if (QLineEdit* edit = window_.Edit(control)) return edit->text().toStdString();
  if (QPushButton* button = window_.Button(control)) return button->text().toStdString();
  return {};
}

void QtWindowPort::SetText(Control control, const std::string& text) {
  if (QLineEdit* edit = window_.Edit(control)) edit->setText(Q(text));
  if (QPushButton* button = window_.Button(control)) button->setText(Q(text));
}

void QtWindowPort::SetEnabled(Control control, bool enabled) {
  if (QWidget* widget = window_.Widget(control)) widget->setEnabled(enabled);
}

void QtWindowPort::SetFocus(Control control) {
  if (QWidget* widget = window_.Widget(control)) widget->setFocus();
}

void QtWindowPort::SetStatusPart(int part, const std::string& text) {
  if (part >= 0 && part < kStatusPartCount) window_.StatusPart(part)->setText(Q(text));
}

int QtWindowPort::ProgressPosition() { return window_.进度条1->value(); }

void QtWindowPort::SetProgressPosition(int position) { window_.进度条1->setValue(position); }

void QtWindowPort::SetTimerPeriod(int milliseconds) {
  if (milliseconds <= 0) {
    window_.时钟1->stop();
  } else {
    window_.时钟1->start(milliseconds);
  }
}

int QtWindowPort::MessageBox(const std::string& text, const std::string& title,
                             Buttons buttons, Icon icon) {
  const QMessageBox::Icon shown = icon == Icon::kInformation ? QMessageBox::Information
                                  : icon == Icon::kQuestion  ? QMessageBox::Question
                                                             : QMessageBox::NoIcon;
  const QMessageBox::StandardButtons offered =
      buttons == Buttons::kYesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok;
  // Owned by no window, and modal for the whole application.
  QMessageBox box(shown, Q(title), Q(text), offered);
  box.setWindowModality(Qt::ApplicationModal);
  return AnswerCode(box.exec());
}

std::string QtWindowPort::ChooseFolder(const std::string& prompt) {
  // Qt's own dialog: folders only, with a field for typing a path, the same
  // on every desktop.
  const QString folder = QFileDialog::getExistingDirectory(
      &window_, Q(prompt), QString(),
      QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
  return folder.toStdString();
}

void DesktopFileOps::OpenFolder(const std::string& path) {
  QDesktopServices::openUrl(QUrl::fromLocalFile(Q(path)));
}

}  // namespace zorvane::app
