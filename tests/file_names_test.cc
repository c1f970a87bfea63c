#include "engine/file_names.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace zorvane {
namespace {

TEST(FileNamesTest, PercentDecodeBasics) {
  EXPECT_EQ(PercentDecode(""), "");
  EXPECT_EQ(PercentDecode("/p/my%20clip.mp4"), "/p/my clip.mp4");
  EXPECT_EQ(PercentDecode("a+b+"), "a b ");
  EXPECT_EQ(PercentDecode("%41%6a%4A"), "AjJ");
  EXPECT_EQ(PercentDecode("%2B"), "+");  // decoded "+" stays a plus
  EXPECT_EQ(PercentDecode("%E4%B8%AD.mp4"), "\xE4\xB8\xAD.mp4");
  EXPECT_EQ(PercentDecode("\xE4\xB8\xAD"), "\xE4\xB8\xAD");
}

TEST(FileNamesTest, PercentDecodeShortEscapeEndsTheOutput) {
  EXPECT_EQ(PercentDecode("abc%2"), "abc");
  EXPECT_EQ(PercentDecode("abc%"), "abc");
  EXPECT_EQ(PercentDecode("%"), "");
  EXPECT_EQ(PercentDecode("a%4"), "a");
}

TEST(FileNamesTest, PercentDecodeKeepsBadEscapes) {
  EXPECT_EQ(PercentDecode("a%zzb"), "a%zzb");
  EXPECT_EQ(PercentDecode("%4g"), "%4g");
  EXPECT_EQ(PercentDecode("%g4"), "%g4");
  // The three bytes are kept as they are; decoding goes on after them.
  EXPECT_EQ(PercentDecode("%z%41"), "%z%41");
  EXPECT_EQ(PercentDecode("%zz%41+"), "%zzA ");
  EXPECT_EQ(PercentDecode("%+x"), "%+x");
  EXPECT_EQ(PercentDecode("100%"), "100");
}

TEST(FileNamesTest, PercentDecodeLimits) {
  EXPECT_FALSE(PercentDecode(nullptr));
  const std::string at2048(2048, 'a');
  const std::optional<std::string> cut = PercentDecode(at2048.c_str());
  ASSERT_TRUE(cut);
  EXPECT_EQ(*cut, std::string(1023, 'a'));
  const std::string over(2049, 'a');
  EXPECT_FALSE(PercentDecode(over.c_str()));
  const std::string exact(1023, 'b');
  EXPECT_EQ(PercentDecode(exact.c_str()), exact);
  std::string escaped;
  for (int i = 0; i < 682; ++i) escaped += "%41";  // 2046 bytes in, 682 out
  EXPECT_EQ(PercentDecode(escaped.c_str()), std::string(682, 'A'));
  const std::string mixed = std::string(1022, 'c') + "%41%42";
  EXPECT_EQ(PercentDecode(mixed.c_str()), std::string(1022, 'c') + "A");
}

TEST(FileNamesTest, AppendFileName) {
  EXPECT_EQ(AppendFileName("D:\\v\\", "/p/my clip.mp4"), "D:\\v\\my clip.mp4");
  EXPECT_EQ(AppendFileName("D:\\v\\", "clip.mp4"), "D:\\v\\clip.mp4");
  EXPECT_EQ(AppendFileName("/tmp/dl/", "x/y.mp4"), "/tmp/dl/y.mp4");
  EXPECT_EQ(AppendFileName("/tmp/dl/", "http://srv/a/b.mp4"), "/tmp/dl/b.mp4");
  EXPECT_EQ(AppendFileName("dir\\", "a/"), "dir\\");
  EXPECT_EQ(AppendFileName("", "a\\b"), "a\\b");
  EXPECT_EQ(AppendFileName("p", ""), "p");
}

TEST(FileNamesTest, NextAutoNameCountsUp) {
  std::optional<std::string> name = NextAutoName("clip.mp4", 260);
  EXPECT_EQ(name, "clip(1).mp4");
  for (int n = 1; n < 99; ++n) {
    ASSERT_TRUE(name);
    EXPECT_EQ(*name, "clip(" + std::to_string(n) + ").mp4");
    name = NextAutoName(*name, 260);
  }
  EXPECT_EQ(name, "clip(99).mp4");
  EXPECT_FALSE(NextAutoName("clip(99).mp4", 260));
}

TEST(FileNamesTest, NextAutoNameExamples) {
  EXPECT_EQ(NextAutoName("clip", 260), "clip(1)");
  EXPECT_EQ(NextAutoName("clip(1)", 260), "clip(2)");
  EXPECT_EQ(NextAutoName("clip(7).mp4", 260), "clip(8).mp4");
  EXPECT_EQ(NextAutoName("clip(9).mp4", 260), "clip(10).mp4");
  EXPECT_EQ(NextAutoName("clip(98).mp4", 260), "clip(99).mp4");
  EXPECT_FALSE(NextAutoName("clip(123).mp4", 260));
  EXPECT_EQ(NextAutoName("clip(a).mp4", 260), "clip(a).mp4");
  EXPECT_EQ(NextAutoName("clip(0).mp4", 260), "clip(0).mp4");
  EXPECT_EQ(NextAutoName("clip(07).mp4", 260), "clip(8).mp4");
  EXPECT_EQ(NextAutoName("my.clip.mp4", 260), "my(1).clip.mp4");
  EXPECT_EQ(NextAutoName("my(3).clip.mp4", 260), "my(4).clip.mp4");
  EXPECT_EQ(NextAutoName(".hidden", 260), "(1).hidden");
  EXPECT_EQ(NextAutoName("", 260), "(1)");
  EXPECT_EQ(NextAutoName("a.", 260), "a(1).");
}

TEST(FileNamesTest, NextAutoNameUnclosedParenthesis) {
  EXPECT_FALSE(NextAutoName("a(bcd).mp4", 260));  // ")" three bytes on
  EXPECT_FALSE(NextAutoName("a().mp4", 260));     // ")" right after
  // A "(" that does not lie in a stem ending with ")" is ordinary text.
  EXPECT_EQ(NextAutoName("a(b.mp4", 260), "a(b(1).mp4");
  EXPECT_EQ(NextAutoName("a.(1)", 260), "a(1).(1)");
  EXPECT_EQ(NextAutoName("x)", 260), "x)(1)");
}

TEST(FileNamesTest, NextAutoNameRoom) {
  // "clip(1).mp4" has 11 bytes and needs 12 with its terminator.
  EXPECT_EQ(NextAutoName("clip.mp4", 12), "clip(1).mp4");
  EXPECT_FALSE(NextAutoName("clip.mp4", 11));
  EXPECT_EQ(NextAutoName("clip(9).mp4", 13), "clip(10).mp4");
  EXPECT_FALSE(NextAutoName("clip(9).mp4", 12));
  EXPECT_FALSE(NextAutoName("clip", 0));
  EXPECT_FALSE(NextAutoName("clip", -5));
}

TEST(FileNamesTest, StripControlSequences) {
  struct Case {
    std::string name;
    std::string clean;
  };
  const Case cases[] = {
      {"plain.mp4", "plain.mp4"},
      {"\xE4\xB8\xAD.mp4", "\xE4\xB8\xAD.mp4"},
      {"a\r\n\tb\x7F" "c\x01.mp4", "abc.mp4"},
      {"x\x1B]0;pwned\x07y.bin", "xy.bin"},               // OSC ended by BEL
      {"x\x1B]8;;http://e/\x1B\\y.bin", "xy.bin"},        // OSC ended by ST
      {"x\x1B[31;1mred\x1B[0m.txt", "xred.txt"},          // CSI
      {"x\x1B[?25l.txt", "x.txt"},
      {"x\xC2\x9B" "2Jy", "xy"},                          // C1 CSI in UTF-8
      {"x\xC2\x9D" "0;t\xC2\x9Cy", "xy"},                 // C1 OSC, C1 ST
      {"x\xC2\x85y", "xy"},                               // other C1 control
      {"x\xC2\xA0y", "x\xC2\xA0y"},                       // no-break space stays
      {"x\x1B" "cy", "xy"},                               // two-byte escape
      {"x\x1B", "x"},
      {"x\x1B]unended", "x"},
      {"x\x1B[12", "x"},
      {"x\x1B[1\x01y", "xy"},  // a broken CSI ends at the control
      // Bidirectional embeddings, overrides and isolates go: "\u202Egnp.exe"
      // would show as "exe.png".
      {"clip\xE2\x80\xAEgnp.exe", "clipgnp.exe"},      // U+202E RLO
      {"a\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD" "b", "ab"},  // U+202A..U+202D
      {"a\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9" "b", "ab"},  // U+2066..U+2069
      {"a\xE2\x80\xA9" "b\xE2\x80\xAF" "c", "a\xE2\x80\xA9" "b\xE2\x80\xAF" "c"},  // U+2029, U+202F
      {"a\xE2\x81\xA5" "b", "a\xE2\x81\xA5" "b"},   // U+2065 stays
      {"a\xE2\x80", "a\xE2\x80"},                     // cut short: not one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StripControlSequences(c.name), c.clean);
  }
}

TEST(FileNamesTest, CutFileNameKeepsExtensionAtCharacterBoundary) {
  EXPECT_EQ(CutFileName("short.mp4"), "short.mp4");
  EXPECT_EQ(CutFileName(std::string(255, 'a')), std::string(255, 'a'));
  EXPECT_EQ(CutFileName(std::string(300, 'a') + ".mp4"), std::string(251, 'a') + ".mp4");
  // 100 three-byte characters: the cut falls inside the 84th, which goes.
  std::string wide;
  for (int i = 0; i < 100; ++i) wide += "\xE4\xB8\xAD";
  const std::string cut = CutFileName(wide + ".zip");
  EXPECT_EQ(cut, wide.substr(0, 83 * 3) + ".zip");
  EXPECT_LE(cut.size(), 255u);
  // No dot, a dot only at the front, or an extension too long to be one.
  EXPECT_EQ(CutFileName(wide), wide.substr(0, 85 * 3));
  EXPECT_EQ(CutFileName("." + std::string(300, 'b')), "." + std::string(254, 'b'));
  EXPECT_EQ(CutFileName("a." + std::string(300, 'b')), "a." + std::string(253, 'b'));
  EXPECT_EQ(CutFileName("abcdef.mp4", 8), "abcd.mp4");
}

}  // namespace
}  // namespace zorvane
