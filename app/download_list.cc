/*
 * Keeps the download list's rows and the rules they must pass. Add derives a row's address from
 * its link and checks its folder and name. Pause, Continue and Remove change rows by id, and
 * NextToStart picks the next waiting row under the at-once limit and without key clashes. Save
 * writes a line-based text with %XX escapes. Load reads it back by putting each row through the
 * checks Add uses, plus path and number checks, and drops what fails. TextsOf and RowViews turn
 * rows into what a window draws.
 */
#include "app/download_list.h"

#include <algorithm>
#include <charconv>
#include <sstream>

#include "app/downloader_app.h"
#include "app/number_text.h"
#include "app/window_face.h"
#include "engine/platform.h"
#include "share_link/link_rules.h"

namespace zorvane::app {
namespace {

// The first line of a kept list; Load returns an empty list for any other first line.
constexpr const char* kListHeader = "zorvane-list 1";
// 2^60, the largest size or done count that Load accepts.
constexpr std::int64_t kLargestSize = std::int64_t{1} << 60;
// Indexed by EntryState's order: Save writes by index and Load maps a name back to its position,
// so this order must match the enum's.
constexpr const char* kStateNames[] = {"waiting", "running", "paused", "finished", "failed"};

bool HasControlByte(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
}

// '/' counts as a separator whatever the platform's own separator is.
bool IsSeparator(char c) { return c == '/' || c == kPathSeparator; }

// One path component the list may write: no separator of either kind, no
// control byte, not "." or "..".
bool NameIsUsable(const std::string& name) {
  // FileNameIsSafe rules out empty, ".", "..", '/' and NUL; this adds the field length bound,
  // control bytes and the platform separator.
  return FileNameIsSafe(name) && name.size() <= kListFieldLimit && !HasControlByte(name) &&
         name.find(kPathSeparator) == std::string::npos;
}

// A path of the list's: empty, or a usable name right inside `folder`.
bool PathIsInFolder(const std::string& path, const std::string& folder) {
  // `folder` must not be empty, since its last byte is read below; Load passes it through
  // FolderIsUsable first. With folder "/home/u", the path "/home/u/a.mp4" passes, "/home/u2/a"
  // fails at the separator check, and "/home/u/d/a" fails because "d/a" is not a usable name.
  if (path.empty()) return true;
  if (path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0) return false;
  std::size_t rest = folder.size();
  // "/" ends in its separator; every other folder is followed by one.
  if (!IsSeparator(folder.back())) {
    if (!IsSeparator(path[rest])) return false;
    ++rest;
  }
  return NameIsUsable(path.substr(rest));
}

// Bytes below 0x20, DEL and "%" as "%XX": every field stays on its line.
std::string Escape(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Escaping '%' itself keeps Unescape unambiguous: "50%" followed by a newline becomes
    // "50%25%0A".
    if (byte < 0x20 || byte == 0x7f || c == '%') {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += c;
    }
  }
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool Unescape(const std::string& text, std::string* out) {
  out->clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      *out += text[i];
      continue;
    }
    // Two hex digits must follow '%': "ab%4" fails here, "ab%41" reads "abA". Lowercase digits are
    // accepted too.
    if (i + 2 >= text.size()) return false;
    const int high = HexValue(text[i + 1]);
    const int low = HexValue(text[i + 2]);
    if (high < 0 || low < 0) return false;
    *out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return true;
}

// The whole text must be one decimal number within [least, most]. Empty text, spaces, a '+' or
// trailing bytes fail, as does "12x" (at != end); a value outside int64 fails through
// result_out_of_range.
bool ReadNumber(const std::string& text, std::int64_t least, std::int64_t most,
                std::int64_t* value) {
  std::int64_t read = 0;
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, read);
  if (error != std::errc() || at != end || read < least || read > most) return false;
  *value = read;
  return true;
}

// A row as read, before the rules have passed it.
struct RowText {
  // Field texts as read; take() checks them all at "end". `bad` marks a row in which some value
  // failed to unescape or was too long.
  std::string link, folder, name, engine, saved, size, done, state;
  bool bad = false;
};

}  // namespace

const char* EntryStateText(EntryState state) {
  return kEntryStateTexts[static_cast<std::size_t>(state)];
}

RowTexts TextsOf(const ListEntry& entry) {
  RowTexts texts;
  // A row with a saved file shows that file's name; any other row shows its typed name, fitted
  // with ".mp4" unless it already ends so.
  if (!entry.savedPath.empty()) {
    texts.name = SplitPath(entry.savedPath).name;
  } else {
    const NameParts parts = SplitFileName(entry.name);
    texts.name = FitFileName(parts.stem, parts.extension);
  }
  if (entry.size >= 0) texts.size = SizeText(static_cast<double>(entry.size));
  // A finished row reads 100% even with its size unknown; an unknown size (-1) reaches
  // ProgressPosition as 0.
  texts.percent = entry.state == EntryState::kFinished
                      ? 100
                      : ProgressPosition(static_cast<double>(entry.done),
                                         static_cast<double>(std::max<std::int64_t>(entry.size, 0)));
  texts.progress = std::to_string(texts.percent) + "%";
  // Only a running row shows a speed; the others leave it empty.
  if (entry.state == EntryState::kRunning) texts.speed = SpeedText(static_cast<double>(entry.speed));
  texts.state = EntryStateText(entry.state);
  return texts;
}

std::string EntryKey(const std::string& address, const std::string& folder) {
  // A usable folder holds no control byte, so the first newline in a key always ends the folder,
  // and different folder and address pairs give different keys.
  return folder + '\n' + address;
}

bool AddressForLink(const std::string& link, std::string* address, bool* stream) {
  // The share-link rules are tried first; only a link that fails them is tried as a direct
  // address. A share link is never a stream.
  if (share_link::CheckLink(link) == share_link::LinkVerdict::kPasses) {
    *address = share_link::VideoAddressFor(link);
    *stream = false;
    return true;
  }
  const share_link::DirectKind kind = share_link::DirectAddressKind(link);
  if (kind == share_link::DirectKind::kNone) return false;
  *address = share_link::DirectAddressFor(link);
  *stream = kind == share_link::DirectKind::kStream;
  return true;
}

std::string NameFromLink(const std::string& link) {
  std::string path = share_link::TrimBlanks(link);
  path = path.substr(0, path.find_first_of("?#"));
  const std::size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.find_last_of('.');
  if (dot != std::string::npos) name.resize(dot);
  if (name.size() > kNameByteLimit || !NameIsUsable(name) || name.find(':') != std::string::npos) {
    return "视频";
  }
  return name;
}

bool FolderIsUsable(const std::string& folder) {
  // On a '/'-separator platform only paths starting with '/' pass. Elsewhere a path starting with
  // either separator passes, and so does one with a drive letter such as "C:\videos", whose parts
  // are then read from index 2.
  if (folder.empty() || folder.size() > kListFieldLimit || HasControlByte(folder)) return false;
  std::size_t start = 0;
  if (IsSeparator(folder[0])) {
    // "/..." here, and on Windows "\\server\share\...".
    if (kPathSeparator == '/' && folder[0] != '/') return false;
  } else if (kPathSeparator != '/' && folder.size() >= 3 && folder[1] == ':' &&
             IsSeparator(folder[2]) &&
             ((folder[0] >= 'A' && folder[0] <= 'Z') || (folder[0] >= 'a' && folder[0] <= 'z'))) {
    start = 2;
  } else {
    return false;
  }
  // No part may lead up or stand for the folder itself.
  while (start < folder.size()) {
    // `start` always sits on a separator, and the part runs from just after it to the next
    // separator or the end. "/a/../b" fails at "..". A trailing separator leaves an empty last
    // part, which passes, so "/" alone passes.
    const std::size_t end = std::find_if(folder.begin() + static_cast<std::ptrdiff_t>(start) + 1,
                                         folder.end(), IsSeparator) -
                            folder.begin();
    const std::string part = folder.substr(start + 1, end - start - 1);
    if (part == "." || part == "..") return false;
    start = end;
  }
  return true;
}

const ListEntry* DownloadList::Find(int id) const {
  for (const ListEntry& entry : entries_) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

ListEntry* DownloadList::Find(int id) {
  // Reuses the const search. The entry lives in entries_, so the pointer lasts only until the next
  // Add or Remove.
  return const_cast<ListEntry*>(static_cast<const DownloadList*>(this)->Find(id));
}

int DownloadList::Add(const std::string& link, const std::string& folder,
                      const std::string& name) {
  // A full list refuses before anything else. The link is stored trimmed; Load relies on that when
  // it rejects padded links.
  if (entries_.size() >= kListEntryLimit) return 0;
  ListEntry entry;
  entry.link = share_link::TrimBlanks(link);
  if (entry.link.size() > kListFieldLimit ||
      !AddressForLink(entry.link, &entry.address, &entry.stream)) {
    return 0;
  }
  if (!FolderIsUsable(folder) || !NameIsUsable(name)) return 0;
  entry.folder = folder;
  entry.name = name;
  // Ids rise from 1 and are not reused within a list, so 0, the refusal value, is never an id.
  entry.id = nextId_++;
  entries_.push_back(std::move(entry));
  return entries_.back().id;
}

bool DownloadList::CanPause(const ListEntry& entry) {
  return entry.state == EntryState::kWaiting || entry.state == EntryState::kRunning;
}

bool DownloadList::CanContinue(const ListEntry& entry) {
  return entry.state == EntryState::kPaused || entry.state == EntryState::kFailed;
}

bool DownloadList::CanOpen(const ListEntry& entry) {
  return entry.state == EntryState::kFinished && !entry.savedPath.empty();
}

bool DownloadList::Pause(int id) {
  ListEntry* entry = Find(id);
  if (!entry || !CanPause(*entry)) return false;
  entry->state = EntryState::kPaused;
  // A paused row shows no speed.
  entry->speed = 0;
  return true;
}

bool DownloadList::Continue(int id) {
  ListEntry* entry = Find(id);
  if (!entry || !CanContinue(*entry)) return false;
  // The row rejoins the queue; its done count and paths stay as they were.
  entry->state = EntryState::kWaiting;
  return true;
}

bool DownloadList::Remove(int id) {
  const auto at = std::find_if(entries_.begin(), entries_.end(),
                               [id](const ListEntry& entry) { return entry.id == id; });
  if (at == entries_.end()) return false;
  entries_.erase(at);
  return true;
}

int DownloadList::RunningCount() const {
  return static_cast<int>(std::count_if(entries_.begin(), entries_.end(), [](const ListEntry& e) {
    return e.state == EntryState::kRunning;
  }));
}

int DownloadList::NextToStart(int atOnce, int othersRunning,
                              const std::vector<std::string>& busyKeys) const {
  // No row while all slots are taken: with atOnce 2, one running row and one other download, 1 + 1
  // >= 2 gives 0.
  if (RunningCount() + othersRunning >= atOnce) return 0;
  std::vector<std::string> busy = busyKeys;
  for (const ListEntry& entry : entries_) {
    // Keys of the list's running rows join the others' keys, so a waiting row that would write the
    // same file waits.
    if (entry.state == EntryState::kRunning) busy.push_back(EntryKey(entry.address, entry.folder));
  }
  for (const ListEntry& entry : entries_) {
    if (entry.state != EntryState::kWaiting) continue;
    // The first waiting row in list order with a free key wins; a blocked row is skipped rather
    // than ending the search.
    if (std::find(busy.begin(), busy.end(), EntryKey(entry.address, entry.folder)) == busy.end()) {
      return entry.id;
    }
  }
  return 0;
}

// 0 becomes 1 and 9 becomes kAtOnceLimit.
void DownloadList::SetAtOnce(int atOnce) { atOnce_ = std::clamp(atOnce, 1, kAtOnceLimit); }

std::string DownloadList::Save() const {
  std::string text = std::string(kListHeader) + "\nat-once " + std::to_string(atOnce_) + "\n";
  for (const ListEntry& entry : entries_) {
    const EntryState kept =
        entry.state == EntryState::kRunning ? EntryState::kWaiting : entry.state;
    // Each row is "row", one "key value" line per field, then "end". Escaping keeps CR and LF out
    // of every value. The speed is not written.
    text += "row\nlink " + Escape(entry.link) + "\nfolder " + Escape(entry.folder) + "\nname " +
            Escape(entry.name) + "\nengine " + Escape(entry.enginePath) + "\nsaved " +
            Escape(entry.savedPath) + "\nsize " + std::to_string(entry.size) + "\ndone " +
            std::to_string(entry.done) + "\nstate " +
            kStateNames[static_cast<std::size_t>(kept)] + "\nend\n";
  }
  return text;
}

DownloadList DownloadList::Load(const std::string& text) {
  DownloadList list;
  // Text over kListTextLimit gives an empty list without being read.
  if (text.size() > kListTextLimit) return list;
  std::istringstream lines(text);
  std::string line;
  if (!std::getline(lines, line)) return list;
  // Stripping a trailing CR lets a text with CRLF line ends read the same.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line != kListHeader) return list;

  RowText row;
  bool inRow = false;
  const auto take = [&list](const RowText& row) {
    // Rows past kListEntryLimit are dropped.
    if (row.bad || list.entries_.size() >= kListEntryLimit) return;
    ListEntry entry;
    entry.link = row.link;
    // The link must already be trimmed, as Add stores it; a padded link is dropped rather than
    // changed.
    if (entry.link.empty() || entry.link.size() > kListFieldLimit ||
        share_link::TrimBlanks(entry.link) != entry.link ||
        !AddressForLink(entry.link, &entry.address, &entry.stream)) {
      return;
    }
    if (!FolderIsUsable(row.folder) || !NameIsUsable(row.name)) return;
    entry.folder = row.folder;
    entry.name = row.name;
    // The engine's and the saved path must each be empty or a usable name directly inside the
    // row's folder.
    if (!PathIsInFolder(row.engine, row.folder) || !PathIsInFolder(row.saved, row.folder)) return;
    entry.enginePath = row.engine;
    entry.savedPath = row.saved;
    if (!ReadNumber(row.size, -1, kLargestSize, &entry.size) ||
        !ReadNumber(row.done, 0, entry.size >= 0 ? entry.size : kLargestSize, &entry.done)) {
      return;
    }
    const auto state = std::find(std::begin(kStateNames), std::end(kStateNames), row.state);
    if (state == std::end(kStateNames)) return;
    entry.state = static_cast<EntryState>(state - std::begin(kStateNames));
    // What ran when the list was kept runs again.
    if (entry.state == EntryState::kRunning) entry.state = EntryState::kWaiting;
    // A finished row without its saved path is dropped.
    if (entry.state == EntryState::kFinished && entry.savedPath.empty()) return;
    // Ids are not kept in the text; they are given anew from 1 in load order.
    entry.id = list.nextId_++;
    list.entries_.push_back(std::move(entry));
  };

  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "row") {
      // A "row" line starts afresh and discards a previous row that had no "end".
      row = RowText{};
      inRow = true;
      continue;
    }
    if (line == "end") {
      // An "end" outside a row is ignored.
      if (inRow) take(row);
      inRow = false;
      continue;
    }
    // A line without a space has the whole line as its key and an empty value.
    const std::size_t space = line.find(' ');
    const std::string key = line.substr(0, space);
    std::string value;
    // A bad escape marks the current row. Outside a row the flag is cleared by the next "row"
    // line.
    if (space != std::string::npos && !Unescape(line.substr(space + 1), &value)) {
      row.bad = true;
      continue;
    }
    if (value.size() > kListFieldLimit) {
      row.bad = true;
      continue;
    }
    if (!inRow) {
      std::int64_t atOnce = 1;
      // An unreadable or out-of-range at-once leaves the setting as it was; a later valid line
      // overrides an earlier one.
      if (key == "at-once" && ReadNumber(value, 1, kAtOnceLimit, &atOnce)) {
        list.SetAtOnce(static_cast<int>(atOnce));
      }
      continue;
    }
    // Unknown keys give null and are ignored; a repeated key keeps its last value.
    std::string* field = key == "link"     ? &row.link
                         : key == "folder" ? &row.folder
                         : key == "name"   ? &row.name
                         : key == "engine" ? &row.engine
                         : key == "saved"  ? &row.saved
                         : key == "size"   ? &row.size
                         : key == "done"   ? &row.done
                         : key == "state"  ? &row.state
                                           : nullptr;
    if (field) *field = std::move(value);
  }
  return list;
}

std::vector<RowView> RowViews(const DownloadList& list) {
  std::vector<RowView> rows;
  rows.reserve(list.entries().size());
  for (const ListEntry& entry : list.entries()) {
    // One view per row, in list order, with the offers computed from the row's current state.
    rows.push_back({entry.id, TextsOf(entry), DownloadList::CanPause(entry),
                    DownloadList::CanContinue(entry), DownloadList::CanOpen(entry)});
  }
  return rows;
}

}  // namespace zorvane::app
