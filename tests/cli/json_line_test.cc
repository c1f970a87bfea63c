// The JSON lines of --json, read back by an independent parser.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/json_line.h"

namespace zorvane::cli {
namespace {

// Each text becomes field t of one line, which nlohmann::json parses back. Valid UTF-8 and the
// control bytes shown return as written. Every byte of an ill-formed sequence turns into its own
// U+FFFD, so the cut sequence gives two, the surrogate three, and the code point past U+10FFFF
// four.
TEST(JsonLineTest, EveryTextReadsBackAsWritten) {
  struct Case {
    std::string text;
    std::string readBack;  // what a parser gives: bad bytes become U+FFFD
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"quote \" and backslash \\", "quote \" and backslash \\"},
      {"C:\\dir\\a.bin", "C:\\dir\\a.bin"},
      {"line\nbreak\r\ttab", "line\nbreak\r\ttab"},
      {std::string("nul\0bell\a\x1f\x7f", 11), std::string("nul\0bell\a\x1f\x7f", 11)},
      {"下载/文件.mp4 — é", "下载/文件.mp4 — é"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
      {"cut \xE4\xB8", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"overlong \xC0\xAF", "overlong \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate \xED\xA0\x80", "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"past U+10FFFF \xF4\x90\x80\x80",
       "past U+10FFFF \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    const std::string line = JsonLine().Text("t", c.text).Finish();
    ASSERT_EQ(line.back(), '\n');
    // Line breaks in the text are escaped, so the only '\n' is the final one and each record stays
    // on one line.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line";
    const nlohmann::json parsed = nlohmann::json::parse(line);
    EXPECT_EQ(parsed.at("t").get<std::string>(), c.readBack) << line;
  }
}

TEST(JsonLineTest, TerminalControlsAreEscapedAndReadBackAsWritten) {
  // A line shown on a terminal acts on none of them; a parser reads them back.
  const std::string text = "esc \x1b]0;t\x07 c1 \xC2\x9B" "2J rlo \xE2\x80\xAE" "x lri \xE2\x81\xA6" "y";
  const std::string line = JsonLine().Text("t", text).Finish();
  EXPECT_NE(line.find("\\u001b]0;t\\u0007 c1 \\u009b2J rlo \\u202ex lri \\u2066y"),
            std::string::npos)
      << line;
  EXPECT_EQ(nlohmann::json::parse(line).at("t").get<std::string>(), text);
}

// Fields come out in call order. 5000000000 needs more than 32 bits, decimals get three places,
// and an infinite value becomes null, since JSON has no infinity.
TEST(JsonLineTest, FieldsKeepTheirOrderAndTypes) {
  const std::string line = JsonLine()
                               .Text("address", "http://h/a")
                               .Null("path")
                               .Integer("size", 5000000000)
                               .Decimal("seconds", 1.5)
                               .Decimal("speed", 1.0 / 0.0)
                               .Finish();
  EXPECT_EQ(line,
            "{\"address\":\"http://h/a\",\"path\":null,\"size\":5000000000,"
            "\"seconds\":1.500,\"speed\":null}\n");
  const nlohmann::json parsed = nlohmann::json::parse(line);
  EXPECT_EQ(parsed.at("size").get<int64_t>(), 5000000000);
  EXPECT_TRUE(parsed.at("path").is_null());
}

}  // namespace
}  // namespace zorvane::cli
