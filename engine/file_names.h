// Naming the local file: decoding a remote name, appending it to a folder, and
// numbering a name that is already taken ("clip.mp4" -> "clip(1).mp4").
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zorvane {

// "%xx" gives the byte, "+" a space; a "%" with fewer than two bytes after it
// ends the output; a "%" not followed by two hex digits is kept as it is. At
// most 1023 bytes out. Absent for null input or input over 2048 bytes.
std::optional<std::string> PercentDecode(const char* text);

// path followed by the part of name after its last "/" (all of name without one).
std::string AppendFileName(const std::string& path, const std::string& name);

// The next numbered name, or none (counter at 99, an unclosed "(" in the stem,
// or no room: the new name's length + 1 must not exceed `room`).
std::optional<std::string> NextAutoName(const std::string& name, int room);

// Longest file name the file systems take, in bytes.
inline constexpr std::size_t kMaxFileNameBytes = 255;

// A name from a server made safe to show on a terminal and to save: control
// bytes (C0, DEL, C1 written as UTF-8) are dropped, and so are whole escape
// sequences (CSI, OSC and the other string sequences up to their end), so
// that no part of one is left to look like a name; so are the bidirectional
// embeddings, overrides and isolates (U+202A..U+202E, U+2066..U+2069), which
// would show the name's end in another order than it is saved.
std::string StripControlSequences(std::string_view name);

// The name cut to at most `limit` bytes at a UTF-8 character boundary; a
// short extension (from the last ".") is kept at the end.
std::string CutFileName(std::string_view name, std::size_t limit = kMaxFileNameBytes);

}  // namespace zorvane
