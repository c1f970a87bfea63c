/*
 * Scans a response head line by line for fields by name. ForEachField walks the field lines after
 * the status line up to the blank line and hands each matching, blank-trimmed value to a callback;
 * FindHeaderField stops it after the first match, and FindHeaderFields never stops it. SameLetters
 * does the ASCII case-insensitive comparison used for field names and list tokens. HeaderListHas
 * splits a comma list and ignores parameters after ';'.
 */
#include "http/header_fields.h"

namespace zorvane {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Calls visit with the value of every field called `name`, in order, until
// it returns false.
template <typename Visit>
void ForEachField(std::string_view head, std::string_view name, Visit visit) {
  // The first line is skipped; a head with no LF has no fields.
  std::size_t begin = head.find('\n');  // the status line is no field
  while (begin != std::string_view::npos && begin + 1 < head.size()) {
    ++begin;
    std::size_t end = head.find('\n', begin);
    std::string_view line =
        head.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The scan ends at the blank line, so body bytes after the head are never read as fields.
    if (line.empty()) break;  // end of the head
    const std::size_t colon = line.find(':');
    // A blank before the colon makes no field name (RFC 9112, 5.1).
    if (colon != std::string_view::npos && SameLetters(line.substr(0, colon), name) &&
        !visit(TrimBlanks(line.substr(colon + 1)))) {
      return;
    }
    // On a last line without LF, end is npos, which ends the loop.
    begin = end;
  }
}

}  // namespace

bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Only A-Z are folded, so bytes outside ASCII letters must match exactly.
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

std::optional<std::string> FindHeaderField(std::string_view head, std::string_view name) {
  std::optional<std::string> found;
  ForEachField(head, name, [&](std::string_view value) {
    found = std::string(value);
    return false;
  });
  return found;
}

std::vector<std::string> FindHeaderFields(std::string_view head, std::string_view name) {
  std::vector<std::string> found;
  ForEachField(head, name, [&](std::string_view value) {
    found.emplace_back(value);
    return true;
  });
  return found;
}

bool HeaderListHas(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    const std::size_t comma = value.find(',');
    std::string_view item = TrimBlanks(value.substr(0, comma));
    const std::size_t semicolon = item.find(';');
    // Parameters are dropped, so "chunked;q=1" counts as "chunked", and in "gzip, chunked" the
    // second item matches "chunked".
    if (semicolon != std::string_view::npos) item = TrimBlanks(item.substr(0, semicolon));
    if (SameLetters(item, token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace zorvane
