/*
 * Builds and runs the program's Win32 main window. Create registers the class, makes every child
 * control and sizes the window from measured text. Layout places the controls again on each resize
 * or DPI change. Procedure routes messages to Handle, which turns clicks, timers, activation and
 * closing into the Handlers the owner sets. Other threads reach the window through PostTo, which
 * posts a heap function under the PostTarget's lock; WM_DESTROY clears the target and frees
 * whatever is still queued. The free functions at the end keep the last folder and the download
 * list under one registry key of the current user.
 */
#include "app/win32_window.h"

#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <algorithm>
#include <vector>

#include "app/downloader_app.h"
#include "app/window_face.h"
#include "net/wide_text-win32.h"

namespace zorvane::app {
namespace {

constexpr wchar_t kClassName[] = L"ZorvaneWindow";
// Private messages above WM_APP: the first carries a posted function's pointer in lParam, and the
// second is the tray icon's callback.
constexpr UINT kPostedCall = WM_APP + 1;
constexpr UINT kTrayMessage = WM_APP + 2;
// Two timers: SetTimerPeriod drives the first, which ticks the download; SetListTimerPeriod drives
// the second, which ticks the list.
constexpr UINT_PTR kTimerId = 1;
constexpr UINT_PTR kListTimerId = 2;
constexpr UINT kTrayId = 1;
// Both the last folder and the download list are kept under this key of HKEY_CURRENT_USER.
constexpr wchar_t kSettingsKey[] = L"Software\\Zorvane\\Zorvane";
constexpr wchar_t kLastFolderValue[] = L"lastFolder";

// Layout at 96 dots per inch, as the other toolkit's window has it.
constexpr int kMarginLeft = 8;
constexpr int kMarginTop = 13;
constexpr int kMarginRight = 6;
constexpr int kMarginBottom = 10;
constexpr int kColumnGap = 8;
constexpr int kRowGap = 14;
constexpr int kLeastRowHeight = 23;
// Least sizes at 96 DPI, before Scale. A button grows past its least width to fit its text plus 24
// scaled pixels of padding.
constexpr int kLeastButtonWidth = 75;
constexpr int kLeastLinkWidth = 100;
constexpr int kFinishedRowGap = 4;
// The download list: its least height, the gap around it.
constexpr int kListLeastHeight = 96;
constexpr int kListGap = 4;
// The registry value that KeptList reads and StoreList writes, beside kLastFolderValue.
constexpr wchar_t kListValue[] = L"downloadList";

std::wstring W(const std::string& text) { return WideText(text); }

// Reads a control's text as UTF-8. The buffer has one more unit for the terminating zero, and a
// read that returns 0 or less gives an empty string.
std::string WindowText(HWND window) {
  const int length = ::GetWindowTextLengthW(window);
  if (length <= 0) return {};
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  const int got = ::GetWindowTextW(window, text.data(), length + 1);
  return Utf8Text(text.data(), std::max(got, 0));
}

// GetDpiForWindow is looked up once at run time (the static), so the program still starts where
// user32 lacks it. Without it, or when it returns 0, the screen's vertical DPI is used, and 96 if
// that is not positive.
UINT DpiOf(HWND window) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  static const auto getDpi = reinterpret_cast<GetDpiForWindowFn>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (getDpi && window) {
    if (UINT dpi = getDpi(window)) return dpi;
  }
  HDC screen = ::GetDC(nullptr);
  const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
  ::ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

// The dots per inch the system's metrics are given in.
UINT SystemDpi() {
  // Rescaling the system font in ApplyFont needs the DPI its metrics are given in, which is the
  // screen's DPI rather than the window's.
  HDC screen = ::GetDC(nullptr);
  const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
  ::ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

// Gives false for a missing path or a failed query as well as for a file, so callers fall back to
// the next choice.
bool IsFolder(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring KnownFolder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::wstring result;
  // Empty when the shell cannot give the folder. The path is freed whatever the outcome, since
  // CoTaskMemFree accepts a null pointer.
  if (SUCCEEDED(::SHGetKnownFolderPath(id, 0, nullptr, &path)) && path) result = path;
  ::CoTaskMemFree(path);
  return result;
}

// Maps MessageBoxW's result to the port's answer codes. Anything unlisted, including IDCANCEL or
// the 0 of a box that could not be shown, counts as Cancel.
int AnswerCode(int answer) {
  switch (answer) {
    case IDOK: return kAnswerOk;
    case IDABORT: return kAnswerAbort;
    case IDRETRY: return kAnswerRetry;
    case IDIGNORE: return kAnswerIgnore;
    case IDYES: return kAnswerYes;
    case IDNO: return kAnswerNo;
    default: return kAnswerCancel;
  }
}

// Callback of SHBrowseForFolderW. Once the dialog is initialized, it selects the start folder,
// whose wide string pointer travels in the last argument; a null start leaves the dialog's own
// default.
int CALLBACK BrowseStart(HWND dialog, UINT message, LPARAM, LPARAM start) {
  if (message == BFFM_INITIALIZED && start) {
    ::SendMessageW(dialog, BFFM_SETSELECTIONW, TRUE, start);
  }
  return 0;
}

// The older folder dialog, where the system has no IFileDialog.
std::wstring BrowseForFolder(HWND owner, const std::wstring& prompt, const std::wstring& start) {
  BROWSEINFOW info{};
  info.hwndOwner = owner;
  info.lpszTitle = prompt.c_str();
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE | BIF_EDITBOX;
  info.lpfn = BrowseStart;
  info.lParam = reinterpret_cast<LPARAM>(start.c_str());
  PIDLIST_ABSOLUTE list = ::SHBrowseForFolderW(&info);
  // A cancelled dialog returns no item list, so the result is empty.
  if (!list) return {};
  // 32768 wide units is the longest extended-length path, so any path the shell returns fits. A
  // chosen item with no file system path leaves the result empty.
  std::vector<wchar_t> path(32768, L'\0');
  std::wstring result;
  if (::SHGetPathFromIDListEx(list, path.data(), static_cast<DWORD>(path.size()), 0)) {
    result = path.data();
  }
  ::CoTaskMemFree(list);
  return result;
}

// The folder dialog of Windows Vista and later; nullopt-like `ok` false when
// the system has none.
std::wstring PickFolder(HWND owner, const std::wstring& prompt, const std::wstring& start,
                        bool& available) {
  IFileOpenDialog* dialog = nullptr;
  // `available` tells ChooseFolder whether to fall back to BrowseForFolder. It is false only when
  // the dialog object cannot be created, not when the user cancels.
  available = SUCCEEDED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                           IID_IFileOpenDialog,
                                           reinterpret_cast<void**>(&dialog)));
  if (!available) return {};
  std::wstring result;
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  // Keeps the dialog's own options and adds folder picking. FOS_FORCEFILESYSTEM rules out virtual
  // locations that have no path to return.
  dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
  dialog->SetTitle(prompt.c_str());
  IShellItem* folder = nullptr;
  // An empty start, or one that cannot be parsed into a shell item, leaves the dialog at its
  // default folder.
  if (!start.empty() && SUCCEEDED(::SHCreateItemFromParsingName(start.c_str(), nullptr,
                                                                IID_IShellItem,
                                                                reinterpret_cast<void**>(&folder)))) {
    dialog->SetFolder(folder);
    folder->Release();
  }
  // Show fails when the user cancels, which leaves the result empty.
  if (SUCCEEDED(dialog->Show(owner))) {
    IShellItem* chosen = nullptr;
    if (SUCCEEDED(dialog->GetResult(&chosen))) {
      PWSTR path = nullptr;
      if (SUCCEEDED(chosen->GetDisplayName(SIGDN_FILESYSPATH, &path)) && path) result = path;
      ::CoTaskMemFree(path);
      chosen->Release();
    }
  }
  dialog->Release();
  return result;
}

}  // namespace

// The post target is shared, so a Poster handed out can outlive this object. It names no window
// until Create stores one.
Win32Window::Win32Window() : target_(std::make_shared<PostTarget>()) {}

// The task bar list is released first. DestroyWindow then runs WM_DESTROY and WM_NCDESTROY through
// Handle while every member is still alive, and the font is deleted last, after no control uses
// it.
Win32Window::~Win32Window() {
  if (taskbar_) taskbar_->Release();
  if (window_) ::DestroyWindow(window_);
  if (font_) ::DeleteObject(font_);
}

// Must run before the members that touch controls or layout. It returns false when the class
// cannot be registered or the window cannot be made, and in that case posted calls keep being
// dropped.
bool Win32Window::Create() {
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  INITCOMMONCONTROLSEX common{sizeof(common), ICC_BAR_CLASSES | ICC_PROGRESS_CLASS |
                                                  ICC_STANDARD_CLASSES | ICC_LISTVIEW_CLASSES |
                                                  ICC_UPDOWN_CLASS};
  ::InitCommonControlsEx(&common);
  // Icon resource 1 is loaded at the system's large and small sizes. With LR_SHARED the system
  // owns both, which is why the destructor frees neither.
  icon_ = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                          ::GetSystemMetrics(SM_CXICON),
                                          ::GetSystemMetrics(SM_CYICON), LR_SHARED));
  smallIcon_ = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                               ::GetSystemMetrics(SM_CXSMICON),
                                               ::GetSystemMetrics(SM_CYSMICON), LR_SHARED));
  if (!icon_) icon_ = ::LoadIconW(nullptr, IDI_APPLICATION);
  if (!smallIcon_) smallIcon_ = icon_;

  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = Procedure;
  windowClass.hInstance = instance;
  windowClass.hIcon = icon_;
  windowClass.hIconSm = smallIcon_;
  windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = kClassName;
  // A second window of the program finds the class there already.
  if (!::RegisterClassExW(&windowClass) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return false;
  }
  // Passing this as the creation parameter lets Procedure bind the window to this object at
  // WM_NCCREATE, before CreateWindowExW returns.
  window_ = ::CreateWindowExW(0, kClassName, W(kWindowTitle).c_str(),
                              WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT, CW_USEDEFAULT,
                              kWindowWidth, kWindowHeight, nullptr, nullptr, instance, this);
  if (!window_) return false;
  {
    // From here on, calls posted through PostTo or a Poster reach this window.
    std::lock_guard<std::mutex> hold(target_->lock);
    target_->window = window_;
  }
  // Scale reads dpi_, so the DPI is taken before any size is computed.
  dpi_ = DpiOf(window_);

  // Children are made at zero size and placed by Layout once they all exist and the font is
  // applied.
  auto label = [&](const char* text, int id) {
    return MakeChild(L"STATIC", text, SS_LEFT | SS_CENTERIMAGE | SS_NOPREFIX, id);
  };
  auto edit = [&](const std::string& text, int id, DWORD style) {
    return MakeChild(L"EDIT", text, ES_AUTOHSCROLL | style, id, WS_EX_CLIENTEDGE);
  };
  auto button = [&](const char* text, int id) {
    return MakeChild(L"BUTTON", text, BS_PUSHBUTTON | WS_TABSTOP, id);
  };
  // Created in the order the Tab key goes through them.
  linkLabel_ = label(kLinkLabel, kIdLinkLabel);
  // controls_ is indexed by Control, so ControlHandle, Text, SetText, SetEnabled and SetFocus
  // reach these controls by their enumerator.
  controls_[static_cast<int>(Control::编辑框_分享链接)] = edit("", kIdLink, WS_TABSTOP);
  // Nothing reads the argument box: it holds the first argument, unseen.
  controls_[static_cast<int>(Control::编辑框_下载链接)] = edit("", kIdArgument, 0);
  ::ShowWindow(controls_[static_cast<int>(Control::编辑框_下载链接)], SW_HIDE);
  folderLabel_ = label(kFolderLabel, kIdFolderLabel);
  // Only the program writes the folder.
  controls_[static_cast<int>(Control::编辑框_保存路径)] = edit(kSavePathPlaceholder, kIdFolder, 0);
  ::EnableWindow(controls_[static_cast<int>(Control::编辑框_保存路径)], FALSE);
  controls_[static_cast<int>(Control::按钮_选择目录)] = button(kChooseFolderText, kIdChooseFolder);
  nameLabel_ = label(kNameLabel, kIdNameLabel);
  controls_[static_cast<int>(Control::编辑框_文件名)] = edit("", kIdName, WS_TABSTOP);
  controls_[static_cast<int>(Control::按钮_开始下载)] = button(kStartText, kIdStart);
  controls_[static_cast<int>(Control::按钮_打开目录)] = button(kOpenFolderText, kIdOpenFolder);
  progressLabel_ = label(kProgressLabel, kIdProgressLabel);
  // The range 0 to 100 matches the clamp in SetProgressPosition and the task bar's value out of
  // 100.
  progressBar_ = MakeChild(PROGRESS_CLASSW, "", 0, kIdProgress);
  ::SendMessageW(progressBar_, PBM_SETRANGE32, 0, 100);
  ::SendMessageW(progressBar_, PBM_SETPOS, 0, 0);

  // The finished download's box, hidden until a download has finished.
  savedLabel_ = label(kSavedLabel, kIdSavedLabel);
  savedName_ = edit("", kIdSavedName, ES_READONLY);
  openFile_ = button(kOpenFileText, kIdOpenFile);
  savedFolderLabel_ = label(kSavedFolderLabel, kIdSavedFolderLabel);
  savedFolder_ = edit("", kIdSavedFolder, ES_READONLY);
  openContainingFolder_ = button(kOpenContainingFolderText, kIdOpenContainingFolder);
  closeFinished_ = button(kCloseBoxText, kIdCloseFinished);
  for (HWND part : {savedLabel_, savedName_, openFile_, savedFolderLabel_, savedFolder_,
                    openContainingFolder_, closeFinished_}) {
    ::ShowWindow(part, SW_HIDE);
  }

  // The download list: its header with the number at once and 加入列表, the
  // rows, and the buttons of the selected row.
  listLabel_ = label((std::string(kListLabel) + "：").c_str(), kIdListLabel);
  atOnceLabel_ = label(kAtOnceLabel, kIdAtOnceLabel);
  atOnce_ = edit("1", kIdAtOnce, WS_TABSTOP | ES_NUMBER);
  // With UDS_SETBUDDYINT the arrows write the buddy box's text themselves, within 1 to
  // kAtOnceLimit. The EN_CHANGE that follows reaches atOnceChanged through Handle.
  atOnceSpin_ = MakeChild(UPDOWN_CLASSW, "",
                          UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_ARROWKEYS | UDS_NOTHOUSANDS,
                          kIdAtOnceSpin);
  ::SendMessageW(atOnceSpin_, UDM_SETBUDDY, reinterpret_cast<WPARAM>(atOnce_), 0);
  ::SendMessageW(atOnceSpin_, UDM_SETRANGE32, 1, kAtOnceLimit);
  // Set through SetAtOnce so that this first value is not reported as the user's change.
  SetAtOnce(1);
  addToList_ = button(kAddToListText, kIdAddToList);
  // Single selection, because SelectedRow reads only the first selected item.
  list_ = MakeChild(WC_LISTVIEWW, "", LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | WS_TABSTOP,
                    kIdList, WS_EX_CLIENTEDGE);
  ::SendMessageW(list_, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
  for (size_t column = 0; column < kListColumns.size(); ++column) {
    std::wstring text = W(kListColumns[column]);
    LVCOLUMNW header{};
    header.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
    header.fmt = column == 0 ? LVCFMT_LEFT : LVCFMT_CENTER;
    // A placeholder width; Layout sets each column's real width.
    header.cx = Scale(60);
    header.pszText = text.data();
    ::SendMessageW(list_, LVM_INSERTCOLUMNW, column, reinterpret_cast<LPARAM>(&header));
  }
  pauseRow_ = button(kPauseText, kIdPauseRow);
  continueRow_ = button(kContinueText, kIdContinueRow);
  openRow_ = button(kOpenText, kIdOpenRow);
  removeRow_ = button(kRemoveText, kIdRemoveRow);
  // There are no rows yet, so all four row buttons start disabled.
  UpdateRowButtons();

  statusBar_ = MakeChild(STATUSCLASSNAMEW, "", SBARS_SIZEGRIP, kIdStatus);
  // Sends the font to every child made so far, so it must follow the last MakeChild.
  // LeastClientSize and Layout measure text with this font.
  ApplyFont();

  // The fixed place and size, grown where the controls need more.
  RECT outer{Scale(kWindowLeft), Scale(kWindowTop), Scale(kWindowLeft + kWindowWidth),
             Scale(kWindowTop + kWindowHeight)};
  // The least client size is turned into a window size with the window's own style, and the window
  // takes the larger of that and the fixed size: a fixed width of 600 against a needed width of
  // 650 gives 650.
  const SIZE least = LeastClientSize();
  RECT needed{0, 0, least.cx, least.cy};
  ::AdjustWindowRectEx(&needed, static_cast<DWORD>(::GetWindowLongPtrW(window_, GWL_STYLE)), FALSE,
                       0);
  const int width = std::max<int>(outer.right - outer.left, needed.right - needed.left);
  const int height = std::max<int>(outer.bottom - outer.top, needed.bottom - needed.top);
  ::SetWindowPos(window_, nullptr, outer.left, outer.top, width, height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  Layout();
  // After Layout: the bar takes a part's text once it has that part.
  for (int part = 0; part < kStatusPartCount; ++part) {
    SetStatusPart(part, kStatusCaptions[part]);
  }
  return true;
}

// Focus starts in the share link box, where a link is typed or pasted.
void Win32Window::Show() {
  ::ShowWindow(window_, SW_SHOWNORMAL);
  ::UpdateWindow(window_);
  ::SetForegroundWindow(window_);
  SetFocus(Control::编辑框_分享链接);
}

// The id becomes the child's HMENU. WM_COMMAND carries it back in its low word, and Command
// dispatches on it.
HWND Win32Window::MakeChild(const wchar_t* className, const std::string& text, DWORD style,
                            int id, DWORD extendedStyle) {
  return ::CreateWindowExW(extendedStyle, className, W(text).c_str(),
                           WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, window_,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                           ::GetModuleHandleW(nullptr), nullptr);
}

// MulDiv rounds to the nearest pixel; at 144 DPI, Scale(8) is 8·144/96 = 12, and at 96 DPI every
// value is unchanged.
int Win32Window::Scale(int pixels) const { return ::MulDiv(pixels, static_cast<int>(dpi_), 96); }

void Win32Window::ApplyFont() {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof(metrics);
  LOGFONTW face{};
  // The message font's height is given at the system DPI and is rescaled to the window's: -12 at a
  // system 96 DPI becomes -18 on a 144 DPI screen.
  if (::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0)) {
    face = metrics.lfMessageFont;
    face.lfHeight = ::MulDiv(face.lfHeight, static_cast<int>(dpi_), static_cast<int>(SystemDpi()));
  } else {
    // Fallback when the system metrics cannot be read: a 12-pixel dialog face, scaled to the
    // window.
    face.lfHeight = -Scale(12);
    face.lfCharSet = DEFAULT_CHARSET;
    wcscpy_s(face.lfFaceName, L"MS Shell Dlg 2");
  }
  HFONT font = ::CreateFontIndirectW(&face);
  // When no font can be made, the controls keep the font they had.
  if (!font) return;
  ::EnumChildWindows(
      window_,
      [](HWND child, LPARAM font) -> BOOL {
        ::SendMessageW(child, WM_SETFONT, static_cast<WPARAM>(font), TRUE);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(font));
  // The old font is deleted only after every child has been given the new one, so no control is
  // left pointing at a deleted font.
  if (font_) ::DeleteObject(font_);
  font_ = font;
}

// Gives the width in pixels of the text in the window's font, or in the stock GUI font before
// ApplyFont has run. The old object goes back into the DC before it is released.
int Win32Window::TextWidth(const std::string& text) {
  const std::wstring wide = W(text);
  HDC dc = ::GetDC(window_);
  HGDIOBJ old = ::SelectObject(dc, font_ ? static_cast<HGDIOBJ>(font_)
                                         : ::GetStockObject(DEFAULT_GUI_FONT));
  SIZE size{};
  ::GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size);
  ::SelectObject(dc, old);
  ::ReleaseDC(window_, dc);
  return size.cx;
}

SIZE Win32Window::LeastClientSize() {
  // The same sums as Layout's with the link box at its least width.
  const int labels = std::max({TextWidth(kLinkLabel), TextWidth(kFolderLabel),
                               TextWidth(kNameLabel), TextWidth(kProgressLabel)});
  const int pad = Scale(24);
  const int start = std::max({Scale(kLeastButtonWidth), TextWidth(kStartText) + pad,
                              TextWidth(kStopText) + pad});
  const int right = std::max({Scale(kLeastButtonWidth), TextWidth(kChooseFolderText) + pad,
                              TextWidth(kOpenFolderText) + pad});
  int width = Scale(kMarginLeft) + labels + Scale(kColumnGap) + Scale(kLeastLinkWidth) +
              Scale(kColumnGap) + start + Scale(kColumnGap) + right + Scale(kMarginRight);
  int status = 0;
  for (int part = 0; part < kStatusPartCount; ++part) {
    const char* widest = kStatusWidestFigures[part][0] ? kStatusWidestFigures[part]
                                                        : kStatusCaptions[part];
    // Each status part needs its widest figure, or its caption where it shows no figure, plus 10
    // scaled pixels of room.
    status += TextWidth(widest) + Scale(10);
  }
  width = std::max(width, status);
  // The list's header and its row buttons side by side.
  const int listHeader = TextWidth(std::string(kListLabel) + "：") + TextWidth(kAtOnceLabel) +
                         TextWidth("99") + Scale(30) +
                         std::max(Scale(kLeastButtonWidth), TextWidth(kAddToListText) + pad) +
                         4 * Scale(kColumnGap);
  int rowButtons = 0;
  for (const char* text : {kPauseText, kContinueText, kOpenText, kRemoveText}) {
    rowButtons += std::max(Scale(kLeastButtonWidth), TextWidth(text) + pad) + Scale(kColumnGap);
  }
  width = std::max({width, Scale(kMarginLeft) + listHeader + Scale(kMarginRight),
                    Scale(kMarginLeft) + rowButtons + Scale(kMarginRight)});
  TEXTMETRICW metrics{};
  HDC dc = ::GetDC(window_);
  HGDIOBJ old = ::SelectObject(dc, font_ ? static_cast<HGDIOBJ>(font_)
                                         : ::GetStockObject(DEFAULT_GUI_FONT));
  ::GetTextMetricsW(dc, &metrics);
  ::SelectObject(dc, old);
  ::ReleaseDC(window_, dc);
  // A row is the font's height plus 8 scaled pixels and never less than kLeastRowHeight: a
  // 16-pixel font at 96 DPI gives 24.
  const int row = std::max<int>(metrics.tmHeight + Scale(8), Scale(kLeastRowHeight));
  RECT bar{};
  ::GetWindowRect(statusBar_, &bar);
  // The four top rows with three gaps between them, the margins and the status bar's current
  // height.
  int height = Scale(kMarginTop) + 4 * row + 3 * Scale(kRowGap) + Scale(kMarginBottom) +
               (bar.bottom - bar.top);
  // The finished box adds two rows only while it is shown, so ShowFinished calls this after
  // setting finishedShown_.
  if (finishedShown_) height += 2 * row + Scale(kFinishedRowGap) + Scale(kMarginBottom);
  // The list: its header, its least height and its buttons.
  height += row + Scale(kListGap) + Scale(kListLeastHeight) + Scale(kListGap) + row +
            Scale(kMarginBottom);
  return SIZE{width, height};
}

void Win32Window::Layout() {
  // Returns early until Create has applied the font, so size messages sent during creation place
  // nothing.
  if (!window_ || !font_) return;
  RECT client{};
  ::GetClientRect(window_, &client);
  ::SendMessageW(statusBar_, WM_SIZE, 0, 0);
  RECT bar{};
  ::GetWindowRect(statusBar_, &bar);

  TEXTMETRICW metrics{};
  HDC dc = ::GetDC(window_);
  HGDIOBJ old = ::SelectObject(dc, font_);
  ::GetTextMetricsW(dc, &metrics);
  ::SelectObject(dc, old);
  ::ReleaseDC(window_, dc);
  const int row = std::max<int>(metrics.tmHeight + Scale(8), Scale(kLeastRowHeight));
  const int gap = Scale(kColumnGap);
  const int pad = Scale(24);
  const int labels = std::max({TextWidth(kLinkLabel), TextWidth(kFolderLabel),
                               TextWidth(kNameLabel), TextWidth(kProgressLabel)});
  const int startWidth = std::max({Scale(kLeastButtonWidth), TextWidth(kStartText) + pad,
                                   TextWidth(kStopText) + pad});
  const int rightWidth = std::max({Scale(kLeastButtonWidth), TextWidth(kChooseFolderText) + pad,
                                   TextWidth(kOpenFolderText) + pad});
  const int x0 = Scale(kMarginLeft);
  const int x1 = x0 + labels + gap;
  // Columns: x0 for labels, x1 for fields, x2 for the start button, x3 for the right buttons. x3
  // keeps to the right margin but never squeezes the link box below its least width: with client
  // 600, rightWidth 90 and margin 6, x3 is 504 unless the left parts need more.
  const int x3 = std::max<int>(client.right - Scale(kMarginRight) - rightWidth,
                               x1 + Scale(kLeastLinkWidth) + gap + startWidth + gap);
  const int x2 = x3 - gap - startWidth;
  const int end = x3 + rightWidth;
  auto place = [](HWND control, int x, int y, int w, int h) {
    ::MoveWindow(control, x, y, std::max(w, 0), std::max(h, 0), TRUE);
  };
  int y = Scale(kMarginTop);
  place(linkLabel_, x0, y, labels, row);
  place(controls_[static_cast<int>(Control::编辑框_分享链接)], x1, y, end - x1, row);
  y += row + Scale(kRowGap);
  place(folderLabel_, x0, y, labels, row);
  place(controls_[static_cast<int>(Control::编辑框_保存路径)], x1, y, x3 - gap - x1, row);
  place(controls_[static_cast<int>(Control::按钮_选择目录)], x3, y, rightWidth, row);
  y += row + Scale(kRowGap);
  place(nameLabel_, x0, y, labels, row);
  place(controls_[static_cast<int>(Control::编辑框_文件名)], x1, y, x2 - gap - x1, row);
  place(controls_[static_cast<int>(Control::按钮_开始下载)], x2, y, startWidth, row);
  place(controls_[static_cast<int>(Control::按钮_打开目录)], x3, y, rightWidth, row);
  y += row + Scale(kRowGap);
  place(progressLabel_, x0, y, labels, row);
  // The progress bar is thinner than a row, at least 12 scaled pixels, and centred in it.
  const int barHeight = std::max<int>(row - Scale(6), Scale(12));
  place(progressBar_, x1, y + (row - barHeight) / 2, end - x1, barHeight);
  y += row + Scale(kMarginBottom);

  if (finishedShown_) {
    const int savedLabels = std::max(TextWidth(kSavedLabel), TextWidth(kSavedFolderLabel));
    const int buttons = std::max({Scale(kLeastButtonWidth), TextWidth(kOpenFileText) + pad,
                                  TextWidth(kOpenContainingFolderText) + pad});
    // The close button is square, one row wide.
    const int closeWidth = row;
    const int fieldX = x0 + savedLabels + gap;
    const int closeX = end - closeWidth;
    const int buttonX = closeX - gap - buttons;
    place(savedLabel_, x0, y, savedLabels, row);
    place(savedName_, fieldX, y, buttonX - gap - fieldX, row);
    place(openFile_, buttonX, y, buttons, row);
    place(closeFinished_, closeX, y, closeWidth, row);
    y += row + Scale(kFinishedRowGap);
    place(savedFolderLabel_, x0, y, savedLabels, row);
    place(savedFolder_, fieldX, y, buttonX - gap - fieldX, row);
    place(openContainingFolder_, buttonX, y, buttons, row);
    y += row + Scale(kMarginBottom);
  }

  // The list's header: its label on the left; the number at once and
  // 加入列表 against the right edge.
  {
    // The header is placed from the right edge leftwards: add button, count box, its label; the
    // list label takes what is left.
    const int addWidth = std::max(Scale(kLeastButtonWidth), TextWidth(kAddToListText) + pad);
    const int spinWidth = TextWidth("99") + Scale(30);
    const int atOnceWidth = TextWidth(kAtOnceLabel);
    int x = end - addWidth;
    place(addToList_, x, y, addWidth, row);
    x -= gap + spinWidth;
    place(atOnce_, x, y, spinWidth, row);
    // The arrows take their place at the box's right again.
    ::SendMessageW(atOnceSpin_, UDM_SETBUDDY, reinterpret_cast<WPARAM>(atOnce_), 0);
    x -= gap + atOnceWidth;
    place(atOnceLabel_, x, y, atOnceWidth, row);
    place(listLabel_, x0, y, std::max(0, x - gap - x0), row);
    y += row + Scale(kListGap);
    // The rows down to the buttons, which sit above the status bar.
    const int barTop = client.bottom - (bar.bottom - bar.top);
    // The buttons sit a margin above the status bar, but never so high that the list falls below
    // its least height.
    const int buttonsY = std::max<int>(barTop - Scale(kMarginBottom) - row,
                                       y + Scale(kListLeastHeight) + Scale(kListGap));
    const int listHeight = buttonsY - Scale(kListGap) - y;
    place(list_, x0, y, end - x0, listHeight);
    // Sample texts give each fixed column the width its widest value needs. Column 0's entry is
    // unused, because the name column takes what remains.
    const int widths[] = {0, TextWidth("999.99Mb") + Scale(16), TextWidth("100%") + Scale(24),
                          TextWidth("999.99kb/秒") + Scale(16), TextWidth("已暂停") + Scale(20)};
    // The name column gets the list's width less the four fixed columns and a vertical scroll bar,
    // and never less than 80 scaled pixels.
    int name = end - x0 - ::GetSystemMetrics(SM_CXVSCROLL) - Scale(6);
    for (int column = 1; column < 5; ++column) {
      name -= widths[column];
      ::SendMessageW(list_, LVM_SETCOLUMNWIDTH, column, widths[column]);
    }
    ::SendMessageW(list_, LVM_SETCOLUMNWIDTH, 0, std::max(name, Scale(80)));
    int bx = x0;
    for (auto [button, text] : {std::pair{pauseRow_, kPauseText}, {continueRow_, kContinueText},
                                {openRow_, kOpenText}, {removeRow_, kRemoveText}}) {
      const int width = std::max(Scale(kLeastButtonWidth), TextWidth(text) + pad);
      place(button, bx, buttonsY, width, row);
      bx += width + gap;
    }
  }

  // The status bar's parts: captions take their own width, figures share
  // what is left in proportion to the widest figure each shows.
  std::array<int, kStatusPartCount> least{};
  int fixed = 0;
  int figures = 0;
  for (int part = 0; part < kStatusPartCount; ++part) {
    const bool figure = kStatusWidestFigures[part][0] != '\0';
    least[part] = TextWidth(figure ? kStatusWidestFigures[part] : kStatusCaptions[part]) +
                  Scale(10);
    (figure ? figures : fixed) += least[part];
  }
  // Figures share the width left over in proportion to their least widths. Example: a caption of
  // 50 and figures of 80 and 40 in a client of 300 leave a spare of 130. The figures get 80+87 and
  // 40+43, since MulDiv(130,80,120) rounds 86.67 to 87, so the edges fall at 50, 217 and 300.
  const int spare = std::max<int>(0, client.right - fixed - figures);
  std::array<int, kStatusPartCount> edges{};
  int x = 0;
  for (int part = 0; part < kStatusPartCount; ++part) {
    const bool figure = kStatusWidestFigures[part][0] != '\0';
    x += least[part] + (figure && figures > 0 ? ::MulDiv(spare, least[part], figures) : 0);
    edges[part] = x;
  }
  // An edge of -1 lets the last part run to the bar's right edge, whatever the rounding left.
  edges[kStatusPartCount - 1] = -1;
  ::SendMessageW(statusBar_, SB_SETPARTS, kStatusPartCount,
                 reinterpret_cast<LPARAM>(edges.data()));
  ::InvalidateRect(window_, nullptr, TRUE);
}

// Callable from any thread. Ownership of the heap function passes to the message, and Handle frees
// it after running it. With no window, or when PostMessageW fails, it is freed here. Holding the
// lock across the check and the post keeps WM_DESTROY from clearing the target in between, so any
// call posted in time is still queued for WM_DESTROY to free.
void Win32Window::PostTo(PostTarget& target, std::function<void()> call) {
  auto* posted = new std::function<void()>(std::move(call));
  std::lock_guard<std::mutex> hold(target.lock);
  if (!target.window ||
      !::PostMessageW(target.window, kPostedCall, 0, reinterpret_cast<LPARAM>(posted))) {
    delete posted;
  }
}

void Win32Window::Post(std::function<void()> call) { PostTo(*target_, std::move(call)); }

std::function<void(std::function<void()>)> Win32Window::Poster() const {
  // The returned function captures the shared target, not this, so a worker may keep it after the
  // window object is gone; its calls are then dropped.
  return [target = target_](std::function<void()> call) { PostTo(*target, std::move(call)); };
}

// Called before IsDialogMessageW, so Enter in the link or name box reaches the enter handler
// rather than the dialog's default-button handling. True means the message is consumed.
bool Win32Window::PreTranslate(MSG& message) {
  if (message.message != WM_KEYDOWN || message.wParam != VK_RETURN || !window_) return false;
  // Only keystrokes aimed at this window or its children are handled.
  if (message.hwnd != window_ && !::IsChild(window_, message.hwnd)) return false;
  HWND focus = ::GetFocus();
  if (focus == controls_[static_cast<int>(Control::编辑框_分享链接)] ||
      focus == controls_[static_cast<int>(Control::编辑框_文件名)]) {
    if (handlers_.enter) handlers_.enter();
    return true;
  }
  // Enter on a focused button presses it, as Space does.
  for (HWND button : {controls_[static_cast<int>(Control::按钮_选择目录)],
                      controls_[static_cast<int>(Control::按钮_开始下载)],
                      controls_[static_cast<int>(Control::按钮_打开目录)], openFile_,
                      openContainingFolder_, closeFinished_}) {
    if (focus == button) {
      // A disabled button still swallows Enter, so nothing else acts on it.
      if (::IsWindowEnabled(button)) ::SendMessageW(button, BM_CLICK, 0, 0);
      return true;
    }
  }
  return false;
}

LRESULT CALLBACK Win32Window::Procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  Win32Window* self = nullptr;
  // WM_NCCREATE is the first message that carries the creation parameter. Messages that come
  // before it, such as WM_GETMINMAXINFO, find no pointer and go to DefWindowProcW.
  if (message == WM_NCCREATE) {
    self = static_cast<Win32Window*>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    // Set here so calls made during creation already have the handle.
    self->window_ = window;
  } else {
    self = reinterpret_cast<Win32Window*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  }
  if (!self) return ::DefWindowProcW(window, message, w, l);
  return self->Handle(message, w, l);
}

LRESULT Win32Window::Handle(UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case kPostedCall: {
      // The unique_ptr frees the function even if the call throws.
      std::unique_ptr<std::function<void()>> call(reinterpret_cast<std::function<void()>*>(l));
      if (*call) (*call)();
      return 0;
    }
    case WM_COMMAND:
      // Only clicks that come from a control, with a nonzero lParam, count as commands.
      if (HIWORD(w) == BN_CLICKED && l != 0) {
        Command(LOWORD(w), HIWORD(w));
      } else if (LOWORD(w) == kIdAtOnce && HIWORD(w) == EN_CHANGE && !settingAtOnce_ &&
                 handlers_.atOnceChanged && !WindowText(atOnce_).empty()) {
        handlers_.atOnceChanged(AtOnce());
      }
      return 0;
    case WM_NOTIFY:
      if (l != 0) Notified(*reinterpret_cast<const NMHDR*>(l));
      return 0;
    case WM_TIMER:
      if (w == kTimerId && handlers_.timer) handlers_.timer();
      if (w == kListTimerId && handlers_.listTimer) handlers_.listTimer();
      return 0;
    case WM_SIZE:
      Layout();
      return 0;
    case WM_GETMINMAXINFO:
      // Before the font exists there is nothing to measure, so the default limits stand.
      if (font_) {
        const SIZE least = LeastClientSize();
        RECT needed{0, 0, least.cx, least.cy};
        ::AdjustWindowRectEx(&needed,
                             static_cast<DWORD>(::GetWindowLongPtrW(window_, GWL_STYLE)), FALSE, 0);
        auto* limits = reinterpret_cast<MINMAXINFO*>(l);
        limits->ptMinTrackSize.x = needed.right - needed.left;
        limits->ptMinTrackSize.y = needed.bottom - needed.top;
      }
      return 0;
    case 0x02E0: {  // WM_DPICHANGED: the window moved to a screen of other dots per inch
      // The new DPI arrives in the high word. The font is rebuilt first, then the window takes the
      // suggested rectangle, then Layout measures again with the new font.
      dpi_ = HIWORD(w);
      ApplyFont();
      const RECT* suggested = reinterpret_cast<const RECT*>(l);
      ::SetWindowPos(window_, nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
      Layout();
      return 0;
    }
    case WM_ACTIVATE:
      // On deactivation, the focused child is remembered and given back on the next activation, as
      // long as it still exists and is enabled.
      if (LOWORD(w) == WA_INACTIVE) {
        HWND focus = ::GetFocus();
        if (focus && ::IsChild(window_, focus)) lastFocus_ = focus;
      } else {
        if (lastFocus_ && ::IsWindow(lastFocus_) && ::IsWindowEnabled(lastFocus_)) {
          ::SetFocus(lastFocus_);
        }
        // Coming back to the window removes the tray icon that Notify put up.
        RemoveTrayIcon();
        // After the activation is done, as the user sees it.
        Post([this] {
          if (handlers_.activated) handlers_.activated();
        });
      }
      return 0;
    case kTrayMessage:
      // Clicking the balloon or the icon brings the window back.
      if (LOWORD(l) == NIN_BALLOONUSERCLICK || LOWORD(l) == WM_LBUTTONUP) {
        ::ShowWindow(window_, SW_SHOWNORMAL);
        ::SetForegroundWindow(window_);
      }
      return 0;
    case WM_CLOSE:
      // A closeGuard that returns false keeps the window open. The closing handler runs before the
      // window is destroyed.
      if (handlers_.closeGuard && !handlers_.closeGuard()) return 0;
      if (handlers_.closing) handlers_.closing();
      ::DestroyWindow(window_);
      return 0;
    // Timers and the tray icon go first. Clearing the target under its lock stops new posts, and
    // the loop below then frees every call still queued, before the destroyed handler runs.
    case WM_DESTROY: {
      ::KillTimer(window_, kTimerId);
      ::KillTimer(window_, kListTimerId);
      RemoveTrayIcon();
      {
        std::lock_guard<std::mutex> hold(target_->lock);
        target_->window = nullptr;
      }
      // Calls posted but not run are dropped with their functions.
      MSG pending;
      while (::PeekMessageW(&pending, window_, kPostedCall, kPostedCall, PM_REMOVE)) {
        delete reinterpret_cast<std::function<void()>*>(pending.lParam);
      }
      if (handlers_.destroyed) handlers_.destroyed();
      return 0;
    }
    case WM_NCDESTROY: {
      // The last message the window receives. Clearing the user data means any later message finds
      // no object, and window_ becomes null so the setters do nothing.
      HWND gone = window_;
      ::SetWindowLongPtrW(gone, GWLP_USERDATA, 0);
      window_ = nullptr;
      return ::DefWindowProcW(gone, message, w, l);
    }
    default:
      return ::DefWindowProcW(window_, message, w, l);
  }
}

void Win32Window::Command(int id, int) {
  // A pointer to the handler member lets an unset handler be skipped with one test.
  std::function<void()>* handler = nullptr;
  switch (id) {
    case kIdChooseFolder: handler = &handlers_.chooseFolder; break;
    case kIdStart: handler = &handlers_.startDownload; break;
    case kIdOpenFolder: handler = &handlers_.openFolder; break;
    case kIdOpenFile: handler = &handlers_.openFinishedFile; break;
    case kIdOpenContainingFolder: handler = &handlers_.openFinishedFolder; break;
    case kIdCloseFinished: handler = &handlers_.closeFinished; break;
    case kIdAddToList: handler = &handlers_.addToList; break;
    case kIdPauseRow: handler = &handlers_.pauseRow; break;
    case kIdContinueRow: handler = &handlers_.continueRow; break;
    case kIdOpenRow: handler = &handlers_.openRow; break;
    case kIdRemoveRow: handler = &handlers_.removeRow; break;
    default: return;
  }
  if (*handler) (*handler)();
}

void Win32Window::Notified(const NMHDR& header) {
  // Only the list's notifications are handled: a selection change updates the row buttons, and a
  // double click opens the row.
  if (header.hwndFrom != list_ || !list_) return;
  if (header.code == LVN_ITEMCHANGED) {
    UpdateRowButtons();
  } else if (header.code == NM_DBLCLK) {
    // A finished row opens with a double click.
    if (::IsWindowEnabled(openRow_) && handlers_.openRow) handlers_.openRow();
  }
}

// Selection follows the row id, not the position, so the row selected before is selected again
// wherever it now is. Surplus items are deleted from the end.
void Win32Window::ShowRows(const std::vector<RowView>& rows) {
  if (!list_) return;
  const int selected = SelectedRow();
  rows_ = rows;
  // Items are kept where the rows are, so that a tick does not reset the
  // list's scrolling.
  int count = static_cast<int>(::SendMessageW(list_, LVM_GETITEMCOUNT, 0, 0));
  while (count > static_cast<int>(rows.size())) {
    ::SendMessageW(list_, LVM_DELETEITEM, static_cast<WPARAM>(--count), 0);
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    const RowView& row = rows[i];
    const int index = static_cast<int>(i);
    // Rows past the current item count are inserted empty, and their text is set below like every
    // other row's.
    if (index >= count) {
      LVITEMW item{};
      item.mask = LVIF_TEXT;
      item.iItem = index;
      std::wstring empty;
      item.pszText = empty.data();
      ::SendMessageW(list_, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
      ++count;
    }
    const std::string* texts[] = {&row.texts.name, &row.texts.size, &row.texts.progress,
                                  &row.texts.speed, &row.texts.state};
    for (int column = 0; column < 5; ++column) {
      std::wstring text = W(*texts[column]);
      LVITEMW item{};
      item.iSubItem = column;
      item.pszText = text.data();
      ::SendMessageW(list_, LVM_SETITEMTEXTW, static_cast<WPARAM>(index),
                     reinterpret_cast<LPARAM>(&item));
    }
    LVITEMW state{};
    state.stateMask = LVIS_SELECTED;
    // The selection is written for every row, which also clears any item that is no longer the
    // selected id.
    state.state = row.id == selected && selected != 0 ? LVIS_SELECTED : 0;
    ::SendMessageW(list_, LVM_SETITEMSTATE, static_cast<WPARAM>(index),
                   reinterpret_cast<LPARAM>(&state));
  }
  UpdateRowButtons();
}

// Gives 0 when nothing is selected, or when the selected index lies beyond rows_.
int Win32Window::SelectedRow() const {
  if (!list_) return 0;
  const auto index =
      static_cast<int>(::SendMessageW(list_, LVM_GETNEXTITEM, static_cast<WPARAM>(-1),
                                      LVNI_SELECTED));
  if (index < 0 || index >= static_cast<int>(rows_.size())) return 0;
  return rows_[static_cast<size_t>(index)].id;
}

void Win32Window::UpdateRowButtons() {
  const int id = SelectedRow();
  const RowView* row = nullptr;
  for (const RowView& candidate : rows_) {
    // Remove is enabled for any selected row; the other three buttons follow the row's own flags.
    if (candidate.id == id && id != 0) row = &candidate;
  }
  ::EnableWindow(pauseRow_, row && row->canPause ? TRUE : FALSE);
  ::EnableWindow(continueRow_, row && row->canContinue ? TRUE : FALSE);
  ::EnableWindow(openRow_, row && row->canOpen ? TRUE : FALSE);
  ::EnableWindow(removeRow_, row ? TRUE : FALSE);
}

// The value is clamped to 1 through kAtOnceLimit, so SetAtOnce(0) shows 1. settingAtOnce_ covers
// the EN_CHANGE that the spin control sends while it writes the box.
void Win32Window::SetAtOnce(int atOnce) {
  if (!atOnceSpin_) return;
  settingAtOnce_ = true;
  ::SendMessageW(atOnceSpin_, UDM_SETPOS32, 0, std::clamp(atOnce, 1, kAtOnceLimit));
  settingAtOnce_ = false;
}

// Reads the leading digits only and caps at 1000 as it goes, so a long run of digits cannot
// overflow. "12a" gives 12, while an empty box or one starting with a non-digit gives 0, which
// clamps to 1.
int Win32Window::AtOnce() const {
  if (!atOnce_) return 1;
  // The box as typed (the arrows write it too); beyond the bounds it is
  // taken at the nearest one.
  int value = 0;
  for (char c : WindowText(atOnce_)) {
    if (c < '0' || c > '9') break;
    value = std::min(value * 10 + (c - '0'), 1000);
  }
  return std::clamp(value, 1, kAtOnceLimit);
}

void Win32Window::SetListTimerPeriod(int milliseconds) {
  if (!window_) return;
  // A period of 0 or less stops the list timer. SetTimer with the same id replaces an earlier
  // period.
  if (milliseconds <= 0) {
    ::KillTimer(window_, kListTimerId);
  } else {
    ::SetTimer(window_, kListTimerId, static_cast<UINT>(milliseconds), nullptr);
  }
}

// An enumerator outside the array gives null, which makes Text, SetText, SetEnabled, SetFocus and
// SelectAll do nothing.
HWND Win32Window::ControlHandle(Control control) const {
  const auto index = static_cast<size_t>(control);
  return index < controls_.size() ? controls_[index] : nullptr;
}

std::string Win32Window::Text(Control control) {
  HWND child = ControlHandle(control);
  return child ? WindowText(child) : std::string();
}

void Win32Window::SetText(Control control, const std::string& text) {
  HWND child = ControlHandle(control);
  if (!child) return;
  ::SetWindowTextW(child, W(text).c_str());
  // The long folder shows its start.
  if (control == Control::编辑框_保存路径) ::SendMessageW(child, EM_SETSEL, 0, 0);
}

void Win32Window::SetEnabled(Control control, bool enabled) {
  if (HWND child = ControlHandle(control)) ::EnableWindow(child, enabled ? TRUE : FALSE);
}

void Win32Window::SetFocus(Control control) {
  if (HWND child = ControlHandle(control)) ::SetFocus(child);
}

void Win32Window::SetStatusPart(int part, const std::string& text) {
  // Out-of-range parts are ignored. The wide text lives until SendMessageW returns, which is all
  // the bar needs.
  if (part < 0 || part >= kStatusPartCount || !statusBar_) return;
  ::SendMessageW(statusBar_, SB_SETTEXTW, static_cast<WPARAM>(part),
                 reinterpret_cast<LPARAM>(W(text).c_str()));
}

int Win32Window::ProgressPosition() {
  return static_cast<int>(::SendMessageW(progressBar_, PBM_GETPOS, 0, 0));
}

void Win32Window::SetProgressPosition(int position) {
  // The task bar shows progress only while the download timer runs, so a position set while idle
  // stays in the bar alone.
  position = std::clamp(position, 0, 100);
  ::SendMessageW(progressBar_, PBM_SETPOS, static_cast<WPARAM>(position), 0);
  if (ticking_) ShowTaskbarProgress(position);
}

void Win32Window::SetTimerPeriod(int milliseconds) {
  if (!window_) return;
  // ticking_ ties the task bar's progress to this timer: starting it shows the bar's current
  // position, and stopping it clears the task bar.
  ticking_ = milliseconds > 0;
  if (milliseconds <= 0) {
    ::KillTimer(window_, kTimerId);
    ShowTaskbarProgress(-1);
  } else {
    ::SetTimer(window_, kTimerId, static_cast<UINT>(milliseconds), nullptr);
    ShowTaskbarProgress(ProgressPosition());
  }
}

void Win32Window::ShowTaskbarProgress(int position) {
  // A negative position clears the task bar's progress; any other value shows it out of 100.
  if (!taskbar_ && !taskbarTried_ && window_) {
    // Asked for once; where the shell has no task bar list (older systems,
    // wine), there is just no progress on the task bar.
    taskbarTried_ = true;
    ITaskbarList3* list = nullptr;
    if (SUCCEEDED(::CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_ITaskbarList3, reinterpret_cast<void**>(&list))) &&
        list) {
      if (SUCCEEDED(list->HrInit())) {
        taskbar_ = list;
      } else {
        list->Release();
      }
    }
  }
  if (!taskbar_) return;
  // A failing call leaves the task bar button as it was; nothing depends on it.
  if (position < 0) {
    taskbar_->SetProgressState(window_, TBPF_NOPROGRESS);
  } else {
    taskbar_->SetProgressState(window_, TBPF_NORMAL);
    taskbar_->SetProgressValue(window_, static_cast<ULONGLONG>(position), 100);
  }
}

void Win32Window::SetNotice(const std::string& notice) {
  // The notice follows the title after a dash, and an empty notice restores the plain title.
  const std::string title =
      notice.empty() ? std::string(kWindowTitle) : std::string(kWindowTitle) + " - " + notice;
  ::SetWindowTextW(window_, W(title).c_str());
}

void Win32Window::HideWindow() { ::ShowWindow(window_, SW_HIDE); }

int Win32Window::ShowMessage(const std::string& text, const std::string& title, Buttons buttons,
                             Icon icon) {
  // Any Buttons value other than kOk gets Yes and No, and kYesNoDefaultNo also makes No the
  // default. An unlisted Icon adds no icon.
  UINT style = buttons == Buttons::kOk ? MB_OK : MB_YESNO;
  if (buttons == Buttons::kYesNoDefaultNo) style |= MB_DEFBUTTON2;
  style |= icon == Icon::kInformation ? MB_ICONINFORMATION
           : icon == Icon::kQuestion  ? MB_ICONQUESTION
           : icon == Icon::kWarning   ? MB_ICONWARNING
                                      : 0;
  // Owned by the window while it is shown, which it disables; else modal for
  // every window of the program.
  HWND owner = window_ && ::IsWindowVisible(window_) ? window_ : nullptr;
  if (!owner) style |= MB_TASKMODAL;
  style |= MB_SETFOREGROUND;
  return AnswerCode(::MessageBoxW(owner, W(text).c_str(), W(title).c_str(), style));
}

std::string Win32Window::ChooseFolder(const std::string& prompt) {
  // A chosen folder is remembered for the next dialog. A cancelled dialog returns empty and leaves
  // the remembered folder as it was.
  const std::wstring start = W(FolderDialogStart());
  bool available = false;
  std::wstring folder = PickFolder(window_, W(prompt), start, available);
  if (!available) folder = BrowseForFolder(window_, W(prompt), start);
  if (folder.empty()) return {};
  const std::string chosen = Utf8Text(folder);
  RememberFolder(chosen);
  return chosen;
}

void Win32Window::ShowFinished(const std::string& fileName, const std::string& folder,
                               bool openable) {
  ::SetWindowTextW(savedName_, W(fileName).c_str());
  ::SetWindowTextW(savedFolder_, W(folder).c_str());
  ::EnableWindow(openFile_, openable ? TRUE : FALSE);
  // SW_SHOWNA shows the box's parts without taking focus or activating them.
  for (HWND part : {savedLabel_, savedName_, openFile_, savedFolderLabel_, savedFolder_,
                    openContainingFolder_, closeFinished_}) {
    ::ShowWindow(part, SW_SHOWNA);
  }
  finishedShown_ = true;
  // The window grows to hold the box.
  RECT client{};
  ::GetClientRect(window_, &client);
  const SIZE least = LeastClientSize();
  // The window grows only by the shortfall and keeps its position: a client height of 400 against
  // a needed 470 adds 70.
  if (client.bottom < least.cy) {
    RECT outer{};
    ::GetWindowRect(window_, &outer);
    ::SetWindowPos(window_, nullptr, 0, 0, outer.right - outer.left,
                   outer.bottom - outer.top + least.cy - client.bottom,
                   SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
  }
  Layout();
  // Drawn now, children included: the completion question comes right after
  // this, and the list and its buttons moved down.
  ::RedrawWindow(window_, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

void Win32Window::HideFinished() {
  // The window does not shrink when the box goes; Layout gives the space back to the list.
  for (HWND part : {savedLabel_, savedName_, openFile_, savedFolderLabel_, savedFolder_,
                    openContainingFolder_, closeFinished_}) {
    ::ShowWindow(part, SW_HIDE);
  }
  finishedShown_ = false;
  Layout();
  ::RedrawWindow(window_, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

bool Win32Window::InFront() {
  // A minimised window does not count as in front, even when it is the foreground window.
  return window_ && ::GetForegroundWindow() == window_ && !::IsIconic(window_);
}

void Win32Window::Notify(const std::string& title, const std::string& text) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = window_;
  data.uID = kTrayId;
  data.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE | NIF_INFO;
  data.uCallbackMessage = kTrayMessage;
  data.hIcon = smallIcon_;
  wcsncpy_s(data.szTip, W(kWindowTitle).c_str(), _TRUNCATE);
  wcsncpy_s(data.szInfoTitle, W(title).c_str(), _TRUNCATE);
  wcsncpy_s(data.szInfo, W(text).c_str(), _TRUNCATE);
  data.dwInfoFlags = NIIF_INFO;
  // The first call adds the icon and later calls modify it under the same id. trayShown_ becomes
  // true only when the shell accepts, so RemoveTrayIcon deletes only an icon that exists.
  if (::Shell_NotifyIconW(trayShown_ ? NIM_MODIFY : NIM_ADD, &data)) trayShown_ = true;
}

void Win32Window::RemoveTrayIcon() {
  // Does nothing when no icon is up, which makes it harmless on every activation and on destroy.
  if (!trayShown_) return;
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = window_;
  data.uID = kTrayId;
  ::Shell_NotifyIconW(NIM_DELETE, &data);
  trayShown_ = false;
}

std::string Win32Window::ClipboardText() {
  std::string text;
  // Returns empty when no text is on the clipboard or another program holds it open.
  if (!::IsClipboardFormatAvailable(CF_UNICODETEXT) || !::OpenClipboard(window_)) return text;
  if (HANDLE data = ::GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* wide = static_cast<const wchar_t*>(::GlobalLock(data))) {
      // The text ends at its zero, within the block the clipboard holds.
      const size_t limit = ::GlobalSize(data) / sizeof(wchar_t);
      const size_t length = wcsnlen(wide, limit);
      text = Utf8Text(wide, static_cast<int>(std::min<size_t>(length, INT_MAX)));
      ::GlobalUnlock(data);
    }
  }
  ::CloseClipboard();
  return text;
}

void Win32Window::SelectAll(Control control) {
  if (HWND child = ControlHandle(control)) ::SendMessageW(child, EM_SETSEL, 0, -1);
}

// Tries the remembered folder first if it still exists, then the Downloads folder, then the
// profile folder, which is not checked.
std::string FolderDialogStart() {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
    std::vector<wchar_t> value(32768, L'\0');
    DWORD bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    DWORD type = 0;
    const LSTATUS read = ::RegQueryValueExW(key, kLastFolderValue, nullptr, &type,
                                            reinterpret_cast<BYTE*>(value.data()), &bytes);
    ::RegCloseKey(key);
    if (read == ERROR_SUCCESS && type == REG_SZ) {
      // A value need not end with its zero.
      const size_t units = std::min<size_t>(bytes / sizeof(wchar_t), value.size() - 1);
      const std::wstring last(value.data(), wcsnlen(value.data(), units));
      if (!last.empty() && IsFolder(last)) return Utf8Text(last);
    }
  }
  const std::wstring downloads = KnownFolder(FOLDERID_Downloads);
  if (!downloads.empty() && IsFolder(downloads)) return Utf8Text(downloads);
  return Utf8Text(KnownFolder(FOLDERID_Profile));
}

std::string KeptList() {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    return {};
  }
  std::string text;
  DWORD bytes = 0;
  DWORD type = 0;
  // Its size first: a value larger than a list may be is no list.
  if (::RegQueryValueExW(key, kListValue, nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS &&
      type == REG_SZ && bytes <= (kListTextLimit + 1) * sizeof(wchar_t)) {
    // The buffer has one unit more than the value, left zero, so the text always ends within it.
    std::vector<wchar_t> value(bytes / sizeof(wchar_t) + 1, L'\0');
    DWORD got = static_cast<DWORD>((value.size() - 1) * sizeof(wchar_t));
    if (::RegQueryValueExW(key, kListValue, nullptr, &type, reinterpret_cast<BYTE*>(value.data()),
                           &got) == ERROR_SUCCESS &&
        type == REG_SZ) {
      const size_t units = std::min<size_t>(got / sizeof(wchar_t), value.size() - 1);
      text = Utf8Text(value.data(), static_cast<int>(wcsnlen(value.data(), units)));
    }
  }
  ::RegCloseKey(key);
  return text;
}

// Failures are ignored and the stored list stays as it was. The byte count includes the
// terminating zero.
void StoreList(const std::string& text) {
  HKEY key = nullptr;
  if (::RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                        &key, nullptr) != ERROR_SUCCESS) {
    return;
  }
  const std::wstring value = W(text);
  ::RegSetValueExW(key, kListValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  ::RegCloseKey(key);
}

// Creates the key if it is missing. A failure leaves the last folder as it was, and
// FolderDialogStart falls back to Downloads.
void RememberFolder(const std::string& folder) {
  HKEY key = nullptr;
  if (::RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                        &key, nullptr) != ERROR_SUCCESS) {
    return;
  }
  const std::wstring value = W(folder);
  ::RegSetValueExW(key, kLastFolderValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  ::RegCloseKey(key);
}

}  // namespace zorvane::app
