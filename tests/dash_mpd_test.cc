#include <gtest/gtest.h>

#include <string>

#include "dash/mpd.h"
#include "dash/sidx.h"
#include "dash/xml.h"
#include "hls/hls_driver.h"

namespace zorvane {
namespace {

constexpr const char* kUrl = "https://cdn.example/movies/one/manifest.mpd";

struct Expanded {
  std::optional<MpdSegment> init;
  std::vector<MpdSegment> segments;
};

Expanded Expand(const Mpd& mpd, int rep) {
  Expanded e;
  std::string error;
  EXPECT_TRUE(ExpandSegments(mpd, mpd.representations.at(rep), &e.init, &e.segments, &error))
      << error;
  return e;
}

std::vector<std::string> Urls(const std::vector<MpdSegment>& segments) {
  std::vector<std::string> urls;
  for (const MpdSegment& s : segments) urls.push_back(s.url);
  return urls;
}

TEST(DashMpd, TimelineTemplateWithBaseUrlsAtEveryLevel) {
  std::string error;
  const std::optional<Mpd> mpd = ParseMpd(
      "<?xml version=\"1.0\"?>\n<!-- made by hand -->\n"
      "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
      "mediaPresentationDuration=\"PT6S\">"
      " <BaseURL>../media/</BaseURL>"
      " <Period><BaseURL>p1/</BaseURL>"
      "  <AdaptationSet contentType=\"video\"><BaseURL>v/</BaseURL>"
      "   <SegmentTemplate timescale=\"1000\" initialization=\"$RepresentationID$/init.mp4\""
      "    media=\"$RepresentationID$/$Number%05d$-$Bandwidth$.m4s\" startNumber=\"3\">"
      "    <SegmentTimeline><S t=\"0\" d=\"2000\" r=\"1\"/><S d=\"1500\"/><S d=\"500\"/>"
      "    </SegmentTimeline></SegmentTemplate>"
      "   <Representation id=\"low\" bandwidth=\"100000\" width=\"320\" height=\"180\"/>"
      "   <Representation id=\"high\" bandwidth=\"900000\" width=\"1280\" height=\"720\">"
      "    <BaseURL>hd/</BaseURL></Representation>"
      "   <Representation id=\"mid\" bandwidth=\"400000\"/>"
      "  </AdaptationSet>"
      "  <AdaptationSet mimeType=\"audio/mp4\">"
      "   <Representation id=\"a1\" bandwidth=\"64000\">"
      "    <SegmentTemplate timescale=\"10\" duration=\"25\" media=\"a/$Time$.m4s\"/>"
      "   </Representation>"
      "   <Representation id=\"a2\" bandwidth=\"128000\">"
      "    <SegmentTemplate timescale=\"10\" duration=\"25\" media=\"b/$Time$.m4s\""
      "     initialization=\"b/init.mp4\"/>"
      "   </Representation>"
      "  </AdaptationSet>"
      " </Period></MPD>",
      kUrl, &error);
  ASSERT_TRUE(mpd) << error;
  EXPECT_FALSE(mpd->dynamic);
  EXPECT_EQ(mpd->periods, 1);
  EXPECT_DOUBLE_EQ(mpd->periodSeconds, 6);
  ASSERT_EQ(mpd->representations.size(), 5u);
  const int video = BestRepresentation(*mpd, MpdTrack::kVideo, 0);
  const int audio = BestRepresentation(*mpd, MpdTrack::kAudio, 0);
  EXPECT_EQ(mpd->representations[video].id, "high");
  EXPECT_EQ(mpd->representations[audio].id, "a2");
  // A limit takes the best below it; below every one, the best of all.
  EXPECT_EQ(mpd->representations[BestRepresentation(*mpd, MpdTrack::kVideo, 500000)].id, "mid");
  EXPECT_EQ(mpd->representations[BestRepresentation(*mpd, MpdTrack::kVideo, 10)].id, "high");
  EXPECT_EQ(BestRepresentation(*mpd, MpdTrack::kOther, 0), -1);

  const Expanded v = Expand(*mpd, video);
  ASSERT_TRUE(v.init);
  EXPECT_EQ(v.init->url, "https://cdn.example/movies/media/p1/v/hd/high/init.mp4");
  EXPECT_EQ(
      Urls(v.segments),
      (std::vector<std::string>{"https://cdn.example/movies/media/p1/v/hd/high/00003-900000.m4s",
                                "https://cdn.example/movies/media/p1/v/hd/high/00004-900000.m4s",
                                "https://cdn.example/movies/media/p1/v/hd/high/00005-900000.m4s",
                                "https://cdn.example/movies/media/p1/v/hd/high/00006-900000.m4s"}));
  // @duration: as many segments as fill the period (6 s in 2.5 s steps: 3).
  const Expanded a = Expand(*mpd, audio);
  EXPECT_EQ(Urls(a.segments),
            (std::vector<std::string>{"https://cdn.example/movies/media/p1/b/0.m4s",
                                      "https://cdn.example/movies/media/p1/b/25.m4s",
                                      "https://cdn.example/movies/media/p1/b/50.m4s"}));
  EXPECT_EQ(v.segments[0].range.length, -1);
}

TEST(DashMpd, RepeatToTheNextEntryAndToThePeriodEnd) {
  std::string error;
  const std::optional<Mpd> mpd = ParseMpd(
      "<MPD mediaPresentationDuration=\"PT10S\"><Period>"
      "<AdaptationSet contentType=\"video\"><Representation id=\"v\" bandwidth=\"1\">"
      "<SegmentTemplate timescale=\"1\" media=\"$Time$\" presentationTimeOffset=\"100\">"
      "<SegmentTimeline><S t=\"100\" d=\"2\" r=\"-1\"/><S t=\"106\" d=\"1\" r=\"-1\"/>"
      "</SegmentTimeline></SegmentTemplate></Representation></AdaptationSet>"
      "</Period></MPD>",
      "http://h/x/m.mpd", &error);
  ASSERT_TRUE(mpd) << error;
  EXPECT_EQ(Urls(Expand(*mpd, 0).segments),
            (std::vector<std::string>{"http://h/x/100", "http://h/x/102", "http://h/x/104",
                                      "http://h/x/106", "http://h/x/107", "http://h/x/108",
                                      "http://h/x/109"}));
}

TEST(DashMpd, SegmentListAndSegmentBase) {
  std::string error;
  const std::optional<Mpd> mpd = ParseMpd(
      "<MPD mediaPresentationDuration=\"PT3S\"><Period>"
      "<AdaptationSet contentType=\"video\"><Representation id=\"v\" bandwidth=\"5\">"
      "<BaseURL>v.mp4</BaseURL><SegmentList duration=\"1\">"
      "<Initialization range=\"0-827\"/>"
      "<SegmentURL mediaRange=\"828-38072\"/><SegmentURL media=\"other.m4s\"/>"
      "</SegmentList></Representation></AdaptationSet>"
      "<AdaptationSet contentType=\"audio\"><Representation id=\"a\" bandwidth=\"5\">"
      "<BaseURL>http://other.example/a.mp4</BaseURL>"
      "<SegmentBase indexRange=\"700-799\"/></Representation>"
      "<Representation id=\"b\" bandwidth=\"4\"><BaseURL>b.mp4</BaseURL>"
      "<SegmentBase indexRange=\"700-799\"><Initialization range=\"0-99\"/></SegmentBase>"
      "</Representation></AdaptationSet>"
      "</Period></MPD>",
      "http://h/d/m.mpd", &error);
  ASSERT_TRUE(mpd) << error;
  const Expanded v = Expand(*mpd, 0);
  ASSERT_TRUE(v.init);
  EXPECT_EQ(v.init->url, "http://h/d/v.mp4");
  EXPECT_EQ(v.init->range.offset, 0);
  EXPECT_EQ(v.init->range.length, 828);
  ASSERT_EQ(v.segments.size(), 2u);
  EXPECT_EQ(v.segments[0].url, "http://h/d/v.mp4");
  EXPECT_EQ(v.segments[0].range.offset, 828);
  EXPECT_EQ(v.segments[0].range.length, 38072 - 828 + 1);
  EXPECT_EQ(v.segments[1].url, "http://h/d/other.m4s");
  EXPECT_EQ(v.segments[1].range.length, -1);

  const MpdAddressing& a = mpd->representations[1].addressing;
  EXPECT_EQ(a.kind, MpdAddressing::Kind::kBase);
  EXPECT_EQ(a.base, "http://other.example/a.mp4");
  EXPECT_EQ(a.indexRange.offset, 700);
  EXPECT_EQ(a.indexRange.length, 100);
  // Without an Initialization the init section is what precedes the index.
  ASSERT_TRUE(a.hasInit);
  EXPECT_EQ(a.init.range.offset, 0);
  EXPECT_EQ(a.init.range.length, 700);
  EXPECT_EQ(mpd->representations[2].addressing.init.range.length, 100);
}

TEST(DashMpd, LiveProtectedAndManyPeriodsAreMarked) {
  std::string error;
  std::optional<Mpd> live = ParseMpd("<MPD type=\"dynamic\"><Period/></MPD>", kUrl, &error);
  ASSERT_TRUE(live) << error;
  EXPECT_TRUE(live->dynamic);

  const std::string rep =
      "<Representation id=\"v\" bandwidth=\"1\"><SegmentTemplate duration=\"1\" "
      "media=\"$Number$\"/>"
      "</Representation>";
  std::optional<Mpd> locked = ParseMpd(
      "<MPD mediaPresentationDuration=\"PT2S\"><Period><AdaptationSet contentType=\"video\">"
      "<ContentProtection schemeIdUri=\"urn:mpeg:dash:mp4protection:2011\" value=\"cenc\"/>" +
          rep +
          "</AdaptationSet><AdaptationSet contentType=\"audio\"><Representation "
          "id=\"a\" bandwidth=\"1\"><ContentProtection schemeIdUri=\"x\"/>"
          "<SegmentTemplate duration=\"1\" media=\"$Number$\"/></Representation>"
          "</AdaptationSet><AdaptationSet contentType=\"audio\">" +
          rep + "</AdaptationSet></Period></MPD>",
      kUrl, &error);
  ASSERT_TRUE(locked) << error;
  EXPECT_TRUE(locked->representations[0].protectedContent);
  EXPECT_TRUE(locked->representations[1].protectedContent);
  EXPECT_FALSE(locked->representations[2].protectedContent);

  std::optional<Mpd> two =
      ParseMpd("<MPD><Period duration=\"PT1M1.5S\"><AdaptationSet contentType=\"video\">" + rep +
                   "</AdaptationSet></Period><Period duration=\"PT1S\"/></MPD>",
               kUrl, &error);
  ASSERT_TRUE(two) << error;
  EXPECT_EQ(two->periods, 2);
  EXPECT_DOUBLE_EQ(two->periodSeconds, 61.5);
  EXPECT_EQ(Expand(*two, 0).segments.size(), 62u);
}

struct Bad {
  const char* name;
  std::string text;
  const char* why;  // a part of the reason given
};

class DashMpdRefused : public ::testing::TestWithParam<Bad> {};

// Refused by the parser or when the segments are listed, never crashing nor
// listing more than the bound.
TEST_P(DashMpdRefused, WithAReason) {
  std::string error;
  std::optional<Mpd> mpd = ParseMpd(GetParam().text, kUrl, &error);
  if (mpd) {
    bool refused = false;
    for (const MpdRepresentation& r : mpd->representations) {
      std::optional<MpdSegment> init;
      std::vector<MpdSegment> segments;
      if (!ExpandSegments(*mpd, r, &init, &segments, &error)) refused = true;
      EXPECT_LE(segments.size(), kMpdMaxSegments);
    }
    ASSERT_TRUE(refused) << "accepted";
  }
  EXPECT_NE(error.find(GetParam().why), std::string::npos) << error;
}

std::string Template(const std::string& attributes, const std::string& timeline = "",
                     const std::string& mpdAttributes = "mediaPresentationDuration=\"PT10S\"") {
  return "<MPD " + mpdAttributes +
         "><Period><AdaptationSet contentType=\"video\">"
         "<Representation id=\"v\" bandwidth=\"1\"><SegmentTemplate " +
         attributes + ">" + timeline +
         "</SegmentTemplate></Representation></AdaptationSet></Period></MPD>";
}

std::string Nested(int depth) {
  std::string text = "<MPD>";
  for (int i = 0; i < depth; ++i) text += "<a>";
  for (int i = 0; i < depth; ++i) text += "</a>";
  return text + "</MPD>";
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, DashMpdRefused,
    ::testing::Values(
        Bad{"NotXml", "#EXTM3U\n", "no root element"},
        Bad{"OtherRoot", "<html></html>", "root element is not MPD"},
        Bad{"Doctype",
            "<!DOCTYPE MPD [<!ENTITY a \"aaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]><MPD>&b;</MPD>",
            "document type declaration"},
        Bad{"ExternalEntity", "<MPD><BaseURL>&ext;</BaseURL></MPD>", "not predefined"},
        Bad{"DeepNesting", Nested(100), "deeper than 32"},
        Bad{"UnclosedElement", "<MPD><Period>", "without its end tag"},
        Bad{"MismatchedTag", "<MPD><Period></MPD></Period>", "does not match"},
        Bad{"AttributeTwice", "<MPD type=\"static\" type=\"static\"/>", "twice"},
        Bad{"TooLarge", "<MPD>" + std::string(kXmlMaxBytes, ' ') + "</MPD>", "larger than"},
        Bad{"NoPeriod", "<MPD/>", "without a Period"},
        Bad{"NoRepresentation", "<MPD><Period><AdaptationSet/></Period></MPD>",
            "without representations"},
        Bad{"HugeRepeat",
            Template("media=\"$Number$\"",
                     "<SegmentTimeline><S d=\"1\" r=\"9007199254740991\"/>"
                     "</SegmentTimeline>"),
            "more than 200000 segments"},
        Bad{"RepeatPastTheBound",
            Template("media=\"$Number$\"",
                     "<SegmentTimeline><S d=\"1\" r=\"150000\"/>"
                     "<S d=\"1\" r=\"150000\"/></SegmentTimeline>"),
            "more than 200000 segments"},
        Bad{"OpenRepeatOfTinySegments",
            Template("media=\"$Number$\" timescale=\"1000000\"",
                     "<SegmentTimeline><S d=\"1\" r=\"-1\"/></SegmentTimeline>"),
            "more than 200000 segments"},
        Bad{"OpenRepeatWithoutAnEnd",
            Template("media=\"$Number$\"",
                     "<SegmentTimeline><S d=\"1\" r=\"-1\"/></SegmentTimeline>", ""),
            "unknown end"},
        Bad{"NumberPastTheBound",
            Template("media=\"$Number$\"",
                     "<SegmentTimeline><S d=\"1\" r=\"99999999999999999999\"/></SegmentTimeline>"),
            "bad number"},
        Bad{"TimePastTheBound",
            Template("media=\"$Time$\"",
                     "<SegmentTimeline><S t=\"9007199254740990\" d=\"9007199254740990\" r=\"3\"/>"
                     "</SegmentTimeline>"),
            "past 2^53"},
        Bad{"YearOfOneTickSegments",
            Template("media=\"$Number$\" duration=\"1\" timescale=\"1\"", "",
                     "mediaPresentationDuration=\"P300D\""),
            "more than 200000 segments"},
        Bad{"AbsurdDuration",
            Template("media=\"$Number$\" duration=\"1\"", "",
                     "mediaPresentationDuration=\"PT1e308S\""),
            "mediaPresentationDuration"},
        Bad{"ZeroTimescale", Template("media=\"$Number$\" duration=\"1\" timescale=\"0\""),
            "timescale of 0"},
        Bad{"ZeroDuration",
            Template("media=\"$Number$\"", "<SegmentTimeline><S d=\"0\"/></SegmentTimeline>"),
            "without a duration"},
        Bad{"NoDurationNoTimeline", Template("media=\"$Number$\""), "neither @duration"},
        Bad{"UnknownIdentifier", Template("media=\"$Foo$\" duration=\"1\""), "unknown identifier"},
        Bad{"StringFormat", Template("media=\"$Number%s$\" duration=\"1\""), "%0Nd"},
        Bad{"WideFormat", Template("media=\"$Number%0999d$\" duration=\"1\""), "%0Nd"},
        Bad{"UnterminatedIdentifier", Template("media=\"$Number\" duration=\"1\""),
            "unterminated identifier"},
        Bad{"FileBaseUrl", "<MPD><BaseURL>file:///etc/</BaseURL><Period/></MPD>",
            "not http or https"},
        Bad{"FtpSegment", Template("media=\"ftp://h/$Number$\" duration=\"1\""),
            "not http or https"},
        Bad{"BadRange",
            "<MPD><Period><AdaptationSet><Representation><SegmentList><SegmentURL "
            "mediaRange=\"9-1\"/></SegmentList></Representation></AdaptationSet></Period></MPD>",
            "mediaRange"},
        Bad{"BaseWithoutIndex",
            "<MPD><Period><AdaptationSet><Representation><SegmentBase/></Representation>"
            "</AdaptationSet></Period></MPD>",
            "indexRange"}),
    [](const ::testing::TestParamInfo<Bad>& info) { return std::string(info.param.name); });

// A sidx box as a muxer writes it: version 0, the references after
// `firstOffset` bytes past the box.
std::string Sidx(std::uint32_t firstOffset, const std::vector<std::uint32_t>& sizes,
                 bool hierarchical = false) {
  std::string box;
  auto u32 = [&](std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) box.push_back(static_cast<char>((v >> s) & 0xFF));
  };
  u32(0);
  box += "sidx";
  u32(0);      // version, flags
  u32(1);      // reference_ID
  u32(90000);  // timescale
  u32(0);      // earliest presentation time
  u32(firstOffset);
  u32(static_cast<std::uint32_t>(sizes.size()));  // reserved, reference_count
  for (std::uint32_t size : sizes) {
    u32(size | (hierarchical ? 0x80000000u : 0));
    u32(90000);
    u32(0x90000000u);
  }
  const auto total = static_cast<std::uint32_t>(box.size());
  for (int i = 0; i < 4; ++i) box[i] = static_cast<char>((total >> (24 - 8 * i)) & 0xFF);
  return box;
}

TEST(DashSidx, RangesFollowTheBox) {
  std::string error;
  // A free box before the sidx is passed over.
  const std::string data = std::string(
                               "\0\0\0\x0A"
                               "free\0\0",
                               10) +
                           Sidx(4, {100, 250, 7});
  const std::optional<std::vector<MpdRange>> ranges = ReadSidx(data, 1000, &error);
  ASSERT_TRUE(ranges) << error;
  const std::int64_t first = 1000 + static_cast<std::int64_t>(data.size()) + 4;
  ASSERT_EQ(ranges->size(), 3u);
  EXPECT_EQ((*ranges)[0].offset, first);
  EXPECT_EQ((*ranges)[0].length, 100);
  EXPECT_EQ((*ranges)[1].offset, first + 100);
  EXPECT_EQ((*ranges)[2].offset, first + 350);
  EXPECT_EQ((*ranges)[2].length, 7);
}

TEST(DashSidx, MalformedBoxesRefused) {
  const std::string good = Sidx(0, {10, 20});
  struct Case {
    const char* name;
    std::string data;
  };
  std::string bigCount = good;
  bigCount[31] = '\x7F';  // reference_count past the box
  std::string hugeSize = good;
  hugeSize[0] = '\x7F';
  for (const Case& c : {Case{"Empty", ""}, Case{"Truncated", good.substr(0, good.size() - 1)},
                        Case{"CountPastTheBox", bigCount}, Case{"SizePastTheData", hugeSize},
                        Case{"Hierarchical", Sidx(0, {10}, true)},
                        Case{"NoSidx", std::string("\0\0\0\x08"
                                                   "moov",
                                                   8)},
                        Case{"ZeroSized", Sidx(0, {0})}}) {
    std::string error;
    EXPECT_FALSE(ReadSidx(c.data, 0, &error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
  }
  std::string error;
  EXPECT_FALSE(ReadSidx(Sidx(0, {10}), kMpdMaxNumber, &error));
}

TEST(DashXml, ReferencesCdataCommentsAndPrefixes) {
  std::string error;
  const std::optional<XmlElement> root = ParseXml(
      "\xEF\xBB\xBF<?xml version='1.0'?><m:MPD xmlns:m='urn:x' a='&lt;&amp;&#65;&#x42;&#x20AC;'>"
      "<!-- c --><BaseURL><![CDATA[a<b]]>&quot;</BaseURL><x:y x:href=\"v\"/></m:MPD>",
      &error);
  ASSERT_TRUE(root) << error;
  EXPECT_EQ(root->name, "MPD");
  ASSERT_NE(root->Attribute("a"), nullptr);
  EXPECT_EQ(*root->Attribute("a"), "<&AB\xE2\x82\xAC");
  EXPECT_EQ(root->Attribute("m"), nullptr);
  ASSERT_NE(root->Child("BaseURL"), nullptr);
  EXPECT_EQ(root->Child("BaseURL")->text, "a<b\"");
  ASSERT_NE(root->Child("y"), nullptr);
  EXPECT_EQ(*root->Child("y")->Attribute("href"), "v");
  for (const char* bad : {"<a>&#0;</a>", "<a b='&#x1B;[2J'/>", "<a>&#xD800;</a>", "<a>&#x110000;</a>", "<a b=c/>",
                          "<a>&amp</a>", "<a/><b/>", "<a b='<'/>", "<a></a>x"}) {
    EXPECT_FALSE(ParseXml(bad, &error)) << bad;
  }
}

// Names from the manifest are logged: they come without control bytes.
TEST(DashMpd, NamesLoseTheirControlBytes) {
  std::string error;
  const std::optional<Mpd> mpd = ParseMpd(
      "<MPD mediaPresentationDuration=\"PT1S\"><Period><AdaptationSet mimeType=\"video/mp4\">"
      "<Representation id=\"v\x1B[2J\x07\" codecs=\"avc1\r\n\" bandwidth=\"1\">"
      "<SegmentTemplate duration=\"1\" media=\"$RepresentationID$.m4s\"/></Representation>"
      "</AdaptationSet></Period></MPD>",
      "http://h/m.mpd", &error);
  ASSERT_TRUE(mpd) << error;
  EXPECT_EQ(mpd->representations[0].id, "v[2J");
  EXPECT_EQ(mpd->representations[0].codecs, "avc1");
  EXPECT_EQ(mpd->representations[0].mimeType, "video/mp4");
  EXPECT_EQ(Urls(Expand(*mpd, 0).segments), std::vector<std::string>{"http://h/v[2J.m4s"});
}

TEST(DashMpd, ManifestsKnownByNameAndContent) {
  TaskParam byName;
  byName.playlists = TaskParam::Playlists::kByExtension;
  EXPECT_TRUE(IsPlaylistAddress(byName, "/a/Manifest.MPD?t=1"));
  EXPECT_FALSE(IsPlaylistAddress(byName, "/a/manifest.mpd.mp4"));
  EXPECT_TRUE(LooksLikeMpd("\xEF\xBB\xBF\n <?xml version=\"1.0\"?><MPD/>"));
  EXPECT_FALSE(LooksLikeMpd("#EXTM3U\n#EXTINF:1,\n<MPD>.ts\n"));
  EXPECT_FALSE(LooksLikeMpd("<html></html>"));
}

}  // namespace
}  // namespace zorvane
