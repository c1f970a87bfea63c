// The pieces of an RTSP download that need no server: the challenge response,
// Base64, rule books, addresses, the codec data pick, the description and the
// RealMedia file header built from it, and the sorting of a resumed stream.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rtsp/base64.h"
#include "rtsp/real_challenge.h"
#include "rtsp/rm_header.h"
#include "rtsp/rtsp_connection.h"
#include "rtsp/rtsp_resume.h"
#include "rtsp/rule_book.h"
#include "rtsp/stream_description.h"
#include "support/rtsp_test_server.h"

namespace zorvane {
namespace {

// The first and third cases expect the same response and checksum, so characters 33 to 40 of a
// challenge leave the result unchanged, while the short second case still gives its own pair.
TEST(RtspPartsTest, ChallengeResponse) {
  struct Case {
    std::string challenge, response, checksum;
  };
  const Case cases[] = {
      {"0123456789abcdef0123456789abcdef", "d52601bf779e648297fbc1a2d20b5f8a01d0a8e3", "d0769cd5"},
      {"abcdef0123", "c2192a4183134cc3b27265949a1b256201d0a8e3", "c284b692"},
      // A 40-character challenge counts only its first 32 characters.
      {"0123456789abcdef0123456789abcdef01234567", "d52601bf779e648297fbc1a2d20b5f8a01d0a8e3",
       "d0769cd5"},
  };
  // Each expectation streams the challenge, so a failing row names its input.
  for (const Case& c : cases) {
    ChallengeResponse r = RealChallengeResponse(c.challenge);
    EXPECT_EQ(r.response, c.response) << c.challenge;
    EXPECT_EQ(r.checksum, c.checksum) << c.challenge;
  }
  // Beyond 56 characters nothing more counts.
  std::string long1(56, 'x'), long2 = long1 + "tail";
  // long1 is 56 'x' characters; adding "tail" keeps the response, yet cutting one character to 55
  // changes it, so the 56th character is the last that counts.
  EXPECT_EQ(RealChallengeResponse(long1).response, RealChallengeResponse(long2).response);
  EXPECT_NE(RealChallengeResponse(long1.substr(0, 55)).response,
            RealChallengeResponse(long1).response);
}

TEST(RtspPartsTest, Base64) {
  struct Case {
    std::string in;
    // An empty optional means DecodeBase64 must refuse the input: an embedded blank, a character
    // outside the alphabet such as '-', or bytes above ASCII.
    std::optional<std::string> out;
  };
  const std::vector<Case> cases = {
      {"", std::string()},
      {"TWFu", std::string("Man")},
      {"TWE=", std::string("Ma")},
      {"TQ==", std::string("M")},
      {"TWE=junk!", std::string("Ma")},  // "=" ends the value
      {"AP8A/w==", std::string("\x00\xff\x00\xff", 4)},
      {"TW E=", std::nullopt},
      {"TWE-", std::nullopt},
      {"T\xc3\xa9", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeBase64(c.in), c.out) << c.in;
  // A round trip through the test encoder with bytes 0x01 0x02 0x03 0xfe shows that control and
  // high bytes survive decoding unchanged.
  EXPECT_EQ(DecodeBase64(testing::EncodeBase64(std::string("\x01\x02\x03\xfe", 4))),
            std::string("\x01\x02\x03\xfe", 4));
}

// matching lists, counted from 0, the rules whose condition holds. Rules without a leading '#'
// condition, as in the Marker book, always match. From the rows, $Bandwidth evaluates to exactly
// 10485800 and $OldPNMPlayer to 0. The third row of operators traces as (1 || 1) && 0 = 0, (1 | 0)
// & 1 = 1, and (0 == 0) == 1 = 1, giving {1, 2}.
TEST(RtspPartsTest, RuleBooks) {
  struct Case {
    std::string book;
    bool ok;
    std::vector<int> matching;
  };
  const std::vector<Case> cases = {
      {"#($Bandwidth < 67959),TimestampDelivery=T,DropByN=T,priority=9;"
       "#($Bandwidth >= 67959),AverageBandwidth=67959,Priority=9;",
       true, {1}},
      {"Marker=0,AverageBandwidth=8000;Marker=1,AverageBandwidth=0;", true, {0, 1}},
      {"#$OldPNMPlayer,x=1;#$OldPNMPlayer = 0;", true, {1}},
      {"#($Bandwidth >= 10485800) && ($Bandwidth <= 10485800);#$Bandwidth > 10485800;", true,
       {0}},
      // and/or from left to right, equal precedence: (1 || 1) && 0.
      {"#1 || 1 && 0;#1 | 0 & 1;#0 == 0 == 1;", true, {1, 2}},
      {"#($Bandwidth >= 1),OnDepend=\\\"0, 1\\\",priority=5;", true, {0}},
      {"  \\#1;\r\n", true, {0}},
      {"", true, {}},
      {"#($Bandwidth < 5;", false, {}},
      {"#$Bandwidth >= 5", false, {}},
      {"#$Speed > 5;", false, {}},
      {"#($Bandwidth >= 5.5);", false, {}},
      {"Marker=;", false, {}},
      {";", false, {}},
      {"#(((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((1)))))))))))))))))))"
       ")))))))))))))))))))))))))))))))))))))))))))))))));",
       false, {}},
      {"#1,Text=\"unclosed;", false, {}},
  };
  // Every failing row must also carry an error text, while passing rows are compared on their
  // matching list only.
  for (const Case& c : cases) {
    RuleBookResult r = EvaluateRuleBook(c.book);
    EXPECT_EQ(r.ok, c.ok) << c.book;
    if (c.ok) {
      EXPECT_EQ(r.matching, c.matching) << c.book;
    } else {
      EXPECT_FALSE(r.error.empty()) << c.book;
    }
  }
  // The error for an unknown variable names it, so a user sees which variable the book used.
  EXPECT_NE(EvaluateRuleBook("#$Speed > 5;").error.find("$Speed"), std::string::npos);
}

// When the port is missing, above 65535, too large for any integer, or followed by other
// characters, the parsed port falls back to 554. An explicit 0 is kept, and the path is given
// without its leading slash.
TEST(RtspPartsTest, Addresses) {
  struct Case {
    std::string address;
    bool ok;
    std::string host;
    int port;
    std::string path;
  };
  const std::vector<Case> cases = {
      {"rtsp://media.example/clips/a.rm", true, "media.example", 554, "clips/a.rm"},
      {"rtsp://10.0.0.1:8554/a.rm", true, "10.0.0.1", 8554, "a.rm"},
      {"rtsp://10.0.0.1:65535/a.rm", true, "10.0.0.1", 65535, "a.rm"},
      {"rtsp://10.0.0.1:65536/a.rm", true, "10.0.0.1", 554, "a.rm"},
      {"rtsp://10.0.0.1:99999999999/a.rm", true, "10.0.0.1", 554, "a.rm"},
      {"rtsp://10.0.0.1:0/a.rm", true, "10.0.0.1", 0, "a.rm"},
      {"rtsp://10.0.0.1:80x/a.rm", true, "10.0.0.1", 554, "a.rm"},
      {"rtsp://host", true, "host", 554, ""},
      {"http://host/a.rm", false, "", 0, ""},
  };
  for (const Case& c : cases) {
    RtspAddress a;
    // ASSERT stops the test at the first wrong verdict, because the fields of a refused address
    // are not meant to be compared.
    ASSERT_EQ(ParseRtspAddress(c.address, &a), c.ok) << c.address;
    if (!c.ok) continue;
    EXPECT_EQ(a.host, c.host) << c.address;
    EXPECT_EQ(a.port, c.port) << c.address;
    EXPECT_EQ(a.path, c.path) << c.address;
  }
}

// Be16 writes the low 16 bits high byte first, so Be16(3) gives bytes 0x00 0x03. Be32 chains two
// of them, so Be32(5) gives 0x00 0x00 0x00 0x05.
std::string Be16(unsigned v) { return {static_cast<char>(v >> 8), static_cast<char>(v & 255)}; }
std::string Be32(unsigned v) { return Be16(v >> 16) + Be16(v & 0xFFFF); }

// After "MLTI" the table holds a count of 3 rule entries naming codecs 1, 0 and 1. It then holds a
// count of 2 codecs, each a 32-bit length followed by that many bytes, "abc" and "VIDEO". So rule
// 0 maps to codec 1, "VIDEO", and rule 1 maps to codec 0, "abc".
TEST(RtspPartsTest, CodecDataPick) {
  // Rules 0..2 use codecs 1, 0, 1.
  const std::string table = "MLTI" + Be16(3) + Be16(1) + Be16(0) + Be16(1) + Be16(2) + Be32(3) +
                            "abc" + Be32(5) + "VIDEO";
  struct Case {
    std::string opaque;
    int rule;
    std::optional<std::string> picked;
  };
  // Data without the "MLTI" tag comes back whole, even for rule 4. Refusals come from a rule past
  // the table, a table cut by one byte, a rule naming codec 7 when only 2 exist, a length of
  // 0xFFFFFFF0 running past the data, and a bare tag.
  const std::vector<Case> cases = {
      {"plain codec data", 4, std::string("plain codec data")},
      {table, 0, std::string("VIDEO")},
      {table, 1, std::string("abc")},
      {table, 2, std::string("VIDEO")},
      {table, 3, std::nullopt},
      {table.substr(0, table.size() - 1), 0, std::nullopt},
      {"MLTI" + Be16(1) + Be16(7) + Be16(2) + Be32(0) + Be32(0), 0, std::nullopt},
      {"MLTI" + Be16(1) + Be16(0) + Be16(1) + Be32(0xFFFFFFF0u), 0, std::nullopt},
      {"MLTI", 0, std::nullopt},
  };
  for (const Case& c : cases) {
    std::string out, error;
    bool ok = PickCodecData(c.opaque, c.rule, &out, &error);
    // Success must match whether a codec was expected, and every refusal must explain itself in
    // error.
    EXPECT_EQ(ok, c.picked.has_value()) << c.rule;
    if (ok && c.picked) {
      EXPECT_EQ(out, *c.picked);
    }
    if (!ok) {
      EXPECT_FALSE(error.empty());
    }
  }
}

// A description of two streams as such a server sends it.
std::string TwoStreamDescription() {
  // The audio stream has streamid 1 but is listed first; the header built from it still orders its
  // stream properties by number, video first. Audio gives no AvgBitRate or AvgPacketSize, and the
  // expected header uses its maximum values, 8000 and 20, in their place.
  return "v=0\r\n"
         "a=StreamCount:integer;2\r\n"
         "a=Flags:integer;2\r\n"
         "a=Title:buffer;\"" + testing::EncodeBase64("Clip") + "\"\r\n"
         "a=Author:buffer;\"" + testing::EncodeBase64("Me") + "\"\r\n"
         "a=Copyright:buffer;\"\"\r\n"
         "a=Abstract:buffer;\"" + testing::EncodeBase64("About") + "\"\r\n"
         "m=audio 0 RTP/AVP 101\r\n"
         "a=control:streamid=1\r\n"
         "a=length:npt=3.5\r\n"
         "a=MaxBitRate:integer;8000\r\n"
         "a=MaxPacketSize:integer;20\r\n"
         "a=StartTime:integer;0\r\n"
         "a=Preroll:integer;100\r\n"
         "a=StreamName:string;\"Audio\"\r\n"
         "a=mimetype:string;\"audio/x-pn-realaudio\"\r\n"
         "a=OpaqueData:buffer;\"" + testing::EncodeBase64(".ra\xfd") + "\"\r\n"
         "a=ASMRuleBook:string;\"Marker=0;Marker=1;\"\r\n"
         "m=video 0 RTP/AVP 101\r\n"
         "a=control:streamid=0\r\n"
         "a=length:npt=4.25\r\n"
         "a=MaxBitRate:integer;100000\r\n"
         "a=AvgBitRate:integer;90000\r\n"
         "a=MaxPacketSize:integer;1000\r\n"
         "a=AvgPacketSize:integer;600\r\n"
         "a=StreamName:string;\"Video\"\r\n"
         "a=mimetype:string;\"video/x-pn-realvideo\"\r\n"
         "a=OpaqueData:buffer;\"" + testing::EncodeBase64("VIDO") + "\"\r\n"
         "a=ASMRuleBook:string;\"#($Bandwidth < 1000);#($Bandwidth >= 1000);\"\r\n";
}

TEST(RtspPartsTest, FileHeaderFromDescription) {
  MediaDescription media;
  std::string error;
  ASSERT_TRUE(ParseStreamDescription(TwoStreamDescription(), &media, &error)) << error;
  StreamHeader header;
  ASSERT_TRUE(BuildStreamHeader(media, &header, &error)) << error;
  // Stream 0 subscribes to rule 1 only because its $Bandwidth is at least 1000. Stream 1
  // subscribes to both Marker rules, which have no condition.
  EXPECT_EQ(header.subscription, "Subscribe: stream=0;rule=1,stream=1;rule=0,stream=1;rule=1");
  EXPECT_EQ(header.streamCount, 2);

  // Each chunk is a four-byte tag, a 32-bit size that counts its 10 header bytes (tag, size, and a
  // 16-bit zero) plus the body, and then the body.
  auto chunk = [](const std::string& tag, const std::string& body) {
    return tag + Be32(static_cast<unsigned>(10 + body.size())) + Be16(0) + body;
  };
  // The second word, 5, equals the number of chunks that follow .RMF here: PROP, CONT, two MDPR
  // and DATA.
  const std::string rmf = chunk(".RMF", Be32(0) + Be32(5));
  // Running mean of the average packet sizes: 600, then (600 + 20) / 2.
  const std::string cont =
      chunk("CONT", Be16(4) + "Clip" + Be16(2) + "Me" + Be16(0) + Be16(5) + "About");
  // The video properties carry the duration 4.25 s as 4250 ms. They also carry the name and mime
  // type, each behind a one-byte length (5, then 0x14 = 20), and the 4 bytes of opaque data behind
  // a 32-bit length.
  const std::string video =
      chunk("MDPR", Be16(0) + Be32(100000) + Be32(90000) + Be32(1000) + Be32(600) + Be32(0) +
                        Be32(0) + Be32(4250) + "\x05Video" + "\x14video/x-pn-realvideo" +
                        Be32(4) + "VIDO");
  const std::string audio =
      chunk("MDPR", Be16(1) + Be32(8000) + Be32(8000) + Be32(20) + Be32(20) + Be32(0) +
                        Be32(100) + Be32(3500) + "\x05" "Audio" + "\x14" "audio/x-pn-realaudio" +
                        Be32(4) + ".ra\xfd");
  // The PROP chunk is always 50 bytes (10 header + 9 × 4 + 2 × 2), so this sum is the byte offset
  // at which the DATA chunk starts.
  const unsigned dataOffset =
      static_cast<unsigned>(rmf.size() + 50 + cont.size() + video.size() + audio.size());
  // Bit rates add across streams: 100000 + 8000 = 108000 and 90000 + 8000 = 98000. The packet size
  // is the larger one, 1000, and the duration is the longer one, 4250. The last two fields equal
  // StreamCount 2 and Flags 2 from the description.
  const std::string prop = chunk("PROP", Be32(108000) + Be32(98000) + Be32(1000) + Be32(310) +
                                             Be32(0) + Be32(4250) + Be32(0) + Be32(0) +
                                             Be32(dataOffset) + Be16(2) + Be16(2));
  const std::string data = chunk("DATA", Be32(0) + Be32(0));
  EXPECT_EQ(header.bytes, rmf + prop + cont + video + audio + data);
  // The size announced for the file must equal the header bytes actually built.
  EXPECT_EQ(header.AnnouncedSize(), static_cast<long long>(header.bytes.size()));
}

TEST(RtspPartsTest, DescriptionsThatCannotMakeAHeader) {
  const std::string good = TwoStreamDescription();
  // Only the first occurrence is replaced, so "streamid=1" edits the audio stream, which is listed
  // first.
  auto replace = [&](const std::string& from, const std::string& to) {
    std::string d = good;
    d.replace(d.find(from), from.size(), to);
    return d;
  };
  struct Case {
    std::string name, description, error;
  };
  // Each row breaks one piece of the good description and expects a substring of the error. Giving
  // both streams streamid 0 leaves stream 1 missing. Making both video rules need less bandwidth
  // leaves stream 0 with no matching rule. 5000 bytes of opaque data push the header past its
  // 4096-byte limit.
  const std::vector<Case> cases = {
      {"title not Base64", replace("a=Title:buffer;\"", "a=Title:buffer;\"*"), "Title"},
      {"opaque data not Base64", replace("\"VklETw==\"", "\"VklE Tw==\""), "OpaqueData"},
      {"rule book does not parse", replace("#($Bandwidth < 1000);", "#($Bandwidth < ;"),
       "rule book of stream 0"},
      {"unknown variable", replace("#($Bandwidth < 1000);", "#($Speed < 1000);"), "$Speed"},
      {"no matching rule", replace("#($Bandwidth >= 1000);", "#($Bandwidth < 10);"),
       "no rule of stream 0"},
      {"stream count 3", replace("StreamCount:integer;2", "StreamCount:integer;3"),
       "stream count"},
      {"stream number beyond", replace("streamid=1", "streamid=5"), "stream number 5"},
      {"stream missing", replace("streamid=1", "streamid=0"), "stream 1"},
      {"header over 4096", replace("\"VklETw==\"", "\"" + testing::EncodeBase64(std::string(5000, 'v')) + "\""),
       "limit"},
  };
  for (const Case& c : cases) {
    MediaDescription media;
    StreamHeader header;
    std::string error;
    // && lets BuildStreamHeader run only on a parsed description, so error holds the text of
    // whichever step failed.
    bool ok = ParseStreamDescription(c.description, &media, &error) &&
              BuildStreamHeader(media, &header, &error);
    EXPECT_FALSE(ok) << c.name;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
  }
}

TEST(RtspPartsTest, SecondsInMilliseconds) {
  EXPECT_EQ(SecondsToMilliseconds("12.345"), 12345u);
  EXPECT_EQ(SecondsToMilliseconds("4"), 4000u);
  EXPECT_EQ(SecondsToMilliseconds("4.5"), 4500u);
  // 0.0019 s is 1.9 ms and comes out as 1, so digits past the third decimal are dropped, not
  // rounded.
  EXPECT_EQ(SecondsToMilliseconds("0.0019"), 1u);
  // Text that is not a number gives 0, not an error.
  EXPECT_EQ(SecondsToMilliseconds("x"), 0u);
}

// Packets written before a cut (stream, time), the packets of the resumed
// connection, and for each of them c (a copy), n (new) or g (a gap).
TEST(RtspPartsTest, ResumeSorting) {
  using Packets = std::vector<std::pair<int, std::uint32_t>>;
  struct Case {
    const char* name;
    Packets written, resumed;
    std::string sorted;
  };
  // The last packet written before the cut is stream 1 at time 60.
  const Packets written = {{1, 0}, {0, 0}, {1, 20}, {1, 40}, {0, 100}, {1, 60}};
  const Case cases[] = {
      {"the whole file from one key frame",
       written,
       {{0, 0}, {1, 20}, {1, 40}, {0, 100}, {1, 60}, {1, 80}, {0, 200}},
       "cccccnn"},
      {"each stream from its own key frame", written, {{0, 0}, {0, 100}, {1, 60}, {1, 80}}, "cccn"},
      {"a stream with nothing between the point gone back to and the cut",
       written,
       {{1, 60}, {1, 80}, {0, 200}},
       "cnn"},
      {"a copy behind new packets of another stream is still dropped",
       {{1, 0}, {0, 0}, {1, 20}, {0, 100}, {1, 40}},
       {{1, 40}, {1, 60}, {0, 100}, {0, 200}},
       "cncn"},
      {"packets of one time are told apart by their place",
       {{0, 0}, {0, 100}, {0, 100}, {0, 100}},
       {{0, 100}, {0, 100}, {0, 100}, {0, 100}, {0, 200}},
       "cccnn"},
      {"the stream of the last packet starts after it", written, {{0, 0}, {1, 80}}, "cg"},
      {"nothing comes again", written, {{0, 200}}, "g"},
      {"nothing was written", {}, {{0, 0}, {1, 0}}, "nn"},
  };
  for (const Case& c : cases) {
    WrittenPackets w;
    // Each written packet is recorded as 100 bytes, so the position after six packets must be 600.
    for (const auto& [stream, time] : c.written) w.Add(RtspPacketFacts{stream, time, false}, 100);
    EXPECT_EQ(w.position, static_cast<std::int64_t>(100 * c.written.size()));
    // The sorter takes the record of written packets once and then judges the resumed packets one
    // by one, in arrival order, so each verdict may depend on the packets sorted before it.
    ResumeSorter sorter(w);
    std::string sorted;
    for (const auto& [stream, time] : c.resumed) {
      switch (sorter.Sort(RtspPacketFacts{stream, time, false})) {
        case ResumedPacket::kCopy: sorted += 'c'; break;
        case ResumedPacket::kNew: sorted += 'n'; break;
        case ResumedPacket::kGap: sorted += 'g'; break;
      }
    }
    EXPECT_EQ(sorted, c.sorted) << c.name;
  }
}

}  // namespace
}  // namespace zorvane
