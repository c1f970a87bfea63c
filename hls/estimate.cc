#include "hls/estimate.h"

#include <cmath>
#include <map>

namespace zorvane {

namespace {

struct Sums {
  double timedBytes = 0;
  double timedSeconds = 0;
  double untimedBytes = 0;
  int untimedCount = 0;
};

}  // namespace

StreamEstimate EstimateStream(const std::vector<EstimatePart>& parts) {
  std::map<int, Sums> tracks;
  Sums all;
  double known = 0;
  bool anyKnown = false;
  bool exact = true;
  for (const EstimatePart& p : parts) {
    if (p.bytes < 0) {
      exact = false;
      continue;
    }
    anyKnown = true;
    known += static_cast<double>(p.bytes);
    Sums& own = tracks[p.track];
    for (Sums* s : {&own, &all}) {
      if (p.seconds > 0) {
        s->timedBytes += static_cast<double>(p.bytes);
        s->timedSeconds += p.seconds;
      } else {
        s->untimedBytes += static_cast<double>(p.bytes);
        s->untimedCount += 1;
      }
    }
  }
  if (!anyKnown) return {};
  if (exact) return {.bytes = static_cast<std::int64_t>(known), .exact = true};
  double guessed = 0;
  for (const EstimatePart& p : parts) {
    if (p.bytes >= 0) continue;
    const auto found = tracks.find(p.track);
    const Sums* own = found == tracks.end() ? nullptr : &found->second;
    if (p.seconds > 0) {
      const Sums* from = own != nullptr && own->timedSeconds > 0 ? own : &all;
      if (!(from->timedSeconds > 0)) return {};
      guessed += from->timedBytes / from->timedSeconds * p.seconds;
    } else {
      const Sums* from = own != nullptr && own->untimedCount > 0 ? own : &all;
      if (from->untimedCount > 0) guessed += from->untimedBytes / from->untimedCount;
    }
  }
  const double total = std::round(known + guessed);
  // A playlist's durations are no bound: past 2^62 the reckoning is absurd.
  if (!(total < 4.6e18)) return {};
  return {.bytes = static_cast<std::int64_t>(total), .exact = false};
}

}  // namespace zorvane
