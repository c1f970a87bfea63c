#include "app/win32_program.h"

#include <shellapi.h>

#include <thread>

#include "app/connectivity.h"
#include "net/wide_text-win32.h"

namespace zorvane::app {

void ShellFileOps::OpenFolder(const std::string& path) {
  // The path goes to the shell as one argument; no command line is built.
  ::ShellExecuteW(nullptr, L"open", WideText(path).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

void ShellFileOps::OpenFile(const std::string& path) {
  ::ShellExecuteW(nullptr, L"open", WideText(path).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

Win32Program::Win32Program(EnginePort& engine)
    : engine_(engine),
      list_(ListRunner::Services{
                &files_, [] { return std::make_unique<EngineOperations>(); }, window_.Poster(),
                StoreList, [this] { window_.ShowRows(RowViews(list_.list())); },
                [this](const std::string& path) {
                  if (!window_.InFront()) window_.Notify("下载完成", SplitPath(path).name);
                },
                {}},
            DownloadList::Load(KeptList())),
      app_(DownloaderApp::Services{
          &window_, &files_, &engine, IsConnected, {},
          [this](std::function<bool()> test, std::function<void(bool)> then) {
            RunAside(std::move(test), std::move(then));
          },
          {}, &list_}),
      relay_(window_.Poster(), app_, engine) {
  app_.SetEventCallback(relay_.Callback());
  app_.SetRetryCallback(relay_.Retries());
  window_.SetHandlers(Win32Window::Handlers{
      [this] { app_.ChooseFolderClicked(); },
      [this] { app_.StartDownloadClicked(); },
      [this] { app_.OpenFolderClicked(); },
      [this] { app_.TimerTicked(); },
      [this] { app_.OpenFinishedFileClicked(); },
      [this] { app_.OpenFinishedFolderClicked(); },
      [this] { app_.CloseFinishedClicked(); },
      [this] { app_.EnterPressed(); },
      // A copied share link is offered when the user comes back to the window.
      [this] {
        if (!shutDown_) app_.WindowActivated();
      },
      // After the exit cleanup there is nothing left to ask about.
      [this] { return shutDown_ || app_.CloseRequested(); },
      // A worker waiting for an answer must not outlive the window's
      // question, and a download the user agreed to stop stops with the window.
      [this] { Shutdown(); },
      // The program ends with its window.
      [] { ::PostQuitMessage(0); },
      [this] { app_.AddToListClicked(); },
      [this] { RowAction(&ListRunner::Pause); },
      [this] { RowAction(&ListRunner::Continue); },
      [this] { OpenRow(); },
      [this] { RowAction(&ListRunner::Remove); },
      [this](int atOnce) {
        if (!shutDown_) list_.SetAtOnce(atOnce);
      },
      [this] {
        if (!shutDown_) list_.Tick();
      },
  });
}

void Win32Program::RowAction(void (ListRunner::*action)(int)) {
  if (const int id = window_.SelectedRow(); id != 0 && !shutDown_) (list_.*action)(id);
}

void Win32Program::OpenRow() {
  const int id = window_.SelectedRow();
  const ListEntry* entry = list_.list().Find(id);
  if (entry && !shutDown_ && !list_.OpenFile(id)) {
    window_.ShowMessage("找不到文件：" + entry->savedPath, "打开文件", Buttons::kOk,
                        Icon::kWarning);
  }
}

Win32Program::~Win32Program() {
  Shutdown();
  // The window outlives the rules it calls: from here on it calls nothing.
  window_.SetHandlers({});
}

void Win32Program::RunAside(std::function<bool()> test, std::function<void(bool)> then) {
  // The test may take seconds (name resolution cannot be bounded), so the
  // thread is not joined; its result is posted to the window, and a window
  // that is gone drops it.
  std::thread([post = window_.Poster(), test = std::move(test), then = std::move(then)]() mutable {
    const bool result = test();
    post([then = std::move(then), result] { then(result); });
  }).detach();
}

bool Win32Program::Start(const std::vector<std::string>& arguments,
                         std::function<void(bool passed)> checked) {
  if (!window_.Create()) return false;
  // Shown at once: the check runs while the window says so.
  window_.Show();
  if (arguments.size() > 1) window_.SetText(Control::编辑框_下载链接, arguments[1]);
  window_.SetAtOnce(list_.list().atOnce());
  window_.ShowRows(RowViews(list_.list()));
  window_.SetListTimerPeriod(1000);
  app_.StartNetworkCheck([this, checked = std::move(checked)](bool passed) {
    // What the last run left waiting starts once the network is known.
    if (passed && !shutDown_) list_.StartWhatMay();
    if (checked) checked(passed);
  });
  return true;
}

int Win32Program::Run() {
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (window_.PreTranslate(message)) continue;
    // Tab and the arrow keys move between the controls, as in a dialog.
    if (window_.handle() && ::IsDialogMessageW(window_.handle(), &message)) continue;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  return message.message == WM_QUIT ? static_cast<int>(message.wParam) : 0;
}

void Win32Program::Shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  relay_.Close();
  window_.SetTimerPeriod(0);
  window_.SetListTimerPeriod(0);
  list_.Shutdown();
  engine_.Destroy();
}

}  // namespace zorvane::app
