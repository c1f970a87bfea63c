// DASH manifests (MPD, ISO/IEC 23009-1) read into what a download needs: the
// representations of the first period, each with where its init section and
// segments are (SegmentTemplate with or without a SegmentTimeline,
// SegmentList, SegmentBase with an index range). A manifest comes from a
// server and is read as hostile text: sizes, counts and numbers are bounded,
// and its addresses are resolved against the manifest's own, http and https
// only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvane {

// Most segments one representation may have; past it the manifest is refused.
inline constexpr std::size_t kMpdMaxSegments = 200000;
// Largest number a manifest may write (times, numbers, byte offsets).
inline constexpr std::int64_t kMpdMaxNumber = (std::int64_t{1} << 53);
// Longest presentation accepted, in seconds (a year).
inline constexpr double kMpdMaxSeconds = 366.0 * 24 * 3600;

// A part of a resource: from `offset`, `length` bytes; length -1: the whole.
struct MpdRange {
  std::int64_t offset = 0;
  std::int64_t length = -1;
};

struct MpdSegment {
  std::string url;  // absolute http or https
  MpdRange range;
  double seconds = 0;  // its playing time, where the manifest gives one; 0: not given
};

enum class MpdTrack { kVideo, kAudio, kOther };

struct MpdTimelineEntry {
  std::int64_t t = -1;  // -1: where the entry before ended
  std::int64_t d = 0;
  std::int64_t r = 0;  // -1: until the next entry's t or the period's end
};

// Where a representation's segments are, its inherited attributes merged.
struct MpdAddressing {
  enum class Kind { kNone, kTemplate, kList, kBase };
  Kind kind = Kind::kNone;
  std::string base;  // the representation's resolved BaseURL
  std::int64_t timescale = 1;
  std::int64_t duration = 0;
  std::int64_t startNumber = 1;
  std::int64_t presentationTimeOffset = 0;
  // SegmentTemplate
  std::string media;
  std::string initialization;
  bool hasTimeline = false;
  std::vector<MpdTimelineEntry> timeline;
  // SegmentList and SegmentBase: the init section's address and range
  bool hasInit = false;
  MpdSegment init;
  std::vector<MpdSegment> list;
  // SegmentBase: the bytes of the index (a sidx box) in `base`
  MpdRange indexRange;
};

struct MpdRepresentation {
  std::string id;
  MpdTrack track = MpdTrack::kOther;
  std::int64_t bandwidth = 0;
  int width = 0;
  int height = 0;
  std::string codecs;
  std::string mimeType;  // its own or its adaptation set's
  bool protectedContent = false;  // a ContentProtection applies to it
  MpdAddressing addressing;
};

struct Mpd {
  bool dynamic = false;  // type="dynamic": live, not read further
  int periods = 0;
  double periodSeconds = 0;  // the first period's length
  std::vector<MpdRepresentation> representations;
};

// Whether `text` is a DASH manifest rather than an HLS playlist.
bool LooksLikeMpd(std::string_view text);

// The manifest in `text`, its addresses resolved against `mpdUrl` (the
// address it came from after redirects); absent with a one-line reason in
// *error when it is no manifest or passes a bound.
std::optional<Mpd> ParseMpd(std::string_view text, std::string_view mpdUrl, std::string* error);

// The init section (absent when there is none) and segments of a
// representation of template or list addressing, in order; false with the
// reason in *error when they pass a bound. A SegmentBase representation has
// its segments in its index: see ReadSidx (dash/sidx.h).
bool ExpandSegments(const Mpd& mpd, const MpdRepresentation& rep, std::optional<MpdSegment>* init,
                    std::vector<MpdSegment>* segments, std::string* error);

// The representation of `track` a download takes: the highest bandwidth not
// above maxBandwidth (0: no limit), else the highest of all; the first of
// equals. -1 when the manifest has none of that track.
int BestRepresentation(const Mpd& mpd, MpdTrack track, std::int64_t maxBandwidth);

}  // namespace zorvane
