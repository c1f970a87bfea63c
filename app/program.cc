#include "app/program.h"

#include <QApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QStyle>
#include <QStyleFactory>

#include "app/connectivity.h"

namespace zorvane::app {

Program::Program(EnginePort& engine)
    : engine_(engine),
      port_(window_),
      app_(DownloaderApp::Services{&port_, &files_, &engine, IsConnected, {}}),
      relay_([this](std::function<void()> call) {
               QMetaObject::invokeMethod(&window_, std::move(call), Qt::QueuedConnection);
             },
             app_, engine) {
  app_.SetEventCallback(relay_.Callback());
  QObject::connect(window_.按钮_选择目录, &QPushButton::clicked,
                   [this] { app_.ChooseFolderClicked(); });
  QObject::connect(window_.按钮_开始下载, &QPushButton::clicked,
                   [this] { app_.StartDownloadClicked(); });
  QObject::connect(window_.按钮_打开目录, &QPushButton::clicked,
                   [this] { app_.OpenFolderClicked(); });
  QObject::connect(window_.时钟1, &QTimer::timeout, [this] { app_.TimerTicked(); });
  // A worker waiting for an answer must not outlive the window's question.
  QObject::connect(&window_, &MainWindow::closing, [this] { relay_.Close(); });
}

Program::~Program() { Shutdown(); }

bool Program::Start(const QStringList& arguments) {
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

  const bool connected = app_.RunNetworkCheck([] {
    QEventLoop wait;
    QTimer::singleShot(1000, &wait, &QEventLoop::quit);
    wait.exec();
  });
  if (!connected) {
    window_.hide();
    return false;
  }

  window_.show();
  window_.FitOuterRectangle();
  if (arguments.size() > 1) window_.编辑框_下载链接->setText(arguments.at(1));
  return true;
}

void Program::Shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  relay_.Close();
  window_.时钟1->stop();
  engine_.Destroy();
}

}  // namespace zorvane::app
