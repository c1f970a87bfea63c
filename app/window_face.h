// The main window's texts and its place on the screen, the same on every
// toolkit.
#pragma once

#include <array>

#include "app/window_port.h"

namespace zorvane::app {

inline constexpr const char* kWindowTitle = "Zorvane";
// The outer rectangle (frame included) the window opens with, in pixels at
// 96 dots per inch; it grows where the controls need more.
inline constexpr int kWindowLeft = 50;
inline constexpr int kWindowTop = 50;
inline constexpr int kWindowWidth = 466;
inline constexpr int kWindowHeight = 209;
inline constexpr const char* kLinkLabel = "swf分享链接：";
inline constexpr const char* kFolderLabel = "保存路径：";
inline constexpr const char* kChooseFolderText = "选择目录";
inline constexpr const char* kNameLabel = "文件名称：";
inline constexpr const char* kOpenFolderText = "打开目录";
inline constexpr const char* kProgressLabel = "下载进度：";
// The finished download's box.
inline constexpr const char* kSavedLabel = "已保存：";
inline constexpr const char* kSavedFolderLabel = "文件夹：";
inline constexpr const char* kOpenFileText = "打开文件";
inline constexpr const char* kOpenContainingFolderText = "打开所在文件夹";
inline constexpr const char* kCloseBoxText = "×";
inline constexpr const char* kCloseBoxTip = "关闭";

inline constexpr std::array<const char*, kStatusPartCount> kStatusCaptions = {
    "文件总大小", "", "已下载", "", "速度", "", "进度", "", ""};
// The widest figure each part is laid out for, so that the parts do not move
// as the figures change; empty for a caption, which takes its own width.
inline constexpr std::array<const char*, kStatusPartCount> kStatusWidestFigures = {
    "", "999.99Mb", "", "99999.99KB", "", "999.99kb/秒", "", "100%", "剩余 9:59:59"};

}  // namespace zorvane::app
