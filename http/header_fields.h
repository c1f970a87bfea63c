// Reading header fields of an answer's head as servers send them today: names
// in any letter case, blanks optional around the value.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvane {

// The value of the first field called `name` in `head` (the status line, the
// field lines, up to the blank line; CR LF or a bare LF ends a line). Blanks
// around the value are dropped. Absent when no such field is present.
std::optional<std::string> FindHeaderField(std::string_view head, std::string_view name);
// The values of every field called `name`, in the order of the head.
std::vector<std::string> FindHeaderFields(std::string_view head, std::string_view name);

// a and b are equal with ASCII letters compared without their case.
bool SameLetters(std::string_view a, std::string_view b);

// True when the comma-separated list `value` holds `token` (letter case ignored).
bool HeaderListHas(std::string_view value, std::string_view token);

}  // namespace zorvane
