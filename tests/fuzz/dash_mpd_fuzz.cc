// A DASH manifest from a server: read within its bounds (size, nesting,
// counts), and what it gives keeps to them: segment lists no longer than the
// bound, byte ranges without overflow, every address http or https. The
// input's tail also goes through the sidx reader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "dash/mpd.h"
#include "dash/sidx.h"

namespace {

void CheckRange(const zorvane::MpdRange& r) {
  if (r.offset < 0 || r.length < -1 || r.length == 0) std::abort();
  if (r.length > 0 && r.offset > zorvane::kMpdMaxNumber - r.length + 1) std::abort();
}

void CheckUrl(const std::string& url) {
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  const std::optional<zorvane::Mpd> mpd =
      zorvane::ParseMpd(text, "https://h.example/a/b/manifest.mpd", &error);
  if (!mpd) {
    if (error.empty()) std::abort();
  } else if (!mpd->dynamic) {
    if (mpd->representations.empty() || mpd->periods < 1) std::abort();
    for (const zorvane::MpdRepresentation& rep : mpd->representations) {
      std::optional<zorvane::MpdSegment> init;
      std::vector<zorvane::MpdSegment> segments;
      if (!zorvane::ExpandSegments(*mpd, rep, &init, &segments, &error)) {
        if (error.empty()) std::abort();
        continue;
      }
      if (segments.empty() || segments.size() > zorvane::kMpdMaxSegments) std::abort();
      if (init) CheckUrl(init->url);
      for (const zorvane::MpdSegment& s : segments) {
        CheckUrl(s.url);
        CheckRange(s.range);
      }
    }
    for (zorvane::MpdTrack t : {zorvane::MpdTrack::kVideo, zorvane::MpdTrack::kAudio}) {
      const int best = zorvane::BestRepresentation(*mpd, t, 1000000);
      if (best >= static_cast<int>(mpd->representations.size())) std::abort();
    }
  }
  const std::optional<std::vector<zorvane::MpdRange>> ranges =
      zorvane::ReadSidx(text, static_cast<std::int64_t>(size) * 4096, &error);
  if (ranges) {
    if (ranges->empty()) std::abort();
    for (const zorvane::MpdRange& r : *ranges) CheckRange(r);
  }
  return 0;
}
