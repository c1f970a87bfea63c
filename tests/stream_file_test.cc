// Stream files: every mode code, every seek origin code, and the two opens the
// RTSP download uses, against real files in a temporary folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/stream_file.h"
#include "support/test_files.h"

namespace zorvane {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Each code should give a C fopen mode string, or null when the code is rejected; a null code must
// also give null.
TEST(StreamFileTest, ModeCodesNameTheirModes) {
  struct Case {
    const char* code;
    const char* mode;  // null: no mode
  };
  const Case cases[] = {
      {"!b", "wb"},   {"!b+", "w+b"}, {"!b<", "a+b"}, {"!b>", "r+b"},   {"!<<>>!", "a+b"},
      {"!<>!", "r+b"}, {"<", "w"},    {"<+", "w+"},   {"<<", "a"},      {"<<x", "a+"},
      {"<>", "r+"},    {">!", "rb"},  {">x", "r"},    {"!", nullptr},   {"!bx", nullptr},
      {"<x", nullptr}, {"", nullptr}, {"x", nullptr}, {nullptr, nullptr},
  };
  for (const Case& c : cases) {
    const char* mode = StreamModeText(c.code);
    if (c.mode == nullptr) {
      // The message prints "(null)" for the null code because streaming a null char pointer is
      // undefined.
      EXPECT_EQ(mode, nullptr) << (c.code ? c.code : "(null)");
    } else {
      ASSERT_NE(mode, nullptr) << c.code;
      EXPECT_STREQ(mode, c.mode) << c.code;
    }
  }
}

TEST(StreamFileTest, AppendOpenCreatesAndAppendsExistingOpenNeedsTheFile) {
  TempDir dir;
  const std::string path = dir.File("a.rm");
  // The file does not exist yet, so this open and the unknown code "?" must both fail.
  EXPECT_EQ(StreamOpen(path.c_str(), "!<>!"), nullptr) << "an existing-file open creates nothing";
  EXPECT_EQ(StreamOpen(path.c_str(), "?"), nullptr);

  std::FILE* f = StreamOpen(path.c_str(), "!<<>>!");
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(StreamWrite(f, "head", 4));
  // A zero-length write still reports success.
  EXPECT_TRUE(StreamWrite(f, "", 0));
  StreamClose(f);
  // Reopening in append mode keeps "head", so the second write lands after it.
  f = StreamOpen(path.c_str(), "!<<>>!");
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(StreamWrite(f, "+tail", 5));
  StreamClose(f);
  EXPECT_EQ(ReadFile(path), "head+tail");

  f = StreamOpen(path.c_str(), "!<>!");
  ASSERT_NE(f, nullptr);
  // StreamSeek returns the position before the move, which is 0 right after opening; the write
  // then replaces byte 4, "+", with "-".
  EXPECT_EQ(StreamSeek(f, 4, "0->"), 0);
  EXPECT_TRUE(StreamWrite(f, "-", 1));
  StreamClose(f);
  EXPECT_EQ(ReadFile(path), "head-tail") << "read-write open overwrites in place";
  // A null stream makes the write fail.
  EXPECT_FALSE(StreamWrite(nullptr, "x", 1));
}

TEST(StreamFileTest, SeekOriginCodes) {
  TempDir dir;
  const std::string path = dir.File("s.bin");
  WriteFile(path, "0123456789");
  struct Case {
    long from;  // position before the call
    long offset;
    const char* origin;
    long after;  // -1: the move fails
  };
  // From position 5 with "1", offsets 2 and -2 both end at 7. "<-1" moves back from the current
  // position (5-2=3). "<-0" counts back from the end (10-4=6). Moving 20 back from 5 fails.
  const Case cases[] = {
      {5, 3, "0->", 3},  {5, -3, "0", 3},   {5, 2, "1", 7},   {5, -2, "1", 7},
      {5, 2, "<-1", 3},  {5, -2, "<x1", 3}, {5, 4, "<-0", 6}, {5, 4, "9", 4},
      {5, -4, "9", -1},  {5, 20, "<-1", -1},
  };
  for (const Case& c : cases) {
    std::FILE* f = StreamOpen(path.c_str(), ">!");
    ASSERT_NE(f, nullptr);
    // Each case reopens the ten-byte file so StreamSeek starts from a known position.
    ASSERT_EQ(std::fseek(f, c.from, SEEK_SET), 0);
    long before = StreamSeek(f, c.offset, c.origin);
    if (c.after < 0) {
      EXPECT_EQ(before, -1) << c.origin << " " << c.offset;
    } else {
      EXPECT_EQ(before, c.from) << c.origin << " " << c.offset;
      // Because the return value is the old position, the new one is checked with ftell.
      EXPECT_EQ(std::ftell(f), c.after) << c.origin << " " << c.offset;
    }
    StreamClose(f);
  }
}

}  // namespace
}  // namespace zorvane
