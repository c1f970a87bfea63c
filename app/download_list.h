// The download list's rules: its rows and their states, which row starts
// next, and the text the list is kept in between runs. No toolkit and no
// engine: the list runner drives the engine, the windows draw the rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zorvane::app {

enum class EntryState { kWaiting, kRunning, kPaused, kFinished, kFailed };

// The row's state as the window shows it: 等待中, 下载中, 已暂停, 已完成, 失败.
const char* EntryStateText(EntryState state);

// Bounds of the kept list: rows, bytes of one field, bytes of the whole text.
inline constexpr std::size_t kListEntryLimit = 500;
inline constexpr std::size_t kListFieldLimit = 8192;
inline constexpr std::size_t kListTextLimit = 8 * 1024 * 1024;
// Downloads that may run at once; the list's setting lies within 1..this.
inline constexpr int kAtOnceLimit = 5;

struct ListEntry {
  int id = 0;
  // The link as given; the address fetched is derived from it anew.
  std::string link;
  std::string address;
  // The address is an HLS or DASH playlist, saved as one MP4.
  bool stream = false;
  // The chosen folder and name.
  std::string folder;
  std::string name;
  // Where the engine writes the file, once it is known; where the finished
  // file is.
  std::string enginePath;
  std::string savedPath;
  // -1 while unknown.
  std::int64_t size = -1;
  std::int64_t done = 0;
  // Bytes a second, averaged over the last ticks; not kept.
  std::int64_t speed = 0;
  EntryState state = EntryState::kWaiting;
};

// Two downloads with the same key would write the same file.
std::string EntryKey(const std::string& address, const std::string& folder);

// The rules of a link as the list takes it: its address and whether it is a
// stream; false when the link is neither a share link nor a direct address.
bool AddressForLink(const std::string& link, std::string* address, bool* stream);

// The name a link's download gets when none was typed: the last part of its
// path without the extension ("clip" for ".../clip.swf?x=1"), "视频" when
// that leaves nothing usable.
std::string NameFromLink(const std::string& link);

// A folder the list writes into: an absolute path (on Windows with its drive
// letter) with no "." or ".." part and no control byte.
bool FolderIsUsable(const std::string& folder);

// A row as the windows show it: file name, size, progress, speed, state.
struct RowTexts {
  std::string name, size, progress, speed, state;
  int percent = 0;
};
RowTexts TextsOf(const ListEntry& entry);

// What a window draws of a row: its texts and what it offers.
struct RowView {
  int id = 0;
  RowTexts texts;
  bool canPause = false;
  bool canContinue = false;
  bool canOpen = false;
};

class DownloadList {
 public:
  const std::vector<ListEntry>& entries() const { return entries_; }
  const ListEntry* Find(int id) const;
  ListEntry* Find(int id);

  // Adds a waiting row at the end; its id, or 0 when the list is full or the
  // row cannot be downloaded (link, folder or name unusable).
  int Add(const std::string& link, const std::string& folder, const std::string& name);

  // What a row offers now.
  static bool CanPause(const ListEntry& entry);
  static bool CanContinue(const ListEntry& entry);
  static bool CanOpen(const ListEntry& entry);

  // Waiting or running → paused; true when it changed.
  bool Pause(int id);
  // Paused or failed → waiting; true when it changed.
  bool Continue(int id);
  bool Remove(int id);

  // The first waiting row in list order that may start now: fewer than
  // `atOnce` downloads run (the list's own and `othersRunning` more), and no
  // running download has its key (`busyKeys` being those of the others).
  // 0 when none may.
  int NextToStart(int atOnce, int othersRunning, const std::vector<std::string>& busyKeys) const;
  int RunningCount() const;

  int atOnce() const { return atOnce_; }
  void SetAtOnce(int atOnce);

  // The text the list is kept in; running rows are kept as waiting, so that
  // the next run continues them.
  std::string Save() const;
  // Reads a kept list. Whatever does not pass the rules a row added by the
  // user must pass is dropped, so a damaged or hostile text gives fewer rows,
  // never a path outside a row's folder or an address the link does not
  // lead to.
  static DownloadList Load(const std::string& text);

 private:
  std::vector<ListEntry> entries_;
  int nextId_ = 1;
  int atOnce_ = 1;
};

// The rows of `list` as a window draws them, in order.
std::vector<RowView> RowViews(const DownloadList& list);

}  // namespace zorvane::app
