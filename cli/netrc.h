// The .netrc file: logins and passwords per host, as ftp(1), curl and wget
// read them. "machine NAME" opens a host's entry and "default" the entry of
// every other host; "login" and "password" fill the open entry; "account"
// and its value are skipped, and so is "macdef NAME" with its lines up to the
// next empty one. A word starting with "#" comments out the rest of its line.
// A word may be written in double quotes, with \" \\ \n \r \t inside.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvane::cli {

struct NetrcEntry {
  std::string machine;  // lower case; empty for the default entry
  std::optional<std::string> login;
  std::optional<std::string> password;
  int line = 0;  // where the entry starts
};

// Larger files are refused: a .netrc of a few hosts is a few hundred bytes.
inline constexpr size_t kMaxNetrcSize = 1 << 20;

// Reads the whole text; false with the line and the reason in *error when a
// keyword lacks its value, a word is unknown, or a login or password holds a
// control character (it would end or add a protocol line). The password is
// never part of *error.
bool ParseNetrc(std::string_view text, std::vector<NetrcEntry>* entries, std::string* error);

// The entry for `host` (any letter case): the first machine entry of that
// name, or when there is none the default entry. With `user` given, only
// entries whose login is that user count: a password is never sent with
// another login than its own. nullptr when none.
const NetrcEntry* FindNetrcEntry(const std::vector<NetrcEntry>& entries, std::string_view host,
                                 std::string_view user);

}  // namespace zorvane::cli
