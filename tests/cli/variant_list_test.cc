// --list-variants' table: what a playlist or manifest offers, best first,
// with whatever the server wrote made visible rather than obeyed.
#include "cli/variant_list.h"

#include <gtest/gtest.h>

#include <string>

namespace zorvane::cli {
namespace {

// Runs ListVariants on an HLS master playlist, an HLS media playlist and a DASH manifest. It
// checks the exact table for each, and checks that two inputs are refused.
TEST(VariantListTest, ListsWhatThePlaylistOrManifestOffers) {
  struct Case {
    const char* name;
    std::string text;
    // The expected text, byte for byte; empty means ListVariants must return false and fill in an
    // error.
    std::string table;  // empty: refused
  };
  // The audio set comes first in the document and lo comes before hi. The expected table puts
  // video first, and higher bandwidth first within it, so the order comes from ListVariants and
  // not from the file.
  const std::string mpd =
      "<?xml version=\"1.0\"?>\n"
      "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
      "mediaPresentationDuration=\"PT4S\"><Period>"
      "<AdaptationSet mimeType=\"audio/mp4\"><Representation id=\"a1\" bandwidth=\"64000\" "
      "codecs=\"mp4a.40.2\"><SegmentTemplate media=\"a$Number$.m4s\" initialization=\"ai.mp4\" "
      "duration=\"2\" timescale=\"1\"/></Representation></AdaptationSet>"
      "<AdaptationSet mimeType=\"video/mp4\">"
      "<Representation id=\"lo\" bandwidth=\"300000\" width=\"320\" height=\"180\" "
      "codecs=\"avc1.42c00d\"><SegmentTemplate media=\"l$Number$.m4s\" initialization=\"li.mp4\" "
      "duration=\"2\" timescale=\"1\"/></Representation>"
      "<Representation id=\"hi\" bandwidth=\"900000\" width=\"640\" height=\"360\" "
      "codecs=\"avc1.64001e\"><SegmentTemplate media=\"h$Number$.m4s\" initialization=\"hi.mp4\" "
      "duration=\"2\" timescale=\"1\"/></Representation>"
      "</AdaptationSet></Period></MPD>\n";
  // In the master row, the variant without RESOLUTION shows "-", and the rows come out by
  // bandwidth, 2500000, 800000, 100. The raw ESC and BEL bytes in its address come out as
  // backslash-x text. The media row totals 2.0 + 1.5 = 3.5 s.
  const Case cases[] = {
      {"master, best first, hostile address made visible",
       "#EXTM3U\n"
       "#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360\nlow/index.m3u8\n"
       "#EXT-X-STREAM-INF:BANDWIDTH=2500000,RESOLUTION=1280x720\nhi/index.m3u8\n"
       "#EXT-X-STREAM-INF:BANDWIDTH=100\nevil\x1b]0;title\x07.m3u8\n",
       "bandwidth   resolution  address\n"
       "2500000     1280x720    hi/index.m3u8\n"
       "800000      640x360     low/index.m3u8\n"
       "100         -           evil\\x1b]0;title\\x07.m3u8\n"},
      {"media playlist",
       "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\na.ts\n#EXTINF:1.5,\nb.ts\n"
       "#EXT-X-ENDLIST\n",
       "a media playlist of 2 segments, 3.5 s: no variants\n"},
      {"manifest, video before audio",
       mpd,
       "track  bandwidth   resolution  codecs           id\n"
       "video  900000      640x360     avc1.64001e      hi\n"
       "video  300000      320x180     avc1.42c00d      lo\n"
       "audio  64000       -           mp4a.40.2        a1\n"},
      {"neither", std::string("\x47\x40\x11\x10\0\0", 6), ""},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string table;
    std::string error;
    // The base address is passed, yet the table shows relative addresses as the playlist wrote
    // them.
    const bool ok = ListVariants(c.text, "http://127.0.0.1:1/x", &table, &error);
    // Success must match exactly the rows that expect a table, and the error is printed on a
    // mismatch.
    EXPECT_EQ(ok, !c.table.empty()) << error;
    if (ok) {
      EXPECT_EQ(table, c.table);
    } else {
      EXPECT_FALSE(error.empty());
    }
  }
}

}  // namespace
}  // namespace zorvane::cli
