// How large a stream will be before all of it arrived: its parts' sizes are
// known as they arrive (or up front, from byte ranges), and the others are
// reckoned from the bytes per second of the parts of their own track that
// arrived, times their playing time.
#pragma once

#include <cstdint>
#include <vector>

namespace zorvane {

struct EstimatePart {
  double seconds = 0;      // playing time; 0 for an init section or when not given
  int track = 0;           // parts of one track share a bitrate
  std::int64_t bytes = -1;  // -1 while not known
};

struct StreamEstimate {
  std::int64_t bytes = -1;  // -1: no estimate yet
  bool exact = false;       // every part's size is known
};

// The parts' bytes in all. A part of unknown size that plays for some time
// takes the bytes per second of its track's known timed parts, or of all
// known timed parts when its track has none yet; one without a playing time
// takes the average of the known untimed parts (its track's, else all), or
// nothing when there is none (init sections are small beside the media).
// No estimate while a timed part has no rate to go by, or while no size at
// all is known.
StreamEstimate EstimateStream(const std::vector<EstimatePart>& parts);

}  // namespace zorvane
