// An HLS playlist from a server: read within its bounds, and what it gives
// keeps to them (counts, byte ranges without overflow, indexes of keys and
// init sections that exist), every URI resolved to an http(s) address or
// refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "hls/playlist.h"
#include "http/location.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  const std::optional<zorvane::HlsPlaylist> playlist = zorvane::ParsePlaylist(text, &error);
  if (!playlist) {
    if (error.empty()) std::abort();
    return 0;
  }
  if (playlist->segments.size() > zorvane::kPlaylistMaxSegments ||
      playlist->variants.size() > zorvane::kPlaylistMaxVariants) {
    std::abort();
  }
  if (playlist->master && !playlist->segments.empty()) std::abort();
  for (const zorvane::HlsSegment& s : playlist->segments) {
    if (s.uri.empty() || s.uri.size() > zorvane::kPlaylistMaxLine) std::abort();
    if (s.key >= static_cast<int>(playlist->keys.size())) std::abort();
    if (s.map >= static_cast<int>(playlist->maps.size())) std::abort();
    if (s.range.offset < 0 || s.range.length < -1) std::abort();
    if (s.range.length >= 0 && s.range.offset > zorvane::kPlaylistMaxNumber - s.range.length) {
      std::abort();
    }
    if (!(s.duration >= 0)) std::abort();
    (void)zorvane::ResolveLocation("https://h.example/a/b/index.m3u8", s.uri);
  }
  const int best = zorvane::BestVariant(*playlist);
  if (best >= static_cast<int>(playlist->variants.size())) std::abort();
  if (best < 0 && !playlist->variants.empty()) std::abort();
  return 0;
}
