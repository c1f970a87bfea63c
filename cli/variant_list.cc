/*
 * Builds the --list-variants table from a fetched playlist or manifest. ListVariants sniffs the
 * text with LooksLikeMpd. A DASH manifest is parsed with ParseMpd into one Row per video or audio
 * representation. Anything else goes through ParsePlaylist and gives one Row per master-playlist
 * variant, or a one-line summary for a media playlist. Table sorts the rows, lays them out in
 * fixed-width columns and passes every server-supplied text through VisibleText.
 */
#include "cli/variant_list.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "cli/console.h"
#include "dash/mpd.h"
#include "hls/playlist.h"

namespace zorvane::cli {
namespace {

struct Row {
  std::string kind;
  std::int64_t bandwidth = 0;
  int width = 0;
  int height = 0;
  std::string codecs;
  std::string name;  // the variant's address, or the representation's id
};

// For example, 1280 and 720 give "1280x720"; a zero or negative side gives "-".
std::string Resolution(const Row& row) {
  if (row.width <= 0 || row.height <= 0) return "-";
  return std::to_string(row.width) + "x" + std::to_string(row.height);
}

std::string Table(std::vector<Row> rows, bool withKind) {
  // Highest bandwidth first within each kind, video before audio.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    // Plain string order puts "video" above "audio"; the stable sort keeps rows of equal bandwidth
    // in source order.
    if (a.kind != b.kind) return a.kind > b.kind;  // "video" before "audio"
    return a.bandwidth > b.bandwidth;
  });
  std::string out = withKind ? "track  bandwidth   resolution  codecs           id\n"
                             : "bandwidth   resolution  address\n";
  for (const Row& row : rows) {
    char head[96];
    if (withKind) {
      std::snprintf(head, sizeof head, "%-6s %-11" PRId64 " %-11s %-16s ", row.kind.c_str(),
                    row.bandwidth, Resolution(row).c_str(),
                    row.codecs.empty() ? "-" : VisibleText(row.codecs).c_str());
    } else {
      std::snprintf(head, sizeof head, "%-11" PRId64 " %-11s ", row.bandwidth,
                    Resolution(row).c_str());
    }
    // The name is appended after the fixed buffer, so a long address or id is never cut short.
    out += head + VisibleText(row.name) + "\n";
  }
  return out;
}

}  // namespace

bool ListVariants(std::string_view text, std::string_view url, std::string* table,
                  std::string* error) {
  std::vector<Row> rows;
  if (LooksLikeMpd(text)) {
    const std::optional<Mpd> mpd = ParseMpd(text, url, error);
    if (!mpd) return false;
    for (const MpdRepresentation& r : mpd->representations) {
      if (r.track == MpdTrack::kOther) continue;
      rows.push_back({r.track == MpdTrack::kVideo ? "video" : "audio", r.bandwidth, r.width,
                      r.height, r.codecs, r.id + (r.protectedContent ? " (protected)" : "")});
    }
    if (rows.empty()) {
      *error = "the manifest has no video or audio representation";
      return false;
    }
    *table = Table(std::move(rows), true);
    return true;
  }
  const std::optional<HlsPlaylist> playlist = ParsePlaylist(text, error);
  if (!playlist) return false;
  // For example, three 6 s segments of a playlist that has not ended give "a media playlist of 3
  // segments, 18.0 s (live): no variants".
  if (!playlist->master) {
    double seconds = 0;
    for (const HlsSegment& s : playlist->segments) seconds += s.duration;
    char line[128];
    std::snprintf(line, sizeof line, "a media playlist of %zu segments, %.1f s%s: no variants\n",
                  playlist->segments.size(), seconds, playlist->ended ? "" : " (live)");
    *table = line;
    return true;
  }
  for (const HlsVariant& v : playlist->variants) {
    // Every HLS row has the kind "video", so these rows sort by bandwidth alone.
    rows.push_back({"video", v.bandwidth, v.width, v.height, "", v.uri});
  }
  *table = Table(std::move(rows), false);
  return true;
}

}  // namespace zorvane::cli
