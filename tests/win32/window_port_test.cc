// The Win32 window: its port's controls, status bar, progress bar, title,
// timer and finished box; the system's message boxes answered from another
// thread; calls posted from other threads; the remembered folder; and the
// application's rules driving this window through its buttons.
#include <windows.h>
// After windows.h, which they need.
#include <commctrl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/downloader_app.h"
#include "app/win32_window.h"
#include "app/window_face.h"
#include "app_fakes.h"
#include "net/wide_text-win32.h"

namespace zorvane::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The longest any wait in these tests may take before it counts as failed.
constexpr auto kBound = 20s;

// Runs the thread's messages until `done` holds; false when the bound passed.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = kBound) {
  // The deadline is checked before each round of messages, so a condition that never holds returns
  // false once 20 s have passed.
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    MSG message;
    // Every queued message is handled before the next check, so timers and posted calls run on
    // this thread.
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  return true;
}

std::string TextOf(HWND window) {
  // Room for 1023 UTF-16 units plus the terminator; longer texts are cut.
  wchar_t text[1024] = {};
  ::GetWindowTextW(window, text, 1024);
  return Utf8Text(text, -1);
}

std::string StatusText(HWND bar, int part) {
  wchar_t text[256] = {};
  // The low word of the reply is the part's text length. At 256 or more it would not fit the
  // buffer, so a marker is returned instead.
  const LRESULT length = ::SendMessageW(bar, SB_GETTEXTLENGTHW, part, 0);
  if (LOWORD(length) >= 256) return "(too long)";
  ::SendMessageW(bar, SB_GETTEXTW, part, reinterpret_cast<LPARAM>(text));
  return Utf8Text(text, -1);
}

// A message box as another thread sees it, and the button it pressed.
struct SeenBox {
  // The box's caption.
  std::string title;
  // The box's message, read from its static control.
  std::string text;
  // IDOK, IDYES or IDNO for the button marked as default, or 0 when none was found.
  int defaultButton = 0;
  // True when the owner window was disabled while the box was open, as a modal box does.
  bool ownerDisabled = false;
};

// Waits on its own thread for the next message box of `thread`, reads it and
// presses `button`.
class BoxAnswerer {
 public:
  // The watching thread starts at once, so it is already looking when the caller opens the box on
  // its own thread.
  BoxAnswerer(DWORD thread, int button, HWND owner = nullptr)
      : worker_([this, thread, button, owner] {
          const auto end = std::chrono::steady_clock::now() + kBound;
          // Polls every 10 ms for up to kBound. If no box appears in time, the thread ends with
          // answered still false.
          while (std::chrono::steady_clock::now() < end) {
            HWND box = nullptr;
            ::EnumThreadWindows(
                thread,
                [](HWND window, LPARAM found) -> BOOL {
                  wchar_t name[32] = {};
                  ::GetClassNameW(window, name, 32);
                  // "#32770" is the window class of dialogs, which includes message boxes; only a
                  // visible one is taken.
                  if (std::wstring(name) == L"#32770" && ::IsWindowVisible(window)) {
                    *reinterpret_cast<HWND*>(found) = window;
                    return FALSE;
                  }
                  return TRUE;
                },
                reinterpret_cast<LPARAM>(&box));
            if (box) {
              seen.title = TextOf(box);
              // The message's own static control has this id in message boxes.
              seen.text = TextOf(::GetDlgItem(box, 0xFFFF));
              // The button whose WM_GETDLGCODE reply has DLGC_DEFPUSHBUTTON is the one Enter would
              // press.
              for (int id : {IDOK, IDYES, IDNO}) {
                HWND button = ::GetDlgItem(box, id);
                if (button && (::SendMessageW(button, WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON)) {
                  seen.defaultButton = id;
                }
              }
              // Read before the button is pressed, while the modal box still holds its owner
              // disabled.
              seen.ownerDisabled = owner && !::IsWindowEnabled(owner);
              ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                             reinterpret_cast<LPARAM>(::GetDlgItem(box, button)));
              // Set after all fields of seen are written, so a reader that sees answered also sees
              // them.
              answered = true;
              return;
            }
            std::this_thread::sleep_for(10ms);
          }
        }) {}
  // Joining here keeps the thread from outliving the seen and answered fields it writes.
  ~BoxAnswerer() { worker_.join(); }

  SeenBox seen;
  std::atomic<bool> answered{false};

 private:
  std::thread worker_;
};

class Win32WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Create must succeed before any test touches the controls.
    ASSERT_TRUE(window_.Create());
    window_.Show();
  }

  HWND Child(Control control) { return window_.ControlHandle(control); }

  Win32Window window_;
};

TEST_F(Win32WindowTest, ControlsStartWithTheWindowsTexts) {
  EXPECT_EQ(TextOf(window_.handle()), kWindowTitle);
  EXPECT_EQ(window_.Text(Control::编辑框_保存路径), kSavePathPlaceholder);
  EXPECT_EQ(window_.Text(Control::按钮_选择目录), kChooseFolderText);
  EXPECT_EQ(window_.Text(Control::按钮_开始下载), kStartText);
  EXPECT_EQ(window_.Text(Control::按钮_打开目录), kOpenFolderText);
  EXPECT_EQ(window_.Text(Control::编辑框_分享链接), "");
  // Only the program writes the folder; the argument box is never seen.
  EXPECT_FALSE(::IsWindowEnabled(Child(Control::编辑框_保存路径)));
  EXPECT_FALSE(::IsWindowVisible(Child(Control::编辑框_下载链接)));
  EXPECT_EQ(::GetFocus(), Child(Control::编辑框_分享链接));
  // SB_GETPARTS with no array returns how many parts the bar has.
  EXPECT_EQ(::SendMessageW(window_.StatusBar(), SB_GETPARTS, 0, 0), kStatusPartCount);
  for (int part = 0; part < kStatusPartCount; ++part) {
    EXPECT_EQ(StatusText(window_.StatusBar(), part), kStatusCaptions[part]) << part;
  }
  EXPECT_FALSE(window_.FinishedShown());
}

TEST_F(Win32WindowTest, TextsGoInAndComeOutAsUtf8) {
  // The cases are UTF-8 needing conversion, an emoji that takes two UTF-16 units, an empty text,
  // and 3000 characters.
  const std::vector<std::string> texts = {"http://host/v/e/1/片.swf", "C:\\视频\\新建 文件夹",
                                          "名字 😀", "", std::string(3000, 'x')};
  for (Control control : {Control::编辑框_分享链接, Control::编辑框_下载链接,
                          Control::编辑框_保存路径, Control::编辑框_文件名,
                          Control::按钮_选择目录, Control::按钮_开始下载, Control::按钮_打开目录}) {
    for (const std::string& text : texts) {
      window_.SetText(control, text);
      EXPECT_EQ(window_.Text(control), text) << static_cast<int>(control);
    }
  }
}

TEST_F(Win32WindowTest, EnabledFocusAndSelection) {
  window_.SetEnabled(Control::按钮_开始下载, false);
  EXPECT_FALSE(::IsWindowEnabled(Child(Control::按钮_开始下载)));
  window_.SetEnabled(Control::按钮_开始下载, true);
  EXPECT_TRUE(::IsWindowEnabled(Child(Control::按钮_开始下载)));
  window_.SetFocus(Control::编辑框_文件名);
  EXPECT_EQ(::GetFocus(), Child(Control::编辑框_文件名));
  window_.SetText(Control::编辑框_文件名, "片名");
  window_.SelectAll(Control::编辑框_文件名);
  // from starts at 9 so that a value SelectAll failed to set would show.
  DWORD from = 9, to = 0;
  ::SendMessageW(Child(Control::编辑框_文件名), EM_GETSEL, reinterpret_cast<WPARAM>(&from),
                 reinterpret_cast<LPARAM>(&to));
  EXPECT_EQ(from, 0u);
  // "片名" is two UTF-16 units, so selecting all runs from 0 to 2.
  EXPECT_EQ(to, 2u);  // UTF-16 units
}

TEST_F(Win32WindowTest, StatusProgressAndNotice) {
  window_.SetStatusPart(1, "1.50Mb");
  window_.SetStatusPart(kTimeLeftPart, "剩余 0:01:05");
  // Parts -1 and kStatusPartCount lie outside the bar and are ignored, so part 0 keeps its
  // caption.
  window_.SetStatusPart(-1, "outside");
  window_.SetStatusPart(kStatusPartCount, "outside");
  EXPECT_EQ(StatusText(window_.StatusBar(), 1), "1.50Mb");
  EXPECT_EQ(StatusText(window_.StatusBar(), kTimeLeftPart), "剩余 0:01:05");
  EXPECT_EQ(StatusText(window_.StatusBar(), 0), kStatusCaptions[0]);

  // The position is clamped to 0..100: 140 gives 100 and -5 gives 0.
  for (auto [set, got] : {std::pair{0, 0}, {42, 42}, {100, 100}, {140, 100}, {-5, 0}}) {
    window_.SetProgressPosition(set);
    EXPECT_EQ(window_.ProgressPosition(), got) << set;
  }

  window_.SetNotice(kCheckingNotice);
  EXPECT_EQ(TextOf(window_.handle()), std::string("Zorvane - ") + kCheckingNotice);
  // An empty notice leaves the bare title with no separator.
  window_.SetNotice("");
  EXPECT_EQ(TextOf(window_.handle()), "Zorvane");
}

// While the timer ticks the task bar button shows the progress; where the
// shell has no task bar list (wine has none), the calls fail and the window
// works on as before.
TEST_F(Win32WindowTest, TaskbarProgressLeavesTheWindowWorking) {
  // As the program has it; left initialised, since the window holds the
  // task bar's object until it goes.
  ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  int ticks = 0;
  // Replaces all handlers, leaving only the timer set.
  window_.SetHandlers({.timer = [&] { ++ticks; }});
  window_.SetTimerPeriod(20);
  for (auto [set, got] : {std::pair{0, 0}, {42, 42}, {140, 100}}) {
    window_.SetProgressPosition(set);
    EXPECT_EQ(window_.ProgressPosition(), got) << set;
  }
  // Ticks come only while messages are pumped, so waiting for two ticks shows the timer runs
  // alongside the task bar calls.
  ASSERT_TRUE(PumpUntil([&] { return ticks >= 2; }));
  window_.SetTimerPeriod(0);
  window_.SetProgressPosition(7);
  EXPECT_EQ(window_.ProgressPosition(), 7);
  window_.SetNotice("x");
  EXPECT_EQ(TextOf(window_.handle()), "Zorvane - x");
  // A second download asks the task bar again.
  window_.SetTimerPeriod(20);
  window_.SetProgressPosition(50);
  EXPECT_EQ(window_.ProgressPosition(), 50);
  window_.SetTimerPeriod(0);
}

TEST_F(Win32WindowTest, TimerTicksUntilStopped) {
  int ticks = 0;
  window_.SetHandlers({.timer = [&] { ++ticks; }});
  // A 20 ms period; three ticks should arrive well within kBound.
  window_.SetTimerPeriod(20);
  ASSERT_TRUE(PumpUntil([&] { return ticks >= 3; }));
  window_.SetTimerPeriod(0);
  // A tick already queued may still come; after that none.
  PumpUntil([] { return false; }, 50ms);
  const int stopped = ticks;
  // 200 ms is ten periods; any tick in that time means the timer did not stop.
  PumpUntil([] { return false; }, 200ms);
  EXPECT_EQ(ticks, stopped);
}

TEST_F(Win32WindowTest, PostedCallsRunOnTheWindowsThreadInOrder) {
  const DWORD uiThread = ::GetCurrentThreadId();
  std::vector<int> order;
  std::atomic<int> wrongThread{0};
  // The poster is fetched on the window's thread and copied into the other thread, which only
  // calls it.
  std::thread poster([&, post = window_.Poster()] {
    for (int i = 0; i < 100; ++i) {
      post([&, i] {
        if (::GetCurrentThreadId() != uiThread) ++wrongThread;
        order.push_back(i);
      });
    }
  });
  // All 100 calls are queued before any runs, since nothing pumps messages until after the join.
  poster.join();
  ASSERT_TRUE(PumpUntil([&] { return order.size() == 100; }));
  EXPECT_EQ(wrongThread, 0);
  // Each call saw its own i, and they ran in the order they were posted.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

TEST(Win32WindowGone, CallsPostedAfterTheWindowAreDropped) {
  auto window = std::make_unique<Win32Window>();
  ASSERT_TRUE(window->Create());
  auto post = window->Poster();
  bool ran = false;
  // Posted while the window lives; reset then destroys the window before any message is pumped.
  post([&] { ran = true; });  // still queued when the window goes
  window.reset();
  // Posting once the window is gone must not reach a handler.
  post([&] { ran = true; });
  // Pumps for 100 ms so that anything still queued would run and set ran.
  PumpUntil([] { return false; }, 100ms);
  EXPECT_FALSE(ran);
}

TEST_F(Win32WindowTest, MessageBoxesAnswerWithTheButtonPressed) {
  struct Case {
    Buttons buttons;
    Icon icon;
    int press;
    int answer;
    int defaultButton;
  };
  // Each case gives the buttons, icon, button to press, answer expected and default button
  // expected; the IDNO press in the plain yes/no case shows the default stays on IDYES.
  for (const Case& c : {Case{Buttons::kOk, Icon::kInformation, IDOK, kAnswerOk, IDOK},
                        Case{Buttons::kYesNo, Icon::kNone, IDYES, kAnswerYes, IDYES},
                        Case{Buttons::kYesNo, Icon::kNone, IDNO, kAnswerNo, IDYES},
                        // A question whose 是 stops or deletes something offers 否.
                        Case{Buttons::kYesNoDefaultNo, Icon::kQuestion, IDYES, kAnswerYes, IDNO},
                        Case{Buttons::kYesNoDefaultNo, Icon::kWarning, IDNO, kAnswerNo, IDNO}}) {
    // Made before ShowMessage, which blocks this thread in the box's loop until the answerer
    // presses the button.
    BoxAnswerer answerer(::GetCurrentThreadId(), c.press, window_.handle());
    const int answer = window_.ShowMessage("文件已存在,继续下载吗?", "请选择", c.buttons, c.icon);
    EXPECT_EQ(answer, c.answer);
    EXPECT_TRUE(answerer.answered);
    EXPECT_EQ(answerer.seen.title, "请选择");
    EXPECT_EQ(answerer.seen.text, "文件已存在,继续下载吗?");
    EXPECT_EQ(answerer.seen.defaultButton, c.defaultButton);
    // Modal: the window takes no input while the box is open.
    EXPECT_TRUE(answerer.seen.ownerDisabled);
    // Once the box is closed, the owner takes input again.
    EXPECT_TRUE(::IsWindowEnabled(window_.handle()));
  }
}

TEST_F(Win32WindowTest, FinishedBoxShowsTheFileAndGrowsTheWindow) {
  RECT before{};
  ::GetClientRect(window_.handle(), &before);
  // The last argument false leaves the open-file button disabled; the call with true below enables
  // it.
  window_.ShowFinished("片.mp4", "C:\\视频", false);
  EXPECT_TRUE(window_.FinishedShown());
  HWND name = ::GetDlgItem(window_.handle(), Win32Window::kIdSavedName);
  HWND folder = ::GetDlgItem(window_.handle(), Win32Window::kIdSavedFolder);
  HWND openFile = ::GetDlgItem(window_.handle(), Win32Window::kIdOpenFile);
  EXPECT_EQ(TextOf(name), "片.mp4");
  EXPECT_EQ(TextOf(folder), "C:\\视频");
  EXPECT_TRUE(::IsWindowVisible(name));
  EXPECT_FALSE(::IsWindowEnabled(openFile));
  // Nothing of the box lies under the status bar.
  RECT bar{}, field{};
  ::GetWindowRect(window_.StatusBar(), &bar);
  ::GetWindowRect(folder, &field);
  // The lowest field of the box ends above the status bar's top edge.
  EXPECT_LE(field.bottom, bar.top);
  RECT after{};
  ::GetClientRect(window_.handle(), &after);
  // The client area grows downward to make room for the box.
  EXPECT_GT(after.bottom, before.bottom);

  window_.ShowFinished("片.mp4", "C:\\视频", true);
  EXPECT_TRUE(::IsWindowEnabled(openFile));
  window_.HideFinished();
  EXPECT_FALSE(window_.FinishedShown());
  EXPECT_FALSE(::IsWindowVisible(name));
}

TEST_F(Win32WindowTest, EnterInTheBoxesAndOnButtons) {
  int enters = 0, starts = 0, folders = 0;
  window_.SetHandlers({.chooseFolder = [&] { ++folders; },
                       .startDownload = [&] { ++starts; },
                       .enter = [&] { ++enters; }});
  auto press = [&](Control control) {
    window_.SetFocus(control);
    // A WM_KEYDOWN of Return addressed to the focused control, as the message loop would hand it
    // over.
    MSG message{Child(control), WM_KEYDOWN, VK_RETURN, 0};
    // True when the window took the key itself.
    return window_.PreTranslate(message);
  };
  // Return in either text box reaches the enter handler; on a button it presses that button
  // instead.
  EXPECT_TRUE(press(Control::编辑框_分享链接));
  EXPECT_TRUE(press(Control::编辑框_文件名));
  EXPECT_EQ(enters, 2);
  EXPECT_TRUE(press(Control::按钮_开始下载));
  EXPECT_TRUE(press(Control::按钮_选择目录));
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(folders, 1);
  // A disabled button takes no press.
  window_.SetEnabled(Control::按钮_开始下载, false);
  // Enter on the disabled start button must not reach startDownload, so starts stays 1.
  MSG message{Child(Control::按钮_开始下载), WM_KEYDOWN, VK_RETURN, 0};
  ::SetFocus(Child(Control::按钮_开始下载));
  window_.PreTranslate(message);
  EXPECT_EQ(starts, 1);
  // Other keys are left to the dialog handling.
  MSG tab{Child(Control::编辑框_分享链接), WM_KEYDOWN, VK_TAB, 0};
  // False hands the key back, so Tab still moves focus the usual way.
  EXPECT_FALSE(window_.PreTranslate(tab));
}

TEST_F(Win32WindowTest, CloseAsksTheGuardFirst) {
  bool allow = false;
  int closings = 0;
  int destroyed = 0;
  // closeGuard is asked on each WM_CLOSE; closing and destroyed run only once it returns true.
  window_.SetHandlers({.closeGuard = [&] { return allow; },
                       .closing = [&] { ++closings; },
                       .destroyed = [&] { ++destroyed; }});
  ::SendMessageW(window_.handle(), WM_CLOSE, 0, 0);
  // Refused: the window stays, and neither handler ran.
  EXPECT_TRUE(::IsWindow(window_.handle()));
  EXPECT_EQ(closings, 0);
  EXPECT_EQ(destroyed, 0);
  allow = true;
  ::SendMessageW(window_.handle(), WM_CLOSE, 0, 0);
  // Once destroyed, the window's handle reads as null.
  EXPECT_EQ(window_.handle(), nullptr);
  EXPECT_EQ(closings, 1);
  EXPECT_EQ(destroyed, 1);
}

// Reads the text of one cell; column 0 is the first field of a row.
std::string ItemText(HWND list, int index, int column) {
  wchar_t text[256] = {};
  LVITEMW item{};
  // LVM_GETITEMTEXTW takes the row as wParam and the column from iSubItem.
  item.iSubItem = column;
  item.pszText = text;
  item.cchTextMax = 256;
  ::SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(index),
                 reinterpret_cast<LPARAM>(&item));
  return Utf8Text(text, -1);
}

// The state is sent on this thread, so the window handles the change before SendMessageW returns;
// the checks right after rely on that.
void SelectItem(HWND list, int index) {
  LVITEMW item{};
  item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  item.state = LVIS_SELECTED | LVIS_FOCUSED;
  ::SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(index),
                 reinterpret_cast<LPARAM>(&item));
}

// A row whose canPause, canContinue and canOpen flags decide which buttons it offers.
RowView View(int id, const std::string& name, const std::string& state, bool pause,
             bool resume, bool open) {
  RowView row;
  row.id = id;
  row.texts = {name, "0.29Mb", "40%", "", state, 40};
  row.canPause = pause;
  row.canContinue = resume;
  row.canOpen = open;
  return row;
}

// The list draws the rows it is given; the buttons offer what the selected
// row offers and reach their handlers; the selection follows its row.
TEST_F(Win32WindowTest, ListRowsAndTheSelectedRowsButtons) {
  int adds = 0, pauses = 0, continues = 0, opens = 0, removes = 0;
  std::vector<int> atOnce;
  window_.SetHandlers({.addToList = [&] { ++adds; },
                       .pauseRow = [&] { ++pauses; },
                       .continueRow = [&] { ++continues; },
                       .openRow = [&] { ++opens; },
                       .removeRow = [&] { ++removes; },
                       .atOnceChanged = [&](int n) { atOnce.push_back(n); }});
  const HWND w = window_.handle();
  const HWND list = ::GetDlgItem(w, Win32Window::kIdList);
  const HWND pause = ::GetDlgItem(w, Win32Window::kIdPauseRow);
  const HWND resume = ::GetDlgItem(w, Win32Window::kIdContinueRow);
  const HWND open = ::GetDlgItem(w, Win32Window::kIdOpenRow);
  const HWND remove = ::GetDlgItem(w, Win32Window::kIdRemoveRow);
  ASSERT_TRUE(list);
  EXPECT_EQ(TextOf(::GetDlgItem(w, Win32Window::kIdAddToList)), kAddToListText);
  EXPECT_EQ(TextOf(pause), kPauseText);

  // The three rows offer pause, continue and open in turn; ids 1..3 let the checks tell a row's id
  // from its index.
  window_.ShowRows({View(1, "甲.mp4", "下载中", true, false, false),
                    View(2, "乙.mp4", "已暂停", false, true, false),
                    View(3, "丙.mp4", "已完成", false, false, true)});
  ASSERT_EQ(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 3);
  EXPECT_EQ(ItemText(list, 1, 0), "乙.mp4");
  EXPECT_EQ(ItemText(list, 1, 1), "0.29Mb");
  EXPECT_EQ(ItemText(list, 1, 2), "40%");
  EXPECT_EQ(ItemText(list, 1, 4), "已暂停");
  // SelectedRow gives the selected row's id, and 0 while nothing is selected, so all four buttons
  // are disabled.
  EXPECT_EQ(window_.SelectedRow(), 0);
  for (HWND button : {pause, resume, open, remove}) EXPECT_FALSE(::IsWindowEnabled(button));

  SelectItem(list, 1);
  // Index 1 holds the row with id 2, which can continue and be removed but not paused or opened.
  EXPECT_EQ(window_.SelectedRow(), 2);
  EXPECT_FALSE(::IsWindowEnabled(pause));
  EXPECT_TRUE(::IsWindowEnabled(resume));
  EXPECT_FALSE(::IsWindowEnabled(open));
  EXPECT_TRUE(::IsWindowEnabled(remove));
  ::SendMessageW(resume, BM_CLICK, 0, 0);
  ::SendMessageW(remove, BM_CLICK, 0, 0);
  EXPECT_EQ(continues, 1);
  EXPECT_EQ(removes, 1);

  // Drawn again with the first row gone, the selection stays on its row.
  window_.ShowRows({View(2, "乙.mp4", "等待中", true, false, false),
                    View(3, "丙.mp4", "已完成", false, false, true)});
  EXPECT_EQ(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 2);
  EXPECT_EQ(window_.SelectedRow(), 2);
  EXPECT_EQ(ItemText(list, 0, 4), "等待中");
  EXPECT_TRUE(::IsWindowEnabled(pause));
  ::SendMessageW(pause, BM_CLICK, 0, 0);
  EXPECT_EQ(pauses, 1);

  // A finished row opens with its button and with a double click.
  SelectItem(list, 1);
  EXPECT_EQ(window_.SelectedRow(), 3);
  EXPECT_TRUE(::IsWindowEnabled(open));
  ::SendMessageW(open, BM_CLICK, 0, 0);
  // The double click arrives as an NM_DBLCLK notice from the list to the window; with the button
  // click, that gives two opens.
  NMHDR click{list, static_cast<UINT_PTR>(Win32Window::kIdList), static_cast<UINT>(NM_DBLCLK)};
  ::SendMessageW(w, WM_NOTIFY, Win32Window::kIdList, reinterpret_cast<LPARAM>(&click));
  EXPECT_EQ(opens, 2);

  // Its row gone, nothing is selected and nothing offered.
  window_.ShowRows({View(2, "乙.mp4", "等待中", true, false, false)});
  EXPECT_EQ(window_.SelectedRow(), 0);
  for (HWND button : {pause, resume, open, remove}) EXPECT_FALSE(::IsWindowEnabled(button));

  // The number at once: set by the program quietly, typed by the user with
  // the handler told, within its bounds.
  window_.SetAtOnce(3);
  EXPECT_EQ(window_.AtOnce(), 3);
  EXPECT_TRUE(atOnce.empty());
  const HWND number = ::GetDlgItem(w, Win32Window::kIdAtOnce);
  ::SetWindowTextW(number, L"4");
  ::SetWindowTextW(number, L"");  // cleared to type anew: nothing yet
  ::SetWindowTextW(number, L"9");
  ASSERT_EQ(atOnce.size(), 2u);
  EXPECT_EQ(atOnce[0], 4);
  EXPECT_EQ(atOnce[1], kAtOnceLimit);
  ::SendMessageW(::GetDlgItem(w, Win32Window::kIdAddToList), BM_CLICK, 0, 0);
  EXPECT_EQ(adds, 1);

  // Between the progress bar and the status bar, its buttons below it.
  RECT bar{}, rows{}, progress{}, button{};
  ::GetWindowRect(window_.StatusBar(), &bar);
  ::GetWindowRect(list, &rows);
  ::GetWindowRect(window_.ProgressBar(), &progress);
  ::GetWindowRect(pause, &button);
  // The list lies below the progress bar and above the row buttons, which sit above the status
  // bar; it stays over 60 pixels tall.
  EXPECT_GT(rows.top, progress.bottom);
  EXPECT_LE(rows.bottom, button.top);
  EXPECT_LE(button.bottom, bar.top);
  EXPECT_GT(rows.bottom - rows.top, 60);
}

// The list is kept in the registry beside the last folder; a value of
// another type is no list.
TEST(Win32Folder, TheListIsKeptBesideTheLastFolder) {
  const std::string text = "zorvane-list 1\nat-once 2\nrow\nname 片\nend\n";
  // The text is stored and read back unchanged, line ends and non-ASCII name included.
  StoreList(text);
  EXPECT_EQ(KeptList(), text);
  HKEY key = nullptr;
  ASSERT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Zorvane\\Zorvane", 0, KEY_SET_VALUE,
                            &key),
            ERROR_SUCCESS);
  const DWORD number = 7;
  ::RegSetValueExW(key, L"downloadList", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                   sizeof number);
  // Read as no list, an empty text.
  EXPECT_EQ(KeptList(), "");
  ::RegDeleteValueW(key, L"downloadList");
  ::RegCloseKey(key);
  // With the value deleted, KeptList is empty too.
  EXPECT_EQ(KeptList(), "");
}

TEST(Win32Folder, TheLastFolderChosenIsWhereTheDialogStarts) {
  // A name with a space and non-ASCII characters, handed on as UTF-8 made from the wide path.
  const fs::path folder = fs::temp_directory_path() / L"zorvane 目录 test";
  fs::create_directories(folder);
  const std::string chosen = Utf8Text(folder.wstring());
  RememberFolder(chosen);
  EXPECT_EQ(FolderDialogStart(), chosen);
  fs::remove(folder);
  // Gone: the dialog starts at a folder that exists.
  const std::string fallback = FolderDialogStart();
  EXPECT_NE(fallback, chosen);
  EXPECT_TRUE(fs::is_directory(fs::path(WideText(fallback)))) << fallback;
}

// The application's rules on this window: its buttons reach the handlers,
// and the rules' answers show in its controls and in system message boxes.
class Win32RulesTest : public ::testing::Test {
 protected:
  // app_ is declared after window_, files_ and engine_, so they exist before it receives their
  // addresses.
  Win32RulesTest()
      : app_({&window_, &files_, &engine_, [] { return true; }, [] { return 7; }, {}, {}}) {}

  void SetUp() override {
    ASSERT_TRUE(window_.Create());
    // Each window event is routed to the matching DownloaderApp method, as the program does.
    window_.SetHandlers({.chooseFolder = [this] { app_.ChooseFolderClicked(); },
                         .startDownload = [this] { app_.StartDownloadClicked(); },
                         .openFolder = [this] { app_.OpenFolderClicked(); },
                         .timer = [this] { app_.TimerTicked(); },
                         .enter = [this] { app_.EnterPressed(); }});
    window_.Show();
  }

  void Click(Control control) {
    ::SendMessageW(window_.ControlHandle(control), BM_CLICK, 0, 0);
  }

  Win32Window window_;
  testing::FakeFiles files_;
  testing::FakeEngine engine_;
  DownloaderApp app_;
};

TEST_F(Win32RulesTest, ButtonsWithoutALinkSayWhatIsMissing) {
  struct Case {
    std::string link;
    Control button;
    std::string title;
    std::string text;
  };
  // Each case gives the link, the button, and the box title and text expected: an empty link for
  // choosing a folder, a link that is not http for starting, and an empty link for opening the
  // folder.
  for (const Case& c : {Case{"", Control::按钮_选择目录, "请先输入网址", "请先输入网址"},
                        Case{"ftp://host/clip.swf", Control::按钮_开始下载, "网址错误",
                             "网址错误，请输入swf分享链接"},
                        Case{"", Control::按钮_打开目录, "不能打开空路径", "不能打开空路径"}}) {
    window_.SetText(Control::编辑框_分享链接, c.link);
    // Made before the click, since the click blocks in the box until this presses OK.
    BoxAnswerer answerer(::GetCurrentThreadId(), IDOK, window_.handle());
    Click(c.button);
    EXPECT_TRUE(answerer.answered) << c.text;
    EXPECT_EQ(answerer.seen.title, c.title);
    EXPECT_EQ(answerer.seen.text, c.text);
    // After each refusal no download is running, and the start button still reads as at the
    // beginning.
    EXPECT_FALSE(app_.running());
    EXPECT_EQ(window_.Text(Control::按钮_开始下载), kStartText);
  }
}

}  // namespace
}  // namespace zorvane::app
