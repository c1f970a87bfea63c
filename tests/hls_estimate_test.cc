// The size a stream is reckoned at before all of its parts arrived.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "hls/estimate.h"

namespace zorvane {
namespace {

// One row of the table: the parts of a stream in playlist order, and the reckoning EstimateStream
// must give for them.
struct Case {
  const char* what;
  std::vector<EstimatePart> parts;
  // Expected size in bytes, or -1 where no reckoning can be made: no parts, nothing arrived yet,
  // or playing times too large.
  std::int64_t bytes;
  bool exact;
};

// A part with a playing time, where bytes of -1 means it has not arrived. Parts of one track go by
// that track's rate: track 0 at 1000 bytes per 10 s and track 1 at 100 per 10 s give 2000 + 200 =
// 2200.
EstimatePart Timed(double seconds, std::int64_t bytes = -1, int track = 0) {
  return {.seconds = seconds, .track = track, .bytes = bytes};
}
// A part with no playing time, such as an init section. When no part has a time, a missing part
// takes the average size of those that arrived: 500 and 300 average 400, giving 1600 for four
// parts.
EstimatePart Untimed(std::int64_t bytes = -1, int track = 0) {
  return {.seconds = 0, .track = track, .bytes = bytes};
}

TEST(StreamEstimate, Rules) {
  // For the rate rows, 1000 bytes in 10 s is 100 bytes a second, so three more 10 s parts add
  // 3000, for 4000. A negative or NaN time counts as none, so 10 and 20 average 15 for the last
  // part, 45 in all.
  const Case cases[] = {
      {"nothing arrived yet", {Timed(10), Timed(10)}, -1, false},
      {"no parts", {}, -1, false},
      {"every size known: exact", {Untimed(100), Timed(10, 1000), Timed(4, 30)}, 1130, true},
      {"byte ranges known up front", {Timed(10, 700), Timed(10, 800)}, 1500, true},
      {"the bytes per second of what arrived, times the playing time left",
       {Timed(10, 1000), Timed(10), Timed(10), Timed(10)}, 4000, false},
      {"a shorter part reckoned shorter", {Timed(10, 1000), Timed(5)}, 1500, false},
      {"the rate of all that arrived", {Timed(10, 1000), Timed(30, 1000), Timed(20)}, 3000, false},
      {"an init section not yet here counts nothing", {Untimed(), Timed(10, 1000), Timed(10)},
       2000, false},
      {"only an init section here: no rate to go by", {Untimed(100), Timed(10), Timed(10)}, -1,
       false},
      {"each track at its own rate",
       {Timed(10, 1000, 0), Timed(10, -1, 0), Timed(10, 100, 1), Timed(10, -1, 1)}, 2200, false},
      {"a track with nothing here yet takes the rate of all",
       {Timed(10, 1000, 0), Timed(10, -1, 0), Timed(10, -1, 1)}, 3000, false},
      {"no playing times: the average part", {Untimed(500), Untimed(300), Untimed(), Untimed()},
       1600, false},
      {"an untimed part of a track with none here takes the average of all",
       {Untimed(100, 0), Timed(10, 1000, 0), Untimed(-1, 1), Timed(10, 1000, 1)}, 2200, false},
      {"absurd playing times give no reckoning", {Timed(1, 1000), Timed(1e300)}, -1, false},
      {"a negative or NaN playing time counts as none",
       {Untimed(10), Timed(-5, 20), Timed(std::nan(""))}, 45, false},
  };
  for (const Case& c : cases) {
    const StreamEstimate e = EstimateStream(c.parts);
    EXPECT_EQ(e.bytes, c.bytes) << c.what;
    EXPECT_EQ(e.exact, c.exact) << c.what;
  }
}

}  // namespace
}  // namespace zorvane
