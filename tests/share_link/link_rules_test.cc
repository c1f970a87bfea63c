#include "share_link/link_rules.h"

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "share_link/sid_base.h"

namespace zorvane::share_link {
namespace {

constexpr const char* kFullWidthSpace = "\xE3\x80\x80";

struct LinkCase {
  std::string link;
  bool passes;
};

TEST(LinkCheckTest, TakesOnlyHttpAndHttpsLinksWhosePathEndsInSwfOnceTrimmed) {
  const std::string fw = kFullWidthSpace;
  const std::string wrong = "网址错误，请输入swf分享链接";
  const std::string empty = "请先输入网址";
  const LinkCase cases[] = {
      {"http://host/a.swf", true},
      {"http://host/p/clip.swf", true},
      {"http://.swf", true},
      {"http://host/a.swf   ", true},
      {"http://host/a.swf" + fw, true},
      {"http://host/a.swf " + fw + " " + fw, true},
      // Pasted with blanks in front.
      {" http://host/a.swf", true},
      {fw + "  http://host/a.swf" + fw, true},
      {"HTTP://host/a.swf", false},
      {"https://host/a.swf", true},
      {"https://host/a.swf  ", true},
      {"HTTPS://host/a.swf", false},
      {"https:/host/a.swf", false},
      // The extension in any case, a query or a fragment after it.
      {"http://host/a.SWF", true},
      {"http://host/a.Swf", true},
      {"http://host/a.swf?x=1", true},
      {"http://host/a.swf?from=share", true},
      {"http://host/a.swf#t=1", true},
      {"http://host/a.SWF?from=share#t=1", true},
      {"http://host/a.swf?", true},
      {"http://host/a?b.swf", false},
      {"http://host/a#b.swf", false},
      {"http://host/a.swf.txt", false},
      {"http://host/a.swfx?x=1", false},
      {"http://host/a.swf x", false},
      // Tabs and line breaks around a pasted link are white space like blanks.
      {"http://host/a.swf\t", true},
      {"\thttp://host/a.swf", true},
      {"\t http://host/a.swf\r\n", true},
      {"\xC2\xA0http://host/a.swf", true},
      {"hello", false},
      {"\t", false},
      {"ftp://host/a.swf", false},
      {"http:/", false},
      {".swf", false},
      {"", false},
      {"   ", false},
      {fw, false},
      {"http://host/视频.swf", true},
  };
  for (const LinkCase& c : cases) {
    const LinkVerdict verdict = CheckLink(c.link);
    EXPECT_EQ(verdict == LinkVerdict::kPasses, c.passes) << "link [" << c.link << "]";
    if (!c.passes) {
      // Only a link of nothing at all is "empty"; blanks are a wrong link.
      const LinkMessage message = MessageFor(verdict);
      EXPECT_EQ(message.text, c.link.empty() ? empty : wrong) << "link [" << c.link << "]";
      EXPECT_EQ(message.title, c.link.empty() ? empty : std::string("网址错误"));
    }
  }
}

TEST(LinkCheckTest, TrimsWhiteSpaceAtEitherEndOnly) {
  const std::string fw = kFullWidthSpace;
  const std::pair<std::string, std::string> cases[] = {
      {"a b  ", "a b"},
      {"  a" + fw + " " + fw, "a"},
      {fw + " a b " + fw, "a b"},
      {"a\t ", "a"},
      {"\n a", "a"},
      {"\t\ta\tb\r\n", "a\tb"},
      {"\xC2\xA0" "a" "\xE2\x80\x8A\xEF\xBB\xBF", "a"},
      {"\v\fa", "a"},
      // Half of a no-break space is not white space.
      {"a\xA0", "a\xA0"},
      // Half of a full-width space is not a blank.
      {"a\xE3\x80", "a\xE3\x80"},
      {"\x80\x80" "a", "\x80\x80" "a"},
      {fw + fw, ""},
      {"", ""},
  };
  for (const auto& [link, trimmed] : cases) EXPECT_EQ(TrimBlanks(link), trimmed) << link;
}

TEST(VideoAddressTest, WorkedExamples) {
  const std::string sid = SidBase();
  const std::pair<std::string, std::string> cases[] = {
      {"http://host/p/clip.swf", "http://host/p/clip.mp4"},
      {"http://host/v/e/1/clip.swf", "http://host/v/e/6/clip.mp4"},
      {"http://host/v/e/12/clip.swf", "http://host/v/e/62/clip.mp4"},
      {"http://host/a.swf/e/3/b.swf", "http://host/a.swf/e/6/b.mp4"},
      {"http://host/v/sid/Ab12/uid/7/p.swf", sid + "Ab12.mp4"},
      {"http://host/v/uid/7/sid/Ab12/p.swf", sid + ".mp4"},
      {"http://host/v/sid//uid/7/p.swf", sid + ".mp4"},
      // Only one of the two markers: rule (b).
      {"http://host/v/sid/Ab12/p.swf", "http://host/v/sid/Ab12/p.mp4"},
      {"http://host/v/uid/7/e/1/p.swf", "http://host/v/uid/7/e/6/p.mp4"},
      // The rules take the text as it is: trailing blanks stay after ".mp4".
      {"http://host/p/clip.swf  ", "http://host/p/clip.mp4  "},
      // The first marker of each kind counts.
      {"http://h/sid/A/uid/B/sid/C/uid/D.swf", sid + "A.mp4"},
      // "/e/" at the very end takes the 6 in place of the missing byte.
      {"http://host/x.swf/e/", "http://host/x.mp4/e/6"},
      {"http://host/视频/e/9/片.swf", "http://host/视频/e/6/片.mp4"},
      // https links give https addresses, identifier links included.
      {"https://host/v/e/1/clip.swf", "https://host/v/e/6/clip.mp4"},
      {"https://host/v/sid/Ab12/uid/7/p.swf", "https://" + sid.substr(7) + "Ab12.mp4"},
      // The query and fragment of the share page do not go to the video,
      // and its markers count only in the path.
      {"http://host/v/e/1/clip.swf?from=share", "http://host/v/e/6/clip.mp4"},
      {"http://host/v/e/1/clip.swf#t=1", "http://host/v/e/6/clip.mp4"},
      {"http://host/v/e/1/clip.SWF", "http://host/v/e/6/clip.mp4"},
      {"http://host/v/e/1/clip.Swf?a=1#b", "http://host/v/e/6/clip.mp4"},
      {"http://host/p/clip.swf?next=/e/1/x.swf", "http://host/p/clip.mp4"},
      {"http://host/v/sid/Ab12/uid/7/p.swf?from=share", sid + "Ab12.mp4"},
      {"http://host/p/clip.swf?s=/sid/A/uid/B", "http://host/p/clip.mp4"},
  };
  for (const auto& [link, address] : cases) {
    EXPECT_EQ(DeriveVideoAddress(link, sid), address) << "link " << link;
  }
}

TEST(VideoAddressTest, TheProgramsAddressComesFromTheTrimmedLink) {
  const std::string sid = SidBase();
  const std::pair<std::string, std::string> cases[] = {
      {"  http://host/v/e/1/clip.swf \xE3\x80\x80", "http://host/v/e/6/clip.mp4"},
      {"\xE3\x80\x80http://host/v/sid/Ab12/uid/7/p.swf ", sid + "Ab12.mp4"},
      {"http://host/p/clip.swf", "http://host/p/clip.mp4"},
      {"\thttp://host/v/e/1/clip.SWF?from=share\r\n", "http://host/v/e/6/clip.mp4"},
  };
  for (const auto& [link, address] : cases) EXPECT_EQ(VideoAddressFor(link), address) << link;
}

TEST(DirectAddressTest, KindOfEachAddress) {
  const std::string fw = kFullWidthSpace;
  const std::pair<std::string, DirectKind> cases[] = {
      {"http://host/clip.mp4", DirectKind::kFile},
      {"https://host/p/clip.MP4", DirectKind::kFile},
      {"http://host/v/index.m3u8", DirectKind::kStream},
      {"https://host/v/INDEX.M3U8?token=a%20b&e=1", DirectKind::kStream},
      {"http://host:8080/v/manifest.mpd", DirectKind::kStream},
      {"http://host/v/manifest.Mpd#t=1", DirectKind::kStream},
      {"http://[::1]:81/a.mp4", DirectKind::kFile},
      {"  http://host/clip.mp4\r\n" + fw, DirectKind::kFile},
      {"http://host/视频.mp4", DirectKind::kFile},
      // The path's end counts, not the query's, the fragment's or the host's.
      {"http://host/watch?v=a.mp4", DirectKind::kNone},
      {"http://host/a#b.m3u8", DirectKind::kNone},
      {"http://host.mp4", DirectKind::kNone},
      {"http://host.mp4?x=/a.mp4", DirectKind::kNone},
      {"http:///a.mp4", DirectKind::kNone},
      {"http://host/a.mp4.txt", DirectKind::kNone},
      {"http://host/a.mp4/", DirectKind::kNone},
      {"http://host/a.m3u", DirectKind::kNone},
      {"http://host/amp4", DirectKind::kNone},
      // Share links are share links, not direct addresses.
      {"http://host/a.swf", DirectKind::kNone},
      {"HTTP://host/a.mp4", DirectKind::kNone},
      {"ftp://host/a.mp4", DirectKind::kNone},
      {"file:///etc/a.mp4", DirectKind::kNone},
      {"/videos/a.mp4", DirectKind::kNone},
      {"", DirectKind::kNone},
      // Nothing inside an address may end a request line or a log line.
      {"http://host/a b.mp4", DirectKind::kNone},
      {"http://host/a\tb.mp4", DirectKind::kNone},
      {std::string("http://host/a\0b.mp4", 19), DirectKind::kNone},
      {"http://host/a.mp4\r\nX-Evil: 1/b.mp4", DirectKind::kNone},
      {"http://host/a\x7F.mp4", DirectKind::kNone},
      {"http://host/a\x1B[2J.mp4", DirectKind::kNone},
  };
  for (const auto& [link, kind] : cases) {
    EXPECT_EQ(DirectAddressKind(link), kind) << "link [" << link << "]";
    // The share-link check itself stays as it is.
    if (kind != DirectKind::kNone) {
      EXPECT_NE(CheckLink(link), LinkVerdict::kPasses) << link;
    }
  }
}

TEST(DirectAddressTest, OverLongAddressesAreRefused) {
  const std::string head = "http://host/";
  const std::string longest = head + std::string(kDirectAddressLimit - head.size() - 4, 'a') + ".mp4";
  ASSERT_EQ(longest.size(), kDirectAddressLimit);
  EXPECT_EQ(DirectAddressKind(longest), DirectKind::kFile);
  EXPECT_EQ(DirectAddressKind("  " + longest + "  "), DirectKind::kFile);
  EXPECT_EQ(DirectAddressKind("http://host/a" + longest.substr(head.size())), DirectKind::kNone);
  EXPECT_EQ(DirectAddressKind(head + std::string(1 << 20, 'a') + ".m3u8"), DirectKind::kNone);
}

TEST(DirectAddressTest, TheQueryStaysAndTheFragmentGoes) {
  const std::pair<std::string, std::string> cases[] = {
      {" http://host/v/index.m3u8?sig=Ab&e=9 ", "http://host/v/index.m3u8?sig=Ab&e=9"},
      {"http://host/a.mp4#t=10", "http://host/a.mp4"},
      {"https://host/m.mpd?x=1#y", "https://host/m.mpd?x=1"},
      {"\thttp://host/a.mp4\xE3\x80\x80", "http://host/a.mp4"},
  };
  for (const auto& [link, address] : cases) EXPECT_EQ(DirectAddressFor(link), address) << link;
}

TEST(VideoAddressTest, SidBaseIsAnHttpPrefixKeptOutOfTheProgramsData) {
  const std::string sid = SidBase();
  ASSERT_TRUE(sid.starts_with("http://"));
  ASSERT_TRUE(sid.ends_with("/"));

  std::ifstream self("/proc/self/exe", std::ios::binary);
  ASSERT_TRUE(self.is_open());
  const std::string image((std::istreambuf_iterator<char>(self)), std::istreambuf_iterator<char>());
  ASSERT_GT(image.size(), 1000u);
  EXPECT_EQ(image.find(sid), std::string::npos) << "the sid base lies in the binary in plain text";
  EXPECT_EQ(image.find(sid.substr(7, 12)), std::string::npos);
}

}  // namespace
}  // namespace zorvane::share_link
