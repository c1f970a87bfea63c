// The MMS session on its own: address parsing, the header walk and the
// stream choice as tables, and a session against the MMS test server with the
// exact bytes of each message it sends, the end of the stream and a new
// header in the middle of the packets.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/events.h"
#include "engine/task.h"
#include "mms/asf_header.h"
#include "mms/mms_session.h"
#include "mms/mms_stream.h"
#include "support/asf_samples.h"
#include "support/mms_test_server.h"

namespace zorvane {
namespace {

using namespace std::chrono_literals;
using testing::AsfHeaderSpec;
using testing::MmsClientMessage;
using testing::MmsPacketFault;
using testing::MmsServedFile;
using testing::MmsServerScript;
using testing::MmsTestServer;

// Each accepted address is taken apart into its six parts: a missing port reads as 0 and a missing
// path as "/". A ';' right after the host starts the path with a '/' put in front of it. An '@'
// after the first '/' stays in the path. Brackets are stripped from an IPv6 host, and the scheme
// keeps its case. "mmsh" parses here even though the session later refuses it.
TEST(MmsAddressTest, TakesAddressesApart) {
  struct Case {
    const char* text;
    const char* scheme;
    const char* user;
    const char* password;
    const char* host;
    int port;
    const char* path;
  };
  const Case cases[] = {
      {"mms://media.example/clip.asf", "mms", "", "", "media.example", 0, "/clip.asf"},
      {"mmst://media.example:8080/clip.asf", "mmst", "", "", "media.example", 8080,
       "/clip.asf"},
      {"MMST://10.0.0.1/a/b.asf", "MMST", "", "", "10.0.0.1", 0, "/a/b.asf"},
      {"mms://media.example", "mms", "", "", "media.example", 0, "/"},
      {"mms://media.example:99", "mms", "", "", "media.example", 99, "/"},
      {"mms://media.example;live", "mms", "", "", "media.example", 0, "/;live"},
      {"mms://media.example;a/b", "mms", "", "", "media.example", 0, "/;a/b"},
      {"mms://ann:pw@media.example/x", "mms", "ann", "pw", "media.example", 0, "/x"},
      {"mms://ann@media.example/x", "mms", "ann", "", "media.example", 0, "/x"},
      {"mms://media.example/p@q", "mms", "", "", "media.example", 0, "/p@q"},
      {"mms://[::1]:1755/x", "mms", "", "", "::1", 1755, "/x"},
      {"mms://[::1]/x", "mms", "", "", "::1", 0, "/x"},
      {"mmsh://media.example/x", "mmsh", "", "", "media.example", 0, "/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    MmsAddress a;
    // ASSERT returns from the whole test, so once one address is refused, the cases after it go
    // unchecked.
    ASSERT_TRUE(MmsParseAddress(c.text, &a));
    EXPECT_EQ(a.scheme, c.scheme);
    EXPECT_EQ(a.user, c.user);
    EXPECT_EQ(a.password, c.password);
    EXPECT_EQ(a.host, c.host);
    EXPECT_EQ(a.port, c.port);
    EXPECT_EQ(a.path, c.path);
  }
  // These are refused: no scheme, an empty host, a port that is empty, not all digits or above
  // 65535, an empty user or password once '@' or ':' is written, and brackets that are empty,
  // unclosed or followed by anything but a port.
  const char* malformed[] = {
      "media.example/x",
      "://media.example/x",
      "mms:///x",
      "mms://:1755/x",
      "mms://media.example:/x",
      "mms://media.example:80a/x",
      "mms://media.example:99999/x",
      "mms://@media.example/x",
      "mms://:pw@media.example/x",
      "mms://ann:@media.example/x",
      "mms://[]/x",
      "mms://[::1/x",
      "mms://[::1]x/x",
      "mms://[::1]:/x",
  };
  for (const char* text : malformed) {
    MmsAddress a;
    EXPECT_FALSE(MmsParseAddress(text, &a)) << text;
  }
}

// Parses a built header and records a non-fatal failure carrying the refusal text if it is
// refused. The facts are returned either way, so the caller's checks still run.
AsfHeaderFacts Facts(const std::string& header) {
  AsfHeaderFacts facts;
  std::string refusal;
  EXPECT_TRUE(ReadAsfHeader(reinterpret_cast<const std::uint8_t*>(header.data()),
                            static_cast<int>(header.size()), &facts, &refusal))
      << refusal;
  return facts;
}

// Streams are given out of order (3, 1, 5, 7), so the test can tell the header-ordered list apart
// from the tables indexed by stream number.
TEST(AsfHeaderTest, ReadsPacketLengthStreamsAndRates) {
  AsfHeaderSpec spec;
  spec.packetLength = 1234;
  spec.streams = {{3, 'v'}, {1, 'a'}, {5, 'c'}, {7, 'o'}};
  spec.bitRates = {{1, 64000}, {3, 200000}};
  const std::string header = testing::BuildAsfHeader(spec);
  const AsfHeaderFacts facts = Facts(header);
  EXPECT_EQ(facts.packetLength, 1234u);
  const AsfStreamTable& s = facts.streams;
  ASSERT_EQ(s.count, 4);
  EXPECT_EQ(std::vector<int>(s.numbers.begin(), s.numbers.begin() + 4),
            (std::vector<int>{3, 1, 5, 7}));
  EXPECT_EQ(s.type[3], ASF_STREAM_VIDEO);
  EXPECT_EQ(s.type[1], ASF_STREAM_AUDIO);
  EXPECT_EQ(s.type[5], ASF_STREAM_COMMAND);
  EXPECT_EQ(s.type[7], ASF_STREAM_OTHER);
  EXPECT_TRUE(s.hasVideo);
  EXPECT_EQ(s.bitRate[1], 64000u);
  EXPECT_EQ(s.bitRate[3], 200000u);
  // Stream 5 has no bit rate record, so its position stays 0, which the loop below relies on to
  // skip it.
  EXPECT_EQ(s.bitRatePosition[5], 0);
  // The recorded positions hold the rates in the header itself.
  for (int n : {1, 3}) {
    std::uint32_t rate;
    // Reads the four bytes at the recorded offset in host byte order and compares them with the
    // parsed rate.
    std::memcpy(&rate, header.data() + s.bitRatePosition[n], 4);
    EXPECT_EQ(rate, s.bitRate[n]);
  }
}

// Streams in header order with their kinds and rates, the bandwidth, and the
// choice expected.
TEST(AsfHeaderTest, ChoosesStreams) {
  struct Case {
    const char* name;
    std::vector<AsfHeaderSpec::Stream> streams;
    std::vector<std::pair<int, std::uint32_t>> rates;
    std::uint32_t bandwidth;
    int audio;
    int video;
  };
  const std::vector<AsfHeaderSpec::Stream> avvv = {{1, 'a'}, {2, 'v'}, {3, 'v'}, {4, 'v'}};
  const std::vector<std::pair<int, std::uint32_t>> rates = {
      {1, 64000}, {2, 100000}, {3, 200000}, {4, 300000}};
  // In "bandwidth below the audio rate" and "no video fits the rest", no video fits what is left,
  // and the lowest-rate video (stream 2) is taken.
  const Case cases[] = {
      {"the video that leaves least over", avvv, rates, 300000, 1, 3},
      {"everything fits", avvv, rates, 1000000, 1, 4},
      {"bandwidth below the audio rate", avvv, rates, 50000, 1, 2},
      {"no video fits the rest", avvv, rates, 100000, 1, 2},
      {"equal rates: the earlier wins",
       {{1, 'v'}, {2, 'v'}},
       {{1, 100000}, {2, 100000}},
       300000,
       0,
       1},
      {"the best of two audio streams",
       {{1, 'a'}, {2, 'a'}, {3, 'v'}},
       {{1, 32000}, {2, 64000}, {3, 100000}},
       300000,
       2,
       3},
      {"no rates at all: the first audio in the header stays",
       {{1, 'v'}, {3, 'a'}, {2, 'a'}},
       {},
       300000,
       3,
       1},
      {"a rate only for video: the first audio stays",
       {{1, 'v'}, {2, 'a'}, {3, 'a'}},
       {{1, 100000}},
       300000,
       2,
       1},
      {"a known rate beats an earlier stream without one",
       {{1, 'a'}, {2, 'a'}, {3, 'v'}},
       {{2, 32000}},
       300000,
       2,
       3},
      {"no rates and no bandwidth: each video gives way to the next",
       {{1, 'a'}, {2, 'v'}, {3, 'v'}},
       {},
       0,
       1,
       3},
      {"no video in the header", {{1, 'a'}, {2, 'c'}}, {{1, 64000}}, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AsfHeaderSpec spec;
    spec.streams = c.streams;
    spec.bitRates = c.rates;
    const AsfStreamChoice choice =
        ChooseAsfStreams(Facts(testing::BuildAsfHeader(spec)).streams, c.bandwidth);
    EXPECT_EQ(choice.audio, c.audio);
    EXPECT_EQ(choice.video, c.video);
  }
}

// Stream 1 is a video that is not chosen. The switch message leaves it out and keeps its rate,
// while stream 4, also not chosen, is listed with a different flag and has its rate zeroed in the
// header in place.
TEST(AsfHeaderTest, TheFirstStreamIsNeverSwitchedOff) {
  AsfHeaderSpec spec;
  spec.streams = {{1, 'v'}, {2, 'a'}, {3, 'v'}, {4, 'v'}};
  spec.bitRates = {{1, 100000}, {2, 64000}, {3, 200000}, {4, 300000}};
  std::string header = testing::BuildAsfHeader(spec);
  const AsfHeaderFacts facts = Facts(header);
  const AsfStreamChoice choice = ChooseAsfStreams(facts.streams, 300000);
  EXPECT_EQ(choice.audio, 2);
  EXPECT_EQ(choice.video, 3);
  std::uint8_t body[64];
  // Filling the buffer with 0xAA makes any byte the function fails to write differ from the
  // expected table.
  std::memset(body, 0xAA, sizeof body);
  const int length =
      MakeAsfStreamSwitch(facts.streams, choice, body,
                          reinterpret_cast<std::uint8_t*>(header.data()));
  // 26 bytes are checked: 2 leading bytes, 6 per listed stream (three of them), then 6 zero bytes.
  ASSERT_EQ(length, 26);
  const std::uint8_t expected[26] = {0, 0, 0xFF, 0xFF, 2, 0, 0, 0, 0xFF, 0xFF, 3, 0, 0,
                                     0, 0xFF, 0xFF, 4, 0, 2, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(body, expected, 26), 0);
  EXPECT_EQ(testing::StreamBitrate(header, 1), 100000u);  // not chosen, still on
  EXPECT_EQ(testing::StreamBitrate(header, 2), 64000u);
  EXPECT_EQ(testing::StreamBitrate(header, 3), 200000u);
  EXPECT_EQ(testing::StreamBitrate(header, 4), 0u);
}

TEST(AsfHeaderTest, RefusesWhatTheTablesCannotHold) {
  struct Case {
    const char* name;
    std::string header;
    std::string refusal;
  };
  AsfHeaderSpec many;
  for (int n = 1; n <= 22; ++n) many.streams.push_back({n, 'v'});
  // Copied before many gets its two extra audio streams, so exactly holds 23 streams with numbers
  // up to 22, while many holds 24.
  AsfHeaderSpec exactly = many;
  exactly.streams.push_back({22, 'a'});
  many.streams.push_back({21, 'a'});
  many.streams.push_back({22, 'a'});
  AsfHeaderSpec number;
  number.streams = {{1, 'v'}, {23, 'a'}};
  AsfHeaderSpec rate;
  rate.streams = {{1, 'v'}};
  rate.bitRates = {{23, 1}};
  AsfHeaderSpec noPackets;
  noPackets.packetLength = 0;
  AsfHeaderSpec hugePackets;
  hugePackets.packetLength = 102401;
  std::string cut = testing::BuildAsfHeader(rate);
  cut.resize(cut.size() - 50 - 10);  // the bitrate object's record runs past the end
  // The refusal strings are compared character for character, so any change to their wording fails
  // these cases.
  const Case cases[] = {
      {"24 streams", testing::BuildAsfHeader(many), "ASF流数目超过 23"},
      {"stream number 23", testing::BuildAsfHeader(number), "ASF流编号 23 超出范围"},
      {"bit rate of stream 23", testing::BuildAsfHeader(rate), "ASF流编号 23 超出范围"},
      {"packet length 0", testing::BuildAsfHeader(noPackets), "ASF数据包长度 0 无效"},
      {"packet length 102401", testing::BuildAsfHeader(hugePackets), "ASF数据包长度 102401 无效"},
      {"object past the end", cut, "ASF文件头对象越界"},
      {"object head past the end", testing::BuildAsfHeader(rate).substr(0, 40),
       "ASF文件头对象越界"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AsfHeaderFacts facts;
    std::string refusal;
    EXPECT_FALSE(ReadAsfHeader(reinterpret_cast<const std::uint8_t*>(c.header.data()),
                               static_cast<int>(c.header.size()), &facts, &refusal));
    EXPECT_EQ(refusal, c.refusal);
  }
  // 23 streams numbered up to 22 are what the tables hold.
  EXPECT_EQ(Facts(testing::BuildAsfHeader(exactly)).streams.count, 23);
}

// The object size is chosen so that offset plus size wraps modulo 2^64 back to the first object.
// The walk has to stop there instead of looping, and facts read before that point must survive.
TEST(AsfHeaderTest, ObjectSizeThatWrapsTheOffsetEndsTheWalk) {
  AsfHeaderSpec spec;
  spec.packetLength = 1600;
  spec.streams = {{1, 'a'}};
  std::string header = testing::BuildAsfHeader(spec);
  // An unknown object in front of the data object whose size, added to its
  // offset, comes back round to the first object.
  const std::size_t at = header.size() - 50;
  std::string loop(24, '\0');
  // For example, if at is 30 bytes past kAsfFirstObjectOffset, size is 2^64 - 30, and at + size
  // lands back on the first object.
  const std::uint64_t size = 0 - static_cast<std::uint64_t>(at - kAsfFirstObjectOffset);
  // Writes the 64-bit size little-endian into bytes 16 to 23, after a zero 16-byte object
  // identifier.
  for (int i = 0; i < 8; ++i) loop[16 + i] = static_cast<char>(size >> (8 * i));
  header.insert(at, loop);
  const AsfHeaderFacts facts = Facts(header);
  EXPECT_EQ(facts.packetLength, 1600u);
  EXPECT_EQ(facts.streams.count, 1);
}

// A task and worker that the session logs through, with the lines collected.
class SessionHarness {
 public:
  // All three timeouts are the same large value, so a slow test server does not trip them.
  SessionHarness() {
    task_.replyTimeout = 10000;
    task_.sendTimeout = 10000;
    task_.connectTimeout = 10000;
    task_.logCallback = [this](Worker*, const char*, const char* text, int level,
                               DownloadTask*) {
      lines_.push_back(std::to_string(level) + " " + text);
    };
    // The queue is opened before the worker points at the task. The destructor drains the queue
    // before ending it.
    OpenTaskQueue(&task_);
    worker_.task = &task_;
    worker_.state = WorkerState::kRunning;
  }
  ~SessionHarness() {
    Lines();
    EndTaskQueue(&task_);
  }

  std::shared_ptr<MmsSession> Session(const std::string& url) {
    return MmsCreateSession(url, &worker_, task_.connectTimeout, task_.replyTimeout,
                            task_.sendTimeout);
  }
  // Every line so far as "level text".
  const std::vector<std::string>& Lines() {
    // Takes queued messages until one with code 0 and delivers each, so lines logged through the
    // queue appear in lines_ once this drain runs.
    for (TaskMessage m = TakeTaskMessage(&task_); m.code != 0; m = TakeTaskMessage(&task_)) {
      DeliverTaskMessage(&task_, m);
    }
    return lines_;
  }
  bool Logged(const std::string& line) {
    const auto& l = Lines();
    return std::find(l.begin(), l.end(), line) != l.end();
  }
  int Done() {
    // doneLength is read under counterLock, the same lock the task's counters are kept under.
    std::lock_guard<std::mutex> hold(task_.counterLock);
    return task_.doneLength;
  }

 private:
  DownloadTask task_;
  Worker worker_;
  std::vector<std::string> lines_;
};

// Six packets of 1000 bytes across an audio stream 1 and a video stream 2. The file length logged
// later is the header size plus 6000.
MmsServedFile SmallFile() {
  AsfHeaderSpec spec;
  spec.packetLength = 1000;
  spec.packetCount = 6;
  spec.streams = {{1, 'a'}, {2, 'v'}};
  spec.bitRates = {{1, 32000}, {2, 100000}};
  return testing::BuildServedFile(spec, 200000, 800, 90);
}

// Turns ASCII text into 16-bit little-endian characters by putting a zero byte after each one, the
// form the messages carry their text in.
std::string Wide(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += c;
    out += '\0';
  }
  return out;
}

TEST(MmsSessionTest, SendsEachMessageByteForByte) {
  const MmsServedFile served = SmallFile();
  MmsTestServer server("127.0.0.30", served);
  SessionHarness h;
  auto session = h.Session("mms://127.0.0.30/dir/clip.asf");
  ASSERT_TRUE(session);
  // Opening with 3 asks the server to start from packet 3, which shows up in the last message.
  ASSERT_TRUE(MmsOpen(*session, 3)) << ::testing::PrintToString(h.Lines());
  // The start command is the last message; the server records it as it comes.
  ASSERT_TRUE(server.WaitFor([](const auto& m) { return m.size() >= 6; }, 10s));
  const std::vector<MmsClientMessage> m = server.Messages();
  ASSERT_EQ(m.size(), 6u);

  // The common head of every message.
  for (size_t i = 0; i < m.size(); ++i) {
    SCOPED_TRACE(i);
    const std::uint32_t n = static_cast<std::uint32_t>(m[i].body.size());
    const std::string& raw = m[i].raw;
    auto word = [&](size_t at) {
      std::uint32_t v;
      std::memcpy(&v, raw.data() + at, 4);
      return v;
    };
    EXPECT_EQ(word(0), 1u);
    EXPECT_EQ(word(4), 0xB00BFACEu);
    EXPECT_EQ(word(8), n + 32);
    EXPECT_EQ(raw.substr(12, 4), "MMS ");
    EXPECT_EQ(word(16), (n + 7) / 8 + 4);
    EXPECT_EQ(m[i].sequence, i);
    EXPECT_EQ(raw.substr(24, 8), std::string(8, '\0'));
    EXPECT_EQ(word(32), (n + 7) / 8 + 2);
    EXPECT_EQ(word(36) >> 16, 3u);
  }

  // Greeting: the player's text with a fresh identifier and the host.
  EXPECT_EQ(m[0].command, 0x01u);
  EXPECT_EQ(m[0].argument1, 0xF0F0F0F0u);
  EXPECT_EQ(m[0].argument2, 0x0004000Bu);
  const std::string greeting = m[0].WideText(0);
  // The text is 2 lead characters, the 22 characters "NSPlayer/9.0.0.2980; {", a 36-character
  // identifier, the 9 characters "}; Host: " and the 10-character host.
  ASSERT_EQ(greeting.size(), 2 + 22 + 36 + 9 + 10u) << greeting;
  EXPECT_EQ(greeting.substr(0, 24), "\x1c\x03NSPlayer/9.0.0.2980; {");
  EXPECT_EQ(greeting.substr(24 + 36), "}; Host: 127.0.0.30");
  // Two bytes per character plus 8 bytes in front.
  EXPECT_EQ(m[0].body.size(), 2 * greeting.size() + 8);
  // The identifier must have dashes at 8, 13, 18 and 23 and uppercase hexadecimal digits
  // everywhere else.
  for (size_t i = 0; i < 36; ++i) {
    const char c = greeting[24 + i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(c, '-');
    } else {
      EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c)) && !std::islower(c)) << c;
    }
  }

  // Transport: TCP, with a client address of 13 characters.
  EXPECT_EQ(m[1].command, 0x02u);
  EXPECT_EQ(m[1].argument1, 0u);
  EXPECT_EQ(m[1].argument2, 0u);
  // The 64 bytes are 8 zero bytes and 28 wide characters: 4 in front, a 13-character address, then
  // 11 at the end.
  ASSERT_EQ(m[1].body.size(), 64u);
  EXPECT_EQ(m[1].body.substr(0, 8), std::string(8, '\0'));
  const std::string transport = m[1].body.substr(8);
  EXPECT_EQ(transport.substr(0, 8), Wide(std::string("\x02\x00\\\\", 4)));
  EXPECT_EQ(transport.substr(8 + 26), Wide(std::string("\\TCP\\1037\0" "0", 11)));

  // Open file: the path with its "/".
  EXPECT_EQ(m[2].command, 0x05u);
  EXPECT_EQ(m[2].argument1, 1u);
  EXPECT_EQ(m[2].argument2, 0xFFFFFFFFu);
  // The path keeps its leading '/' and is followed by four zero bytes.
  EXPECT_EQ(m[2].body, std::string(8, '\0') + Wide("/dir/clip.asf") + std::string(4, '\0'));

  // Header request.
  EXPECT_EQ(m[3].command, 0x15u);
  EXPECT_EQ(m[3].argument1, 1u);
  EXPECT_EQ(m[3].argument2, 0u);
  const std::uint32_t request[10] = {0, 0x00800000, 0xFFFFFFFF, 0, 0, 0, 0, 0x40AC2000, 2, 0};
  EXPECT_EQ(m[3].body, std::string(reinterpret_cast<const char*>(request), 40));

  // Stream switch: two streams, the first one not listed.
  EXPECT_EQ(m[4].command, 0x33u);
  EXPECT_EQ(m[4].argument1, 2u);
  EXPECT_EQ(m[4].argument2, 0xFFFFu + 65536);
  EXPECT_EQ(m[4].body, std::string("\0\0\xFF\xFF\x02\0\0\0\0\0\0\0\0\0", 14));

  // Start from packet 3.
  EXPECT_EQ(m[5].command, 0x07u);
  EXPECT_EQ(m[5].argument1, 1u);
  EXPECT_EQ(m[5].argument2, 0x0001FFFFu);
  // The packet number 3 sits little-endian at body offset 12.
  const std::string start = std::string(8, '\0') + std::string("\xFF\xFF\xFF\xFF\x03\0\0\0", 8) +
                            std::string("\xFF\xFF\xFF\0\x04\0\0\0", 8);
  EXPECT_EQ(m[5].body, start);

  const std::vector<std::string> expected = {
      "0 正在连接 [127.0.0.30:1755]",
      "3 连接 [127.0.0.30:1755]成功",
      "1 发送初始化连接消息",
      "2 初始化成功",
      "1 创建会话",
      "2 创建会话成功",
      "3 请求媒体文件 /dir/clip.asf",
      "2 请求媒体文件成功",
      "2 文件长度 " + std::to_string(served.header.size() + 6000) + " 字节，头长度 " +
          std::to_string(served.header.size()) + " 字节；数据包长度 1000 字节；总共 6 个数据包",
      "3 请求媒体头",
      "2 请求媒体头成功",
      "2 开始解析ASF文件头",
      "3 请求 3 及以后的数据包"};
  // The whole log must match in order and level, with no extra lines.
  EXPECT_EQ(h.Lines(), expected);
}

// A port in the address does not change the connection, which still goes to 1755, and the path
// keeps its case. Refused schemes and hosts never reach the server.
TEST(MmsSessionTest, AddressVariants) {
  struct Case {
    const char* url;
    bool opens;
    const char* line;  // a line the session must log
    const char* path;  // path in the open-file message
  };
  const Case cases[] = {
      {"mms://127.0.0.31:8080/clip.asf", true, "0 正在连接 [127.0.0.31:1755]", "/clip.asf"},
      {"MMST://127.0.0.31/Clip.asf", true, "3 连接 [127.0.0.31:1755]成功", "/Clip.asf"},
      {"mms://127.0.0.31", true, "3 请求媒体文件 /", "/"},
      {"mmsh://127.0.0.31/clip.asf", false, "3 不支持的协议", nullptr},
      {"mms://:1/clip.asf", false, "3 错误的url", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    MmsTestServer server("127.0.0.31", SmallFile());
    SessionHarness h;
    auto session = h.Session(c.url);
    ASSERT_TRUE(session);
    // -1 asks for the stream from the beginning.
    EXPECT_EQ(MmsOpen(*session, -1), c.opens);
    EXPECT_TRUE(h.Logged(c.line)) << ::testing::PrintToString(h.Lines());
    if (c.opens) {
      ASSERT_TRUE(server.WaitFor(
          [](const auto& m) { return !m.empty() && m.back().command == 0x07; }, 10s));
    }
    std::vector<MmsClientMessage> open = server.MessagesOf(0x05);
    if (c.path == nullptr) {
      // No accepted connection shows that refusal happens before any connect.
      EXPECT_EQ(server.Sessions(), 0);
      continue;
    }
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].WideText(8), c.path);
    // From the start: the log says 0, the message says 0xFFFFFFFF.
    EXPECT_TRUE(h.Logged("3 请求 0 及以后的数据包"));
    EXPECT_EQ(server.StartPackets(), std::vector<std::uint32_t>{0xFFFFFFFF});
  }
}

// Starts from packet 2 of 6 and checks that reading stops at the end with no data added after it.
TEST(MmsSessionTest, AfterTheEndOfTheStreamNothingMoreIsDelivered) {
  const MmsServedFile served = SmallFile();
  MmsTestServer server("127.0.0.32", served);
  SessionHarness h;
  auto session = h.Session("mms://127.0.0.32/clip.asf");
  ASSERT_TRUE(session);
  ASSERT_TRUE(MmsOpen(*session, 2));
  // Marking the header as already handed on makes MmsRead return packet data straight away.
  session->headerDelivered = session->headerLength;
  std::string got(10000, '\x55');
  // Packets 2 to 5, each padded from 800 to 1000 bytes, then the end.
  EXPECT_EQ(MmsRead(*session, got.data(), 10000), 4000);
  EXPECT_TRUE(session->endOfStream);
  // The packets start in the saved form after the header, with packet 2 at 2 × 1000 bytes.
  EXPECT_EQ(got.substr(0, 4000), served.SavedForm().substr(served.header.size() + 2000, 4000));
  // Once endOfStream is set, a further read returns 0 rather than waiting.
  EXPECT_EQ(MmsRead(*session, got.data(), 1000), 0);
  // Only the 4000 packet bytes count as done.
  EXPECT_EQ(h.Done(), 4000);
}

TEST(MmsSessionTest, ANewHeaderRestartsTheStreamWithoutHandingOnTheHeader) {
  const MmsServedFile served = SmallFile();
  MmsServerScript script;
  std::atomic<bool> sent{false};
  // exchange makes the new header go out only once, even if packet 3 is asked for again after the
  // restart.
  script.beforePacket = [&](int, std::uint32_t packet) {
    return packet == 3 && !sent.exchange(true) ? MmsPacketFault::kNewHeader
                                               : MmsPacketFault::kNone;
  };
  MmsTestServer server("127.0.0.33", served, script);
  SessionHarness h;
  auto session = h.Session("mms://127.0.0.33/clip.asf");
  ASSERT_TRUE(session);
  ASSERT_TRUE(MmsOpen(*session, -1));
  std::string header(session->headerLength, '\0');
  // The first read hands on exactly the original header.
  ASSERT_EQ(MmsRead(*session, header.data(), session->headerLength), session->headerLength);
  // Packets 0 to 2, then the new header, then packets from 0 again.
  std::string got(5000, '\0');
  ASSERT_EQ(MmsRead(*session, got.data(), 5000), 5000);
  const std::string packets = served.SavedForm().substr(served.header.size());
  // The second header's bytes are missing from the output: 3000 bytes of packets 0 to 2, then
  // packets 0 and 1 again.
  EXPECT_EQ(got, packets.substr(0, 3000) + packets.substr(0, 2000));
  ASSERT_TRUE(server.WaitFor([](const auto& m) { return m.size() >= 8; }, 10s));
  // Eight messages are six from opening plus a second stream switch and start, and both starts ask
  // for packet 0xFFFFFFFF.
  EXPECT_EQ(server.StartPackets(), (std::vector<std::uint32_t>{0xFFFFFFFF, 0xFFFFFFFF}));
  EXPECT_EQ(server.MessagesOf(0x33).size(), 2u);
  // The restart's own start request is the last line logged, with nothing after it.
  EXPECT_EQ(h.Lines().back(), "3 请求 0 及以后的数据包") << "the restart is not logged";
}

}  // namespace
}  // namespace zorvane
