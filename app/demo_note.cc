/*
 * Shows the offline demo's instructions when ZORVANE_DEMO_LINK is set and not empty. It builds a
 * separate top-level window with fixed instructions, a read-only field holding the link, and a
 * button that copies the link to the clipboard. The window is placed 40 pixels below the main
 * window's frame and returned; otherwise the result is null.
 */
#include "app/demo_note.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace zorvane::app {

QWidget* ShowDemoNote(QWidget* mainWindow) {
  const QString link = qEnvironmentVariable("ZORVANE_DEMO_LINK");
  if (link.isEmpty()) return nullptr;

  // With mainWindow as parent the note is deleted along with it, while Qt::Window keeps it a
  // window of its own. WA_DeleteOnClose frees it on close, so the returned pointer must not be
  // used after that.
  auto* note = new QWidget(mainWindow, Qt::Window);
  note->setAttribute(Qt::WA_DeleteOnClose);
  note->setObjectName(QStringLiteral("演示说明"));
  note->setWindowTitle(QStringLiteral("Zorvane 演示"));
  auto* layout = new QVBoxLayout(note);
  auto* text = new QLabel(QStringLiteral(
      "离线演示：本机的演示服务器提供一段示例视频。\n"
      "1. 复制下面的分享链接，粘贴到“swf分享链接”框里；\n"
      "2. 按“选择目录”选一个保存目录；\n"
      "3. 在“文件名称”框里输入文件名（不带 .mp4）；\n"
      "4. 按“开始下载”，下载完成后按“打开目录”查看视频。"));
  layout->addWidget(text);
  auto* row = new QHBoxLayout;
  auto* field = new QLineEdit(link);
  field->setReadOnly(true);
  field->setMinimumWidth(320);
  auto* copy = new QPushButton(QStringLiteral("复制链接"));
  QObject::connect(copy, &QPushButton::clicked,
                   [link] { QApplication::clipboard()->setText(link); });
  row->addWidget(field);
  row->addWidget(copy);
  layout->addLayout(row);

  // mainWindow must not be null: its frame geometry is read here.
  const QRect main = mainWindow->frameGeometry();
  note->move(main.left(), main.bottom() + 40);
  note->show();
  return note;
}

}  // namespace zorvane::app
