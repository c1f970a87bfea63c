/*
 * Reads the text of an --input-file list and splits it into address entries. ReadInputText loads
 * the whole file, or standard input for "-", and ParseInputList then walks that text line by line.
 * An unindented line opens a new entry, and an indented key=value line fills the out or checksum
 * of the entry before it. Parsing stops at the first bad line with that line's number in the
 * error; entries already pushed stay in the vector.
 */
#include "cli/input_file.h"

#include <cstdio>
#include <memory>

#include "cli/system.h"
#include "engine/platform.h"

namespace zorvane::cli {
namespace {

// Only space and tab count as indentation; other whitespace stays part of the text.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Reads in 16 KiB chunks until fread returns 0. End of file and error both end the loop, so ferror
// tells them apart. The text is appended to, not replaced.
bool ReadAll(std::FILE* file, std::string* text) {
  char buffer[1 << 14];
  size_t read;
  while ((read = std::fread(buffer, 1, sizeof buffer, file)) > 0) text->append(buffer, read);
  return !std::ferror(file);
}

}  // namespace

bool ParseInputList(std::string_view text, std::vector<InputEntry>* entries, std::string* error) {
  // A byte-order mark, as some Windows editors write.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  // Counts every line, blank and comment lines included, so error numbers match the file.
  int number = 0;
  while (!text.empty()) {
    ++number;
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line with no newline has end npos: it takes the rest of the text and empties it,
    // which ends the loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);

    const std::string_view content = Trim(line);
    if (content.empty() || content.front() == '#') continue;
    auto fail = [&](const std::string& why) {
      *error = "line " + std::to_string(number) + ": " + why;
      return false;
    };
    // Indentation is judged on the raw line. The line cannot be empty here, because its trimmed
    // content is not.
    if (!IsBlank(line.front())) {
      entries->push_back({number, std::string(content), std::nullopt, std::nullopt});
      continue;
    }
    if (entries->empty()) return fail("an indented option comes before any address");
    const size_t equals = content.find('=');
    if (equals == std::string_view::npos) {
      return fail("expected out=NAME or checksum=ALGORITHM=HEX, not '" + std::string(content) + "'");
    }
    // The split is at the first '=', so "checksum = sha256=ab" gives key "checksum" and value
    // "sha256=ab".
    const std::string_view key = Trim(content.substr(0, equals));
    const std::string value(Trim(content.substr(equals + 1)));
    std::optional<std::string>* slot = nullptr;
    if (key == "out") slot = &entries->back().out;
    if (key == "checksum") slot = &entries->back().checksum;
    if (!slot) return fail("unknown option '" + std::string(key) + "' (out= and checksum= are known)");
    // A repeated key is refused rather than overwriting the earlier value.
    if (*slot) return fail(std::string(key) + "= given twice for one address");
    if (value.empty()) return fail(std::string(key) + "= is empty");
    // A list may come from anyone: its names stay inside the chosen folder.
    if (key == "out" && (value.find_first_of("/\\") != std::string::npos || value == "." ||
                         value == "..")) {
      return fail("out=" + value +
                  " is refused: it names a file in the -o folder, without a path separator or '..'");
    }
    *slot = value;
  }
  // A list holding only blank and comment lines is an error too.
  if (entries->empty()) {
    *error = "no addresses";
    return false;
  }
  return true;
}

bool ReadInputText(const std::string& path, std::string* text, std::string* error) {
  if (path == "-") {
    if (!ReadAll(stdin, text)) {
      *error = "cannot read standard input: " + LastSystemError();
      return false;
    }
    return true;
  }
  // The unique_ptr closes the file on every return path.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(OpenFileStream(path.c_str(), "rb"),
                                                       &std::fclose);
  if (!file) {
    *error = "cannot open " + path + ": " + LastSystemError();
    return false;
  }
  if (!ReadAll(file.get(), text)) {
    *error = "cannot read " + path + ": " + LastSystemError();
    return false;
  }
  return true;
}

}  // namespace zorvane::cli
