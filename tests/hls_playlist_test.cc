/*
 * Checks the HLS playlist reader against literal playlist texts: ParsePlaylist either returns an
 * HlsPlaylist holding segments, maps, keys, variants and renditions, or returns nothing and writes
 * a reason to the error string. Segments refer to their key and map by index into the playlist's
 * vectors, with -1 for none. BestVariant and ChosenAudio run on a playlist that was parsed first,
 * to pick a variant and that variant's audio rendition. Refused inputs, attribute reading and
 * audio choice are each driven by a table of cases. The size limits are checked one past each
 * constant, and IsPlaylistAddress is checked for each TaskParam playlist mode.
 */
#include <gtest/gtest.h>

#include <string>

#include "hls/hls_driver.h"
#include "hls/playlist.h"

namespace zorvane {
namespace {

TEST(HlsPlaylist, MediaPlaylistWithRangesKeysAndInitSections) {
  std::string error;
  // The text opens with a UTF-8 byte order mark and mixes CRLF and LF line ends; neither may get
  // it refused, nor may the comment line or the title after EXTINF's comma.
  const std::optional<HlsPlaylist> p = ParsePlaylist(
      "\xEF\xBB\xBF#EXTM3U\r\n"
      "#EXT-X-MEDIA-SEQUENCE:7\r\n"
      "#EXT-X-MAP:URI=\"init.mp4\",BYTERANGE=\"720@0\"\n"
      "#EXT-X-KEY:METHOD=AES-128,URI=\"k.bin\",IV=0x0102\n"
      "#EXTINF:2.5,title\n"
      "#EXT-X-BYTERANGE:1000@720\n"
      "all.mp4\n"
      "# a comment\n"
      "#EXTINF:1.25,\n"
      "#EXT-X-BYTERANGE:500\n"
      "all.mp4\n"
      "#EXT-X-KEY:METHOD=NONE\n"
      "#EXT-X-DISCONTINUITY\n"
      "#EXTINF:1,\n"
      "next.ts\n"
      "#EXT-X-ENDLIST\n",
      &error);
  ASSERT_TRUE(p) << error;
  EXPECT_FALSE(p->master);
  EXPECT_TRUE(p->ended);
  ASSERT_EQ(p->segments.size(), 3u);
  // The one EXT-X-MAP stays in force: the third segment still has map 0, even after the key change
  // and the discontinuity.
  ASSERT_EQ(p->maps.size(), 1u);
  EXPECT_EQ(p->maps[0].range.offset, 0);
  EXPECT_EQ(p->maps[0].range.length, 720);
  ASSERT_EQ(p->keys.size(), 1u);
  EXPECT_EQ(p->keys[0].method, HlsKey::Method::kAes128);
  EXPECT_TRUE(p->keys[0].hasIv);
  // The IV 0x0102 is placed at the right of its 16 bytes, so only the last two bytes hold 01 and
  // 02.
  EXPECT_EQ(p->keys[0].iv[14], 0x01);
  EXPECT_EQ(p->keys[0].iv[15], 0x02);
  EXPECT_EQ(p->segments[0].range.offset, 720);
  EXPECT_EQ(p->segments[0].range.length, 1000);
  EXPECT_DOUBLE_EQ(p->segments[0].duration, 2.5);
  // Sequence numbers start at the EXT-X-MEDIA-SEQUENCE value and count up once per segment, so the
  // third segment is 7 + 2 = 9.
  EXPECT_EQ(p->segments[0].sequence, 7);
  EXPECT_EQ(p->segments[0].key, 0);
  // Without an offset the range goes on from the previous one.
  EXPECT_EQ(p->segments[1].range.offset, 1720);
  EXPECT_EQ(p->segments[1].range.length, 500);
  // METHOD=NONE ends the AES-128 key: the third segment has key -1, while keys still holds only
  // the one entry.
  EXPECT_EQ(p->segments[2].key, -1);
  // A segment without EXT-X-BYTERANGE has length -1.
  EXPECT_EQ(p->segments[2].range.length, -1);
  EXPECT_TRUE(p->segments[2].discontinuity);
  EXPECT_EQ(p->segments[2].sequence, 9);
  EXPECT_EQ(p->segments[2].map, 0);
}

TEST(HlsPlaylist, MasterPlaylistBestVariant) {
  std::string error;
  const std::optional<HlsPlaylist> p = ParsePlaylist(
      "#EXTM3U\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=150000,RESOLUTION=80x60,CODECS=\"a,b\"\nlow.m3u8\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=900000,RESOLUTION=1920x1080\nhigh.m3u8\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=900000\nsame.m3u8\n",
      &error);
  ASSERT_TRUE(p) << error;
  EXPECT_TRUE(p->master);
  ASSERT_EQ(p->variants.size(), 3u);
  // Variants 1 and 2 share the top bandwidth of 900000. Index 1 is expected: it comes first and is
  // the only one of the two with a resolution.
  EXPECT_EQ(BestVariant(*p), 1);
  EXPECT_EQ(p->variants[1].width, 1920);
  EXPECT_EQ(p->variants[1].height, 1080);
}

TEST(HlsPlaylist, SequenceIvIsBigEndian) {
  const auto iv = SequenceIv(0x0102);
  // Bytes 0 to 13 stay zero, and 0x0102 fills the last two, most significant byte first.
  for (int i = 0; i < 14; ++i) EXPECT_EQ(iv[i], 0) << i;
  EXPECT_EQ(iv[14], 1);
  EXPECT_EQ(iv[15], 2);
}

struct Bad {
  const char* name;
  std::string text;
};

class HlsPlaylistRefused : public ::testing::TestWithParam<Bad> {};

// Every refused text must make ParsePlaylist return nothing and leave a reason in error.
TEST_P(HlsPlaylistRefused, WithAReason) {
  std::string error;
  EXPECT_FALSE(ParsePlaylist(GetParam().text, &error));
  EXPECT_FALSE(error.empty());
}

// Nul passes an explicit length of 15 so the string keeps the bytes after the NUL. TooLarge is
// kPlaylistMaxBytes newlines plus the header line, and LongLine is one character past
// kPlaylistMaxLine.
INSTANTIATE_TEST_SUITE_P(
    Cases, HlsPlaylistRefused,
    ::testing::Values(
        Bad{"NoHeader", "#EXTINF:1,\na.ts\n"},
        Bad{"Empty", ""},
        Bad{"HugeNumber", "#EXTM3U\n#EXT-X-BYTERANGE:99999999999999999999999@0\na.ts\n"},
        Bad{"RangeOverflow", "#EXTM3U\n#EXT-X-BYTERANGE:9007199254740992@9007199254740992\na.ts\n"},
        Bad{"NegativeLength", "#EXTM3U\n#EXT-X-BYTERANGE:-5@0\na.ts\n"},
        Bad{"RangeWithoutStart", "#EXTM3U\n#EXT-X-BYTERANGE:100\na.ts\n"},
        Bad{"BadDuration", "#EXTM3U\n#EXTINF:abc,\na.ts\n"},
        Bad{"UnclosedQuote", "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\n"},
        Bad{"LongIv", "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\",IV=0x" + std::string(40, 'a') + "\n"},
        Bad{"VariantWithoutUri", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n"},
        Bad{"VariantWithoutBandwidth", "#EXTM3U\n#EXT-X-STREAM-INF:RESOLUTION=1x1\na.m3u8\n"},
        Bad{"VariantsAndSegments",
            "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\na.m3u8\n#EXTINF:1,\nb.ts\n"},
        Bad{"LongLine", "#EXTM3U\n" + std::string(kPlaylistMaxLine + 1, 'a') + "\n"},
        Bad{"Nul", std::string("#EXTM3U\na\0b.ts\n", 15)},
        Bad{"TooLarge", "#EXTM3U\n" + std::string(kPlaylistMaxBytes, '\n')},
        Bad{"MediaWithoutType", "#EXTM3U\n#EXT-X-MEDIA:GROUP-ID=\"a\",NAME=\"x\"\n"},
        Bad{"MediaWithoutGroup", "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,NAME=\"x\"\n"},
        Bad{"MediaEmptyGroup", "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"\"\n"},
        Bad{"MediaLongGroup",
            "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"" + std::string(257, 'g') + "\"\n"},
        Bad{"MediaUnknownType", "#EXTM3U\n#EXT-X-MEDIA:TYPE=SMELL,GROUP-ID=\"a\"\n"},
        Bad{"MediaEmptyUri", "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",URI=\"\"\n"},
        Bad{"ClosedCaptionsWithUri",
            "#EXTM3U\n#EXT-X-MEDIA:TYPE=CLOSED-CAPTIONS,GROUP-ID=\"c\",URI=\"c.m3u8\"\n"},
        Bad{"MediaDefaultNotYesNo",
            "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",DEFAULT=yes\n"},
        Bad{"MediaUnclosedQuote", "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\n"},
        Bad{"MediaInMediaPlaylist",
            "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\"\n#EXTINF:1,\nb.ts\n"},
        Bad{"VariantEmptyAudioGroup",
            "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1,AUDIO=\"\"\na.m3u8\n"}),
    [](const ::testing::TestParamInfo<Bad>& info) { return std::string(info.param.name); });

// EXT-X-MEDIA attribute lists: what is read of each.
struct MediaCase {
  const char* name;
  const char* line;
  HlsRendition want;
};

class HlsMediaAttributes : public ::testing::TestWithParam<MediaCase> {};

// The rendition line is wrapped in a master playlist with one variant, because an EXT-X-MEDIA line
// beside segments is refused.
TEST_P(HlsMediaAttributes, Read) {
  std::string error;
  const std::optional<HlsPlaylist> p = ParsePlaylist(
      std::string("#EXTM3U\n") + GetParam().line + "\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n",
      &error);
  ASSERT_TRUE(p) << error;
  EXPECT_TRUE(p->master);
  ASSERT_EQ(p->renditions.size(), 1u);
  const HlsRendition& got = p->renditions[0];
  const HlsRendition& want = GetParam().want;
  EXPECT_EQ(got.type, want.type);
  EXPECT_EQ(got.groupId, want.groupId);
  EXPECT_EQ(got.name, want.name);
  EXPECT_EQ(got.language, want.language);
  EXPECT_EQ(got.uri, want.uri);
  EXPECT_EQ(got.isDefault, want.isDefault);
  EXPECT_EQ(got.autoselect, want.autoselect);
}

using T = HlsRendition::Type;
// Attributes may come in any order with blanks around the commas, and a comma inside quotes does
// not split a value, so URI stays a,b.m3u8. A NAME longer than 256 bytes is cut to its first 256,
// while a GROUP-ID of 257 bytes is refused in the table above.
INSTANTIATE_TEST_SUITE_P(
    Cases, HlsMediaAttributes,
    ::testing::Values(
        MediaCase{"AudioWithUri",
                  "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"English\",LANGUAGE=\"en\","
                  "DEFAULT=YES,AUTOSELECT=YES,URI=\"audio/en.m3u8\"",
                  {T::kAudio, "aud", "English", "en", "audio/en.m3u8", true, true}},
        MediaCase{"AudioInTheVariant",
                  "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"main\",DEFAULT=NO",
                  {T::kAudio, "aud", "main", "", "", false, false}},
        MediaCase{"AnyOrderWithSpaces",
                  "#EXT-X-MEDIA:URI=\"a,b.m3u8\" , AUTOSELECT=YES,GROUP-ID=\"g 1\",TYPE=AUDIO",
                  {T::kAudio, "g 1", "", "", "a,b.m3u8", false, true}},
        MediaCase{"UnknownAttributesIgnored",
                  "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",CHANNELS=\"2\",X-THING=7",
                  {T::kAudio, "a", "", "", "", false, false}},
        MediaCase{"Subtitles",
                  "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"s\",NAME=\"de\",URI=\"s.m3u8\"",
                  {T::kSubtitles, "s", "de", "", "s.m3u8", false, false}},
        MediaCase{"ClosedCaptions",
                  "#EXT-X-MEDIA:TYPE=CLOSED-CAPTIONS,GROUP-ID=\"cc\",INSTREAM-ID=\"CC1\"",
                  {T::kClosedCaptions, "cc", "", "", "", false, false}},
        MediaCase{"Video",
                  "#EXT-X-MEDIA:TYPE=VIDEO,GROUP-ID=\"v\",URI=\"angle.m3u8\"",
                  {T::kVideo, "v", "", "", "angle.m3u8", false, false}},
        MediaCase{"LongNameCut",
                  "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn"
                  "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn"
                  "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn"
                  "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn"
                  "xyz\"",
                  {T::kAudio, "a", std::string(256, 'n'), "", "", false, false}}),
    [](const ::testing::TestParamInfo<MediaCase>& info) { return std::string(info.param.name); });

// Which audio rendition a variant takes: the group's DEFAULT=YES one, else
// AUTOSELECT=YES, else the first; another group's or another type's never.
struct AudioChoice {
  const char* name;
  const char* renditions;
  const char* group;  // the variant's AUDIO attribute, "" for none
  int want;
};

class HlsChosenAudio : public ::testing::TestWithParam<AudioChoice> {};

TEST_P(HlsChosenAudio, Chosen) {
  std::string variant = "#EXT-X-STREAM-INF:BANDWIDTH=1";
  // An empty group leaves the AUDIO attribute out, and the parsed audioGroup must then be empty
  // too.
  if (*GetParam().group != '\0') variant += std::string(",AUDIO=\"") + GetParam().group + "\"";
  std::string error;
  const std::optional<HlsPlaylist> p = ParsePlaylist(
      std::string("#EXTM3U\n") + GetParam().renditions + variant + "\nv.m3u8\n", &error);
  ASSERT_TRUE(p) << error;
  ASSERT_EQ(p->variants.size(), 1u);
  EXPECT_EQ(p->variants[0].audioGroup, GetParam().group);
  // ChosenAudio gives an index into renditions, or -1 when the variant names no group or no
  // rendition belongs to its group.
  EXPECT_EQ(ChosenAudio(*p, p->variants[0]), GetParam().want);
}

// M builds one AUDIO EXT-X-MEDIA line by joining literals, so several M calls side by side form a
// single string.
#define M(attrs) "#EXT-X-MEDIA:TYPE=AUDIO," attrs "\n"
// OwnGroupOnly passes over group b's DEFAULT=YES rendition and picks index 1. DefaultWithoutUri
// shows that a DEFAULT=YES rendition is chosen even without a URI.
INSTANTIATE_TEST_SUITE_P(
    Cases, HlsChosenAudio,
    ::testing::Values(
        AudioChoice{"Default", M("GROUP-ID=\"a\",URI=\"1\"") M("GROUP-ID=\"a\",AUTOSELECT=YES,URI=\"2\"")
                        M("GROUP-ID=\"a\",DEFAULT=YES,URI=\"3\""),
                    "a", 2},
        AudioChoice{"Autoselect", M("GROUP-ID=\"a\",URI=\"1\"") M("GROUP-ID=\"a\",AUTOSELECT=YES,URI=\"2\""),
                    "a", 1},
        AudioChoice{"First", M("GROUP-ID=\"a\",URI=\"1\"") M("GROUP-ID=\"a\",URI=\"2\""), "a", 0},
        AudioChoice{"OwnGroupOnly",
                    M("GROUP-ID=\"b\",DEFAULT=YES,URI=\"1\"") M("GROUP-ID=\"a\",URI=\"2\""), "a", 1},
        AudioChoice{"OtherTypesLeftOut",
                    "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"a\",DEFAULT=YES,URI=\"s\"\n"
                    M("GROUP-ID=\"a\",URI=\"2\""),
                    "a", 1},
        AudioChoice{"DefaultWithoutUri",
                    M("GROUP-ID=\"a\",DEFAULT=YES") M("GROUP-ID=\"a\",URI=\"2\""), "a", 0},
        AudioChoice{"NoSuchGroup", M("GROUP-ID=\"a\",URI=\"1\""), "z", -1},
        AudioChoice{"VariantWithoutGroup", M("GROUP-ID=\"a\",DEFAULT=YES,URI=\"1\""), "", -1}),
    [](const ::testing::TestParamInfo<AudioChoice>& info) { return std::string(info.param.name); });
#undef M

TEST(HlsPlaylist, TooManyRenditionsRefused) {
  std::string text = "#EXTM3U\n";
  // The loop runs kPlaylistMaxRenditions + 1 times, one line past the limit, and the error must
  // name the tag.
  for (std::size_t i = 0; i <= kPlaylistMaxRenditions; ++i) {
    text += "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\"\n";
  }
  std::string error;
  EXPECT_FALSE(ParsePlaylist(text, &error));
  EXPECT_NE(error.find("too many EXT-X-MEDIA"), std::string::npos);
}

TEST(HlsPlaylist, TooManySegmentsRefused) {
  std::string text = "#EXTM3U\n";
  // kPlaylistMaxSegments + 1 EXTINF and URI pairs, one segment past the limit.
  for (std::size_t i = 0; i <= kPlaylistMaxSegments; ++i) text += "#EXTINF:1,\ns.ts\n";
  std::string error;
  EXPECT_FALSE(ParsePlaylist(text, &error));
  EXPECT_NE(error.find("too many segments"), std::string::npos);
}

TEST(HlsPlaylist, AddressesTakenAsStreams) {
  // A TaskParam left at its default takes no address as a playlist.
  TaskParam off;
  TaskParam byName;
  byName.playlists = TaskParam::Playlists::kByExtension;
  TaskParam always;
  always.playlists = TaskParam::Playlists::kAlways;
  EXPECT_FALSE(IsPlaylistAddress(off, "/a/index.m3u8"));
  EXPECT_TRUE(IsPlaylistAddress(byName, "/a/index.m3u8"));
  // Matching by extension ignores case, the query and the fragment, but the path itself must end
  // in .m3u8, not merely contain it.
  EXPECT_TRUE(IsPlaylistAddress(byName, "/a/INDEX.M3U8?token=1#x"));
  EXPECT_FALSE(IsPlaylistAddress(byName, "/a/index.m3u8.mp4"));
  EXPECT_FALSE(IsPlaylistAddress(byName, "/a/video.mp4?x=.m3u8"));
  // kAlways takes any address as a playlist, whatever its ending.
  EXPECT_TRUE(IsPlaylistAddress(always, "/a/get.php"));
}

}  // namespace
}  // namespace zorvane
