// The list of --input-file: one address a line, with an indented line of
// options under it (out=NAME, checksum=ALGORITHM=HEX); blank lines and lines
// starting with "#" are skipped.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvane::cli {

struct InputEntry {
  int line = 0;  // of the address, from 1
  std::string address;
  std::optional<std::string> out;       // file name in the -o folder, for this address
  std::optional<std::string> checksum;  // as --checksum takes it
};

// False with "line N: ..." in *error when a line cannot be read, or when an
// out= name holds a path separator or is "." or "..", which would lead
// outside the folder.
bool ParseInputList(std::string_view text, std::vector<InputEntry>* entries, std::string* error);
// The whole text of the file, or of standard input for "-".
bool ReadInputText(const std::string& path, std::string* text, std::string* error);

}  // namespace zorvane::cli
