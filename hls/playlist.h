// HLS playlists (RFC 8216) read into what a download needs: the variants of a
// master playlist, or the segments of a media playlist with their byte
// ranges, keys and init sections. A playlist comes from a server and is read
// as hostile text: every length, count and number is bounded.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvane {

// Bounds of what a playlist may hold; past them it is refused.
inline constexpr std::size_t kPlaylistMaxBytes = 8 * 1024 * 1024;
inline constexpr std::size_t kPlaylistMaxLine = 16 * 1024;
inline constexpr std::size_t kPlaylistMaxSegments = 200000;
inline constexpr std::size_t kPlaylistMaxVariants = 1000;
inline constexpr std::size_t kPlaylistMaxKeys = 10000;
inline constexpr std::size_t kPlaylistMaxMaps = 1000;
inline constexpr std::size_t kPlaylistMaxRenditions = 1000;
// Largest number a playlist may write (lengths, offsets, sequence numbers).
inline constexpr std::int64_t kPlaylistMaxNumber = (std::int64_t{1} << 53);

struct HlsVariant {
  std::string uri;
  std::int64_t bandwidth = 0;
  int width = 0;
  int height = 0;
  std::string audioGroup;  // AUDIO="...": the group of its audio renditions
};

// An EXT-X-MEDIA line: a rendition of a group (another language, another
// audio track). Without a URI it is carried in the variant's own stream.
struct HlsRendition {
  enum class Type { kAudio, kVideo, kSubtitles, kClosedCaptions };
  Type type = Type::kAudio;
  std::string groupId;
  std::string name;
  std::string language;
  std::string uri;
  bool isDefault = false;
  bool autoselect = false;
};

struct HlsKey {
  enum class Method { kNone, kAes128, kSampleAes, kOther };
  Method method = Method::kNone;
  std::string methodText;
  std::string uri;
  bool hasIv = false;
  std::array<unsigned char, 16> iv{};
  std::string keyFormat;  // empty: identity
};

// A part of a resource: from `offset`, `length` bytes; length -1: the whole.
struct HlsRange {
  std::int64_t offset = 0;
  std::int64_t length = -1;
};

struct HlsMap {
  std::string uri;
  HlsRange range;
};

struct HlsSegment {
  std::string uri;
  HlsRange range;
  double duration = 0;     // seconds, as the playlist says
  std::int64_t sequence = 0;
  int key = -1;            // index in keys; -1: not encrypted
  int map = -1;            // index in maps; -1: no init section
  bool discontinuity = false;
};

struct HlsPlaylist {
  bool master = false;
  bool ended = false;  // EXT-X-ENDLIST: the playlist is complete (not live)
  std::int64_t targetDuration = 0;  // EXT-X-TARGETDURATION, seconds; 0: not given
  std::vector<HlsVariant> variants;
  std::vector<HlsRendition> renditions;
  std::vector<HlsSegment> segments;
  std::vector<HlsKey> keys;
  std::vector<HlsMap> maps;
};

// The playlist in `text`; absent with a one-line reason in *error when it is
// no playlist or passes a bound.
std::optional<HlsPlaylist> ParsePlaylist(std::string_view text, std::string* error);

// The variant a download takes by default: the highest BANDWIDTH (the first
// of equals); -1 when there is none.
int BestVariant(const HlsPlaylist& playlist);

// The audio rendition a download of `variant` takes beside its video: of
// the group's AUDIO renditions the DEFAULT=YES one, else the AUTOSELECT=YES
// one, else the first; -1 when the variant names no group or the group has
// none. A rendition without a URI is in the variant's own stream.
int ChosenAudio(const HlsPlaylist& playlist, const HlsVariant& variant);

// The 16-byte IV of a segment without one of its own: its media sequence
// number, big-endian (RFC 8216, 5.2).
std::array<unsigned char, 16> SequenceIv(std::int64_t sequence);

}  // namespace zorvane
