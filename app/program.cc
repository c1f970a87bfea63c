#include "app/program.h"

#include <thread>

#include <QApplication>
#include <QMetaObject>
#include <QStyle>
#include <QStyleFactory>

#include "app/connectivity.h"

namespace zorvane::app {

Program::Program(EnginePort& engine)
    : engine_(engine),
      port_(window_),
      aside_(std::make_shared<AsideTarget>()),
      app_(DownloaderApp::Services{
          &port_, &files_, &engine, IsConnected, {},
          [this](std::function<bool()> test, std::function<void(bool)> then) {
            RunAside(std::move(test), std::move(then));
          },
          {}}),
      relay_([this](std::function<void()> call) {
               QMetaObject::invokeMethod(&window_, std::move(call), Qt::QueuedConnection);
             },
             app_, engine) {
  aside_->receiver = &window_;
  app_.SetEventCallback(relay_.Callback());
  app_.SetRetryCallback(relay_.Retries());
  QObject::connect(window_.按钮_选择目录, &QPushButton::clicked,
                   [this] { app_.ChooseFolderClicked(); });
  QObject::connect(window_.按钮_开始下载, &QPushButton::clicked,
                   [this] { app_.StartDownloadClicked(); });
  QObject::connect(window_.按钮_打开目录, &QPushButton::clicked,
                   [this] { app_.OpenFolderClicked(); });
  QObject::connect(window_.时钟1, &QTimer::timeout, [this] { app_.TimerTicked(); });
  QObject::connect(window_.按钮_打开文件, &QPushButton::clicked,
                   [this] { app_.OpenFinishedFileClicked(); });
  QObject::connect(window_.按钮_打开所在文件夹, &QPushButton::clicked,
                   [this] { app_.OpenFinishedFolderClicked(); });
  QObject::connect(window_.按钮_关闭完成框, &QToolButton::clicked,
                   [this] { app_.CloseFinishedClicked(); });
  // A copied share link is offered when the user comes back to the window.
  QObject::connect(&window_, &MainWindow::activated, [this] {
    if (!shutDown_) app_.WindowActivated();
  });
  window_.SetLinkDrop(
      [](const QString& text) { return DownloaderApp::IsDroppableLink(text.toStdString()); },
      [this](const QString& text) { return app_.LinkDropped(text.toStdString()); });
  // Enter in either box starts the download, as 开始下载 does.
  for (QLineEdit* edit : {window_.编辑框_分享链接, window_.编辑框_文件名}) {
    QObject::connect(edit, &QLineEdit::returnPressed, [this] { app_.EnterPressed(); });
  }
  // After the exit cleanup there is nothing left to ask about.
  window_.SetCloseGuard([this] { return shutDown_ || app_.CloseRequested(); });
  // A worker waiting for an answer must not outlive the window's question,
  // and a download the user agreed to stop stops with the window.
  QObject::connect(&window_, &MainWindow::closing, [this] { Shutdown(); });
}

Program::~Program() { Shutdown(); }

void Program::RunAside(std::function<bool()> test, std::function<void(bool)> then) {
  // The test may take seconds (name resolution cannot be bounded), so the
  // thread is not joined; it holds only what it was given.
  std::thread([target = aside_, test = std::move(test), then = std::move(then)]() mutable {
    const bool result = test();
    std::lock_guard<std::mutex> hold(target->lock);
    if (target->receiver) {
      QMetaObject::invokeMethod(
          target->receiver, [then = std::move(then), result] { then(result); },
          Qt::QueuedConnection);
    }
  }).detach();
}

void Program::Start(const QStringList& arguments, std::function<void(bool passed)> checked) {
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  // Shown at once: the check runs while the window says so.
  window_.show();
  window_.FitOuterRectangle();
  if (arguments.size() > 1) window_.编辑框_下载链接->setText(arguments.at(1));
  app_.StartNetworkCheck([checked = std::move(checked)](bool passed) {
    if (checked) checked(passed);
  });
}

void Program::Shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  {
    std::lock_guard<std::mutex> hold(aside_->lock);
    aside_->receiver = nullptr;
  }
  relay_.Close();
  window_.时钟1->stop();
  engine_.Destroy();
}

}  // namespace zorvane::app
