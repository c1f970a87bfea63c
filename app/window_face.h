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

// The download list below the controls.
inline constexpr const char* kListLabel = "下载列表";
inline constexpr const char* kAddToListText = "加入列表";
inline constexpr const char* kAtOnceLabel = "同时下载：";
inline constexpr const char* kPauseText = "暂停";
inline constexpr const char* kContinueText = "继续";
inline constexpr const char* kRemoveText = "删除";
inline constexpr const char* kOpenText = "打开";
inline constexpr std::array<const char*, 5> kListColumns = {"文件名", "大小", "进度", "速度",
                                                            "状态"};
// The states of a row, in the order of EntryState.
inline constexpr std::array<const char*, 5> kEntryStateTexts = {"等待中", "下载中", "已暂停",
                                                                "已完成", "失败"};
inline constexpr const char* kListFullText = "下载列表已满，请先删除已完成的下载";
inline constexpr const char* kListRefusedText = "无法加入下载列表：保存路径不可用";

}  // namespace zorvane::app
