// One flat JSON object on one line, written field by field: the --json result
// of a download. Texts that are not valid UTF-8 (file names may be any bytes)
// have each bad byte written as U+FFFD, so the line is always valid JSON.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zorvane::cli {

class JsonLine {
 public:
  JsonLine& Text(std::string_view name, std::string_view value);
  JsonLine& Integer(std::string_view name, int64_t value);
  // Finite values with three decimals; anything else is written as null.
  JsonLine& Decimal(std::string_view name, double value);
  JsonLine& Null(std::string_view name);
  // The object and a line feed.
  std::string Finish() const { return "{" + fields_ + "}\n"; }

 private:
  void Name(std::string_view name);

  std::string fields_;
};

// The text as a JSON string, quotes included.
std::string JsonString(std::string_view text);

}  // namespace zorvane::cli
