// Naming the local file: decoding a remote name, appending it to a folder, and
// numbering a name that is already taken ("clip.mp4" -> "clip(1).mp4").
#pragma once

#include <optional>
#include <string>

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

}  // namespace zorvane
