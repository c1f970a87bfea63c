/*
 * Builds and wires the whole program: the window, a Qt port over it, a ListRunner for the download
 * list and a DownloaderApp for the front download. Each is given callbacks that post work onto the
 * window's thread through queued invokeMethod. The constructor connects every button, action,
 * timer and box to an app_ or list_ handler. Start shows the window and runs the network check,
 * whose success starts the list's waiting entries. Shutdown runs once, from the window's closing
 * signal or the destructor. Members are built in declaration order, so window_, port_ and files_
 * exist before list_ and app_ take pointers to them.
 */
#include "app/program.h"

#include <thread>

#include <QApplication>
#include <QMetaObject>
#include <QStyle>
#include <QStyleFactory>

#include "app/connectivity.h"
#include "app/qt_window_port.h"

namespace zorvane::app {

Program::Program(EnginePort& engine)
    : engine_(engine),
      port_(window_),
      aside_(std::make_shared<AsideTarget>()),
      list_(ListRunner::Services{
                &files_, [] { return std::make_unique<EngineOperations>(); },
                [this](std::function<void()> call) {
                  // A queued call with window_ as context runs later on the window's thread, in
                  // its event loop, so a worker never touches widgets itself.
                  QMetaObject::invokeMethod(&window_, std::move(call), Qt::QueuedConnection);
                },
                StoreList, [this] { ShowList(); },
                [this](const std::string& path) {
                  // A finished list download raises a tray notice only while the window is not
                  // active or is minimized; the notice shows just the file name.
                  if (!port_.InFront()) port_.Notify("下载完成", SplitPath(path).name);
                },
                {}},
            DownloadList::Load(KeptList())),
      app_(DownloaderApp::Services{
          &port_, &files_, &engine, IsConnected, {},
          [this](std::function<bool()> test, std::function<void(bool)> then) {
            RunAside(std::move(test), std::move(then));
          },
          {}, &list_}),
      relay_([this](std::function<void()> call) {
               QMetaObject::invokeMethod(&window_, std::move(call), Qt::QueuedConnection);
             },
             app_, engine) {
  // Until Shutdown clears it, results of checks run by RunAside are posted to the window.
  aside_->receiver = &window_;
  // relay_ is built after app_ and needs it, so app_ receives the relay's callbacks only here.
  app_.SetEventCallback(relay_.Callback());
  app_.SetRetryCallback(relay_.Retries());
  QObject::connect(window_.按钮_选择目录, &QPushButton::clicked,
                   [this] { app_.ChooseFolderClicked(); });
  QObject::connect(window_.按钮_开始下载, &QPushButton::clicked,
                   [this] { app_.StartDownloadClicked(); });
  QObject::connect(window_.按钮_打开目录, &QPushButton::clicked,
                   [this] { app_.OpenFolderClicked(); });
  QObject::connect(window_.时钟1, &QTimer::timeout, [this] {
    app_.TimerTicked();
    ShowProgress();
  });
  // The list.
  QObject::connect(window_.按钮_加入列表, &QPushButton::clicked,
                   [this] { app_.AddToListClicked(); });
  // Set before valueChanged is connected, so loading the stored value does not call SetAtOnce
  // back.
  window_.数值框_同时下载->setValue(list_.list().atOnce());
  QObject::connect(window_.数值框_同时下载, &QSpinBox::valueChanged,
                   [this](int atOnce) { list_.SetAtOnce(atOnce); });
  QObject::connect(window_.动作_暂停, &QAction::triggered,
                   [this] { RowAction(&ListRunner::Pause); });
  QObject::connect(window_.动作_继续, &QAction::triggered,
                   [this] { RowAction(&ListRunner::Continue); });
  QObject::connect(window_.动作_删除, &QAction::triggered,
                   [this] { RowAction(&ListRunner::Remove); });
  // The entry is looked up first so that the warning can name its saved path; an id with no entry,
  // such as 0 for no selection, does nothing.
  QObject::connect(window_.动作_打开, &QAction::triggered, [this] {
    const int id = window_.SelectedRow();
    const ListEntry* entry = list_.list().Find(id);
    if (entry && !list_.OpenFile(id)) {
      port_.ShowMessage("找不到文件：" + entry->savedPath, "打开文件", Buttons::kOk,
                        Icon::kWarning);
    }
  });
  QObject::connect(window_.动作_打开所在文件夹, &QAction::triggered, [this] {
    const int id = window_.SelectedRow();
    const ListEntry* entry = list_.list().Find(id);
    if (entry && !list_.OpenFolder(id)) {
      port_.ShowMessage("找不到文件夹：" + entry->folder, "打开所在文件夹", Buttons::kOk,
                        Icon::kWarning);
    }
  });
  // One-second tick, running only once Start has started it.
  listClock_.setInterval(1000);
  QObject::connect(&listClock_, &QTimer::timeout, [this] {
    list_.Tick();
    ShowProgress();
  });
  ShowList();
  QObject::connect(window_.按钮_打开文件, &QPushButton::clicked,
                   [this] { app_.OpenFinishedFileClicked(); });
  QObject::connect(window_.按钮_打开所在文件夹, &QPushButton::clicked,
                   [this] { app_.OpenFinishedFolderClicked(); });
  QObject::connect(window_.按钮_关闭完成框, &QToolButton::clicked,
                   [this] { app_.CloseFinishedClicked(); });
  // A copied share link is offered when the user comes back to the window.
  QObject::connect(&window_, &MainWindow::activated, [this] {
    // After shut-down, coming back to the window no longer asks app_ about a copied link.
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

// When the closing signal has already run Shutdown, this call returns at once.
Program::~Program() { Shutdown(); }

void Program::RowAction(void (ListRunner::*action)(int)) {
  // Id 0 means no row is selected; then, and after shut-down, nothing is called.
  if (const int id = window_.SelectedRow(); id != 0 && !shutDown_) (list_.*action)(id);
}

void Program::ShowList() {
  std::vector<MainWindow::ListRow> rows;
  for (const RowView& view : RowViews(list_.list())) {
    MainWindow::ListRow row;
    row.id = view.id;
    row.texts = {QString::fromStdString(view.texts.name), QString::fromStdString(view.texts.size),
                 QString::fromStdString(view.texts.progress),
                 QString::fromStdString(view.texts.speed),
                 QString::fromStdString(view.texts.state)};
    row.percent = view.texts.percent;
    row.canPause = view.canPause;
    row.canContinue = view.canContinue;
    row.canOpen = view.canOpen;
    rows.push_back(std::move(row));
  }
  window_.ShowRows(rows);
}

void Program::ShowProgress() {
  // Sums the list's running bytes with the front download's. Example: list 30 of 100, front
  // reported size 50 with the engine at 60, so done is capped at 50 and the launcher gets 80/150 ≈
  // 0.53.
  auto [done, total] = list_.RunningBytes();
  const bool frontRuns = app_.running();
  if (frontRuns && app_.reportedSize() > 0) {
    const auto size = static_cast<std::int64_t>(app_.reportedSize());
    done += std::min(engine_.GetDoneLength(), size);
    total += size;
  }
  // The launcher shows progress only while something runs and the program has not shut down.
  const bool visible = !shutDown_ && (frontRuns || list_.Running());
  launcher_.Update(total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 0,
                   visible);
}

void Program::RunAside(std::function<bool()> test, std::function<void(bool)> then) {
  // The test may take seconds (name resolution cannot be bounded), so the
  // thread is not joined; it holds only what it was given.
  std::thread([target = aside_, test = std::move(test), then = std::move(then)]() mutable {
    const bool result = test();
    // This lock pairs with the one in Shutdown: either the result is posted before the receiver is
    // cleared, or it finds nullptr and is dropped. The captured shared_ptr keeps the target alive
    // even if Program is gone.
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
  listClock_.start();
  // The first argument after the program's own name fills the download link box.
  if (arguments.size() > 1) window_.编辑框_下载链接->setText(arguments.at(1));
  app_.StartNetworkCheck([this, checked = std::move(checked)](bool passed) {
    // What the last run left waiting starts once the network is known.
    if (passed && !shutDown_) list_.StartWhatMay();
    // checked hears the result even after shut-down; only the list start above is skipped then.
    if (checked) checked(passed);
  });
}

void Program::Shutdown() {
  // Makes repeated calls harmless.
  if (shutDown_) return;
  shutDown_ = true;
  {
    std::lock_guard<std::mutex> hold(aside_->lock);
    aside_->receiver = nullptr;
  }
  // The relay and both clocks stop before the list and engine do, so no tick or relayed event runs
  // against a destroyed engine.
  relay_.Close();
  window_.时钟1->stop();
  listClock_.stop();
  list_.Shutdown();
  engine_.Destroy();
  // Clears the launcher's progress.
  launcher_.Update(0, false);
}

}  // namespace zorvane::app
