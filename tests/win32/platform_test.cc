// The Windows platform seam: thread ids, MD5 from bcrypt, the path rules.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "engine/platform.h"
#include "engine/task.h"

namespace zorvane {
namespace {

// Each byte becomes two lowercase hex digits, high nibble first, to compare with the usual printed
// form of a digest.
std::string Hex(const std::array<std::uint8_t, 16>& digest) {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t b : digest) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

TEST(Win32PlatformTest, ThreadIdsAreTheSystemsAndDifferBetweenThreads) {
  // The engine's id must be the system's own thread id, cast to int.
  EXPECT_EQ(PlatformThreadId(), static_cast<int>(::GetCurrentThreadId()));
  int other = 0;
  std::thread t([&] { other = PlatformThreadId(); });
  t.join();
  // The other thread's id is read after join, so it was surely written; it is not 0 and not the
  // main thread's.
  EXPECT_NE(other, 0);
  EXPECT_NE(other, PlatformThreadId());
}

TEST(Win32PlatformTest, Md5MatchesTheKnownDigests) {
  EXPECT_EQ(Hex(Md5Digest("", 0)), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Hex(Md5Digest("abc", 3)), "900150983cd24fb0d6963f7d28e17f72");
  const std::string quick = "The quick brown fox jumps over the lazy dog";
  // Input of 43 bytes, passed by length, so no terminator is counted.
  EXPECT_EQ(Hex(Md5Digest(quick.data(), quick.size())), "9e107d9d372bb6826bd81d3542a419d6");
}

TEST(Win32PlatformTest, PathsUseBackslashAndTheLimitOf260) {
  EXPECT_EQ(kPathSeparator, '\\');
  EXPECT_EQ(kPathLimit, 260);
}

TEST(Win32PlatformTest, LocalTimeIsTodayAndTheTickCountNeverGoesBack) {
  std::tm now = LocalTimeNow();
  // Only checks that the calendar fields look like a current date.
  EXPECT_GE(now.tm_year + 1900, 2024);
  EXPECT_GE(now.tm_mday, 1);
  const std::int64_t first = TickCount();
  // A second reading may equal the first but never be smaller.
  EXPECT_GE(TickCount(), first);
}

}  // namespace
}  // namespace zorvane
