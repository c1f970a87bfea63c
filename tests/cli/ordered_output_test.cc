// The in-order stream behind -o -: bytes given in any order come out in the
// file's order, held within the window, and a failed stream stops every caller.
#include "cli/ordered_output.h"

#include <cerrno>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace zorvane::cli {
namespace {

struct Piece {
  std::int64_t offset;
  int length;
};

struct OrderCase {
  const char* name;
  std::int64_t window;
  std::vector<Piece> pieces;  // given one after another from one thread
  std::string expected;       // written by the end, of the text below
  std::int64_t mostHeld;
};

constexpr const char* kText = "abcdefghijklmnopqrstuvwxyz";

class OrderTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(OrderTest, WritesInFileOrder) {
  const OrderCase& c = GetParam();
  std::string out;
  OrderedOutput output(c.window, [&](const char* data, size_t n) {
    out.append(data, n);
    return 0;
  });
  for (const Piece& p : c.pieces) {
    ASSERT_EQ(output.Take(p.offset, kText + p.offset, p.length), 1)
        << "at " << p.offset << "+" << p.length;
    EXPECT_LE(output.held(), c.window);
  }
  EXPECT_EQ(out, c.expected);
  EXPECT_EQ(output.written(), static_cast<std::int64_t>(c.expected.size()));
  EXPECT_EQ(output.mostHeld(), c.mostHeld);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OrderTest,
    ::testing::Values(
        OrderCase{"InOrder", 4, {{0, 3}, {3, 3}, {6, 4}}, "abcdefghij", 0},
        OrderCase{"LaterFirst", 10, {{4, 4}, {8, 2}, {0, 4}}, "abcdefghij", 6},
        OrderCase{"GapStaysOpen", 8, {{4, 4}}, "", 4},
        // A block fetched anew gives bytes that went out already: skipped.
        OrderCase{"RepeatedBytes", 8, {{0, 6}, {2, 6}, {4, 2}}, "abcdefgh", 0},
        // Held twice at the same place: the longer copy counts.
        OrderCase{"HeldTwice", 8, {{2, 2}, {2, 4}, {0, 2}}, "abcdef", 4},
        OrderCase{"EmptyPiece", 4, {{5, 0}, {0, 2}}, "ab", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OrderedOutputTest, BytesBeyondTheWindowWaitForTheStream) {
  std::string out;
  OrderedOutput output(4, [&](const char* data, size_t n) {
    out.append(data, n);
    return 0;
  });
  // 6..9 ends past 0 + 4: not taken yet.
  EXPECT_EQ(output.Take(6, kText + 6, 4), 0);
  EXPECT_EQ(output.held(), 0);
  std::thread ahead([&] {
    // Taken once the stream has moved on; waits in slices meanwhile.
    while (output.Take(6, kText + 6, 4) == 0) {
    }
  });
  EXPECT_EQ(output.Take(0, kText, 6), 1);
  ahead.join();
  EXPECT_EQ(out, "abcdefghij");
  EXPECT_LE(output.mostHeld(), 4);
}

TEST(OrderedOutputTest, AFailedStreamFailsEveryLaterCall) {
  int calls = 0;
  OrderedOutput output(64, [&](const char*, size_t) {
    ++calls;
    return EPIPE;
  });
  EXPECT_EQ(output.Take(8, kText + 8, 4), 1);  // held, nothing written yet
  EXPECT_EQ(output.Take(0, kText, 8), -EPIPE);
  EXPECT_EQ(output.error(), EPIPE);
  EXPECT_EQ(output.Take(12, kText + 12, 2), -EPIPE);
  EXPECT_EQ(output.written(), 0);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace zorvane::cli
