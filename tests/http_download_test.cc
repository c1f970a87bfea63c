// Whole HTTP downloads through the engine's public operations against the
// scripted test server: the bytes on the wire, the file on disk, the events.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>
#include <filesystem>
#include <set>

#include "download/download.h"
#include "engine/task.h"
#include "engine/task_param.h"
#include "support/engine_test.h"
#include "support/http_test_server.h"
#include "support/task_recorder.h"
#include "support/test_files.h"

namespace zorvane {
namespace {

using namespace std::chrono_literals;
using testing::HttpTestServer;
using testing::Request;
using testing::Response;
using testing::ServeFile;
using testing::TaskRecorder;
using testing::TempDir;

class HttpDownloadTest : public testing::EngineTest<> {
 protected:

  std::string Host(const HttpTestServer& server) const {
    return "127.0.0.1:" + std::to_string(server.port());
  }

  TempDir dir_;
  TaskRecorder rec_;
  Download download_;
};

std::vector<std::string> RangeLines(const HttpTestServer& server) {
  std::vector<std::string> ranges;
  for (const Request& r : server.ParsedRequests()) ranges.push_back(r.Header("Range").value_or(""));
  std::sort(ranges.begin(), ranges.end());
  return ranges;
}

TEST_F(HttpDownloadTest, FiveWorkersFetchFiveBlocksByteForByte) {
  const std::string data = testing::RandomBytes(1000000, 1);
  // Slow enough that every worker has its block before the first one is done
  // (0.4 s a block, room for slow thread starts under the sanitizers); a
  // worker that is done early takes over part of another block instead.
  HttpTestServer server([&](const Request& r, int) {
    Response response = ServeFile(r, data);
    response.bytesPerSecond = 500000;
    return response;
  });
  ASSERT_TRUE(AddTask(download_, rec_.Param(server.Url("/v/a.mp4"), dir_.path() + "/", 5)));
  ASSERT_TRUE(rec_.WaitEnded()) << rec_.LogText();

  EXPECT_EQ(rec_.Ended().p2, 1000000);
  EXPECT_EQ(rec_.Ended().p3, 1) << rec_.LogText();
  EXPECT_EQ(testing::ReadFile(dir_.File("a.mp4")), data);

  std::vector<std::string> requests = server.Requests();
  ASSERT_EQ(requests.size(), 5u);
  const std::string host = Host(server);
  EXPECT_EQ(requests[0],
            "GET /v/a.mp4 HTTP/1.1\r\nHost: " + host + "\r\nAccept: */*\r\nReferer: http://" +
                host + "/v\r\nUser-Agent: Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)\r\n"
                "Pragma: no-cache\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(RangeLines(server),
            (std::vector<std::string>{"", "bytes=200000-", "bytes=400000-", "bytes=600000-",
                                      "bytes=800000-"}));
  for (const std::string& r : requests) {
    if (r.find("Range:") == std::string::npos) continue;
    EXPECT_NE(r.find("Windows 98)\r\nRange: bytes="), std::string::npos);
    EXPECT_NE(r.find("-\r\nPragma: no-cache\r\n"), std::string::npos);
  }

  std::vector<std::pair<int, int>> blocks;
  for (const TaskEvent& e : rec_.EventsOf(EVENT_BLOCK_STARTED)) blocks.push_back({e.p2, e.p3});
  std::sort(blocks.begin(), blocks.end());
  EXPECT_EQ(blocks, (std::vector<std::pair<int, int>>{{0, 200000},
                                                      {200000, 400000},
                                                      {400000, 600000},
                                                      {600000, 800000},
                                                      {800000, 1000000}}));
  ASSERT_EQ(rec_.Count(EVENT_SIZE_KNOWN), 1);
  EXPECT_EQ(rec_.EventsOf(EVENT_SIZE_KNOWN)[0].p2, 1000000);
  EXPECT_EQ(rec_.Count(EVENT_WORKER_STARTED), 5);
  long long received = 0;
  for (const TaskEvent& e : rec_.EventsOf(EVENT_DATA_RECEIVED)) received += e.p2;
  EXPECT_EQ(received, 1000000);
  EXPECT_EQ(rec_.Events().back().code, EVENT_TASK_ENDED);
  EXPECT_FALSE(download_.Task());
}

TEST_F(HttpDownloadTest, CallersAgentAndHeadersGoOutWithoutLineBreaks) {
  const std::string data = testing::RandomBytes(100000, 4);
  HttpTestServer server([&](const Request& r, int) { return ServeFile(r, data); });
  TaskParam param = rec_.Param(server.Url("/v/a.mp4"), dir_.path() + "/", 1);
  param.userAgent = "Agent/2\r\n";
  param.extraHeaders = {"X-One: 1", "X-Two: 2\r\nHost: elsewhere", "", "\r\n"};
  ASSERT_TRUE(AddTask(download_, param));
  ASSERT_TRUE(rec_.WaitEnded()) << rec_.LogText();
  EXPECT_EQ(rec_.Ended().p3, 1) << rec_.LogText();

  const std::vector<std::string> requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0],
            "GET /v/a.mp4 HTTP/1.1\r\n"
            "Host: " + Host(server) + "\r\n"
            "Accept: */*\r\n"
            "Referer: http://" + Host(server) + "/v\r\n"
            "User-Agent: Agent/2\r\n"
            "X-One: 1\r\n"
            "X-Two: 2Host: elsewhere\r\n"
            "Pragma: no-cache\r\n"
            "Cache-Control: no-cache\r\n"
            "Connection: close\r\n"
            "\r\n");
}

// sendReferer off leaves the Referer line out of every request, the one
// after a redirect as well; on (the default) the engine makes one each time.
TEST_F(HttpDownloadTest, NoRefererLineWhenTheCallerAsksForNone) {
  const std::string data = testing::RandomBytes(5000, 5);
  HttpTestServer server([&](const Request& r, int) {
    if (r.target == "/old/a.bin") return testing::Redirect(302, "/new/a.bin");
    return ServeFile(r, data);
  });
  struct Case {
    bool sendReferer;
    std::optional<std::string> referer;
    std::vector<std::optional<std::string>> sent;  // per request
  };
  const Case cases[] = {
      {false, std::nullopt, {std::nullopt, std::nullopt}},
      {false, std::string("http://elsewhere/"), {std::nullopt, std::nullopt}},
      {true, std::nullopt,
       {"http://" + Host(server) + "/old", "http://" + Host(server) + "/new"}},
  };
  size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("sendReferer ") + (c.sendReferer ? "on" : "off"));
    TaskRecorder rec;
    Download download;
    TaskParam param = rec.Param(server.Url("/old/a.bin"), dir_.path() + "/", 1);
    param.modernHttp = true;
    param.sendReferer = c.sendReferer;
    param.referer = c.referer;
    ASSERT_TRUE(AddTask(download, param));
    ASSERT_TRUE(rec.WaitEnded()) << rec.LogText();
    EXPECT_EQ(rec.Ended().p3, 1) << rec.LogText();
    const std::vector<Request> requests = server.ParsedRequests();
    ASSERT_EQ(requests.size(), seen + c.sent.size());
    for (size_t i = 0; i < c.sent.size(); ++i) {
      EXPECT_EQ(requests[seen + i].Header("Referer"), c.sent[i]) << requests[seen + i].raw;
    }
    seen = requests.size();
  }
}

TEST_F(HttpDownloadTest, SmallFileIsOneBlockForOneWorker) {
  const std::string data = testing::RandomBytes(15000, 2);
  HttpTestServer server([&](const Request& r, int) { return ServeFile(r, data); });
  ASSERT_TRUE(AddTask(download_, rec_.Param(server.Url("/s.bin"), dir_.File("out.bin"), 5)));
  ASSERT_TRUE(rec_.WaitEnded());
  EXPECT_EQ(rec_.Ended().p3, 1);
  EXPECT_EQ(testing::ReadFile(dir_.File("out.bin")), data);
  EXPECT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(rec_.Count(EVENT_WORKER_STARTED), 1);
}

TEST_F(HttpDownloadTest, CutConnectionResumesWhereTheBlockStopped) {
  const std::string data = testing::RandomBytes(300000, 3);
  std::atomic<int> served{0};
  HttpTestServer server([&](const Request& r, int) {
    Response response = ServeFile(r, data);
    if (served++ == 0) response.closeAfter = 123457;
    return response;
  });
  ASSERT_TRUE(AddTask(download_, rec_.Param(server.Url("/c.bin"), dir_.File("c.bin"), 1)));
  ASSERT_TRUE(rec_.WaitEnded());
  EXPECT_EQ(rec_.Ended().p3, 1) << rec_.LogText();
  EXPECT_EQ(testing::ReadFile(dir_.File("c.bin")), data);
  EXPECT_EQ(RangeLines(server), (std::vector<std::string>{"", "bytes=123457-"}));
  EXPECT_TRUE(rec_.HasLog("有错误发生"));
  long long received = 0;
  for (const TaskEvent& e : rec_.EventsOf(EVENT_DATA_RECEIVED)) received += e.p2;
  EXPECT_EQ(received, 300000) << "no byte fetched twice";
}

TEST_F(HttpDownloadTest, MidBlockTimeOutWaitsFiveSecondsAndResumes) {
  Settings().retryWait = 5000;
  const std::string data = testing::RandomBytes(100000, 4);
  std::atomic<int> served{0};
  HttpTestServer server([&](const Request& r, int) {
    Response response = ServeFile(r, data);
    if (served++ == 0) response.stallAfter = 60000;
    return response;
  });
  TaskParam p = rec_.Param(server.Url("/t.bin"), dir_.File("t.bin"), 1);
  p.replyTimeout = 300;
  ASSERT_TRUE(AddTask(download_, p));
  ASSERT_TRUE(rec_.WaitEnded());
  EXPECT_EQ(rec_.Ended().p3, 1) << rec_.LogText();
  EXPECT_EQ(testing::ReadFile(dir_.File("t.bin")), data);
  EXPECT_TRUE(rec_.HasLog("接收数据超时"));
  EXPECT_TRUE(rec_.HasLog("等待5秒后重试"));
  EXPECT_EQ(RangeLines(server), (std::vector<std::string>{"", "bytes=60000-"}));
}

TEST_F(HttpDownloadTest, UnfinishedBlockIsTakenOverByTheNextFreeWorker) {
  const std::string data = testing::RandomBytes(1000000, 5);
  std::atomic<int> takeovers{0};
  HttpTestServer server([&](const Request& r, int) {
    Response response = ServeFile(r, data);
    uint64_t start = r.rangeStart.value_or(0);
    if (start == 400000) {
      response.closeAfter = 150000;  // block 2 breaks three quarters in ...
    } else if (start == 550000 && takeovers++ == 0) {
      return Response::Text(404, "Not Found", "");  // ... and its worker gives up
    } else if (start != 550000) {
      response.bytesPerSecond = 400000;
    }
    return response;
  });
  ASSERT_TRUE(AddTask(download_, rec_.Param(server.Url("/k.bin"), dir_.File("k.bin"), 5)));
  ASSERT_TRUE(rec_.WaitEnded());
  EXPECT_EQ(rec_.Ended().p3, 1) << rec_.LogText();
  EXPECT_EQ(testing::ReadFile(dir_.File("k.bin")), data);
  ASSERT_EQ(rec_.Count(EVENT_WORKER_FAILED), 1);
  std::vector<TaskEvent> continued = rec_.EventsOf(EVENT_BLOCK_CONTINUED);
  ASSERT_EQ(continued.size(), 1u);
  EXPECT_EQ(continued[0].p2, 550000);
  EXPECT_EQ(continued[0].p3, 600000);
}

TEST_F(HttpDownloadTest, ReceivesSmallerThanTheBufferFillItBeforeWriting) {
  // The desktop program asks for 10240 bytes per receive into a buffer of
  // 20480: every second receive leaves room and must simply receive again.
  const std::string data = testing::RandomBytes(500000, 6);
  HttpTestServer server([&](const Request& r, int) {
    Response response = ServeFile(r, data);
    response.bytesPerSecond = 2000000;  // every worker gets its block before one is done
    return response;
  });
  TaskParam p = rec_.Param(server.Url("/half.bin"), dir_.File("half.bin"), 5);
  p.readChunk = 10240;
  ASSERT_TRUE(AddTask(download_, p));
  ASSERT_TRUE(rec_.WaitEnded());
  EXPECT_EQ(rec_.Ended().p3, 1) << rec_.LogText();
  EXPECT_EQ(testing::ReadFile(dir_.File("half.bin")), data);
  EXPECT_FALSE(rec_.HasLog("未知错误")) << rec_.LogText();
  EXPECT_EQ(rec_.CountLog("等待0秒后重试"), 0) << "no reconnect";
}

// The request for a block, byte for byte, with the given Range line.
std::string BlockRequest(const std::string& host, const std::string& target,
                         const std::string& range) {
  return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nAccept: */*\r\nReferer: http://" +
         host + "\r\nUser-Agent: Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)\r\nRange: " +
         range + "\r\nPragma: no-cache\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n";
}

TEST_F(HttpDownloadTest, BlockRequestsAreClosedOnlyWithTheTailSplit) {
  struct Case {
    bool tailSplit;
    const char* range;
  };
  for (const Case c : {Case{false, "bytes=200000-"}, Case{true, "bytes=200000-399999"}}) {
    SCOPED_TRACE(c.range);
    Settings().tailSplit = c.tailSplit;
    const std::string data = testing::RandomBytes(400000, 8);
    HttpTestServer server([&](const Request& r, int) {
      Response response = ServeFile(r, data);
      // Block 1 is asked for long before block 0 is done.
      if (!r.rangeStart) response.bytesPerSecond = 500000;
      return response;
    });
    Download download;
    TaskRecorder rec;
    const std::string file = dir_.File(std::string("r") + (c.tailSplit ? "1" : "0") + ".bin");
    ASSERT_TRUE(AddTask(download, rec.Param(server.Url("/r.bin"), file, 2)));
    ASSERT_TRUE(rec.WaitEnded());
    EXPECT_EQ(rec.Ended().p3, 1) << rec.LogText();
    EXPECT_EQ(testing::ReadFile(file), data);
    const std::vector<std::string> requests = server.Requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[1], BlockRequest(Host(server), "/r.bin", c.range));
    for (const Request& r : server.ParsedRequests()) {
      if (r.rangeStart) {
        EXPECT_EQ(r.rangeEnd.has_value(), c.tailSplit) << r.raw;
      }
    }
  }
}

// With the tail split, the whole-file answer of the first request is given up
// for a closed request of block 0 when the server offers ranges, so that no
// connection is closed with the rest of the file on its way.
TEST_F(HttpDownloadTest, FirstBlockAskedAgainClosedWhenRangesAreOffered) {
  struct Case {
    const char* name;
    bool tailSplit;
    bool modernHttp;
    const char* acceptRanges;  // nullptr: no such field
    bool honourRange;
    bool askedAgain;  // a "bytes=0-199999" request follows the first
  };
  const Case cases[] = {
      {"Offered", true, true, "bytes", true, true},
      {"NotOffered", true, true, nullptr, true, false},
      {"NoTailSplit", false, true, "bytes", true, false},
      {"EngineHttp", true, false, "bytes", true, false},
      // Offered, yet every ranged request gets the whole file.
      {"OfferedButIgnored", true, true, "bytes", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settings().tailSplit = c.tailSplit;
    const std::string data = testing::RandomBytes(400000, 9);
    HttpTestServer server([&](const Request& r, int) {
      Response response = ServeFile(r, data, c.honourRange);
      if (c.acceptRanges) response.AddHeader("Accept-Ranges", c.acceptRanges);
      return response;
    });
    Download download;
    TaskRecorder rec;
    const std::string file = dir_.File(std::string(c.name) + ".bin");
    TaskParam param = rec.Param(server.Url("/a.bin"), file, 2);
    param.modernHttp = c.modernHttp;
    ASSERT_TRUE(AddTask(download, param));
    ASSERT_TRUE(rec.WaitEnded());
    EXPECT_EQ(rec.Ended().p3, 1) << rec.LogText();
    EXPECT_EQ(testing::ReadFile(file), data);
    long long events = 0;
    for (const TaskEvent& e : rec.EventsOf(EVENT_DATA_RECEIVED)) events += e.p2;
    EXPECT_EQ(events, static_cast<long long>(data.size())) << "bytes counted twice or lost";
    // Without a closed block 0 the first answer may well carry the whole file.
    const std::vector<Request> requests = server.ParsedRequests();
    ASSERT_GE(requests.size(), c.askedAgain ? 2u : 1u);
    EXPECT_FALSE(requests[0].rangeStart);
    int zeroStarts = 0;
    for (const Request& r : requests) zeroStarts += r.rangeStart == 0u ? 1 : 0;
    EXPECT_EQ(zeroStarts, c.askedAgain ? 1 : 0);
    if (c.askedAgain) {
      EXPECT_EQ(requests[1].raw, BlockRequest(Host(server), "/a.bin", "bytes=0-199999"));
    }
  }
}

// One connection is slow: the workers that are done take over the upper half
// of what it has left, again and again, each on a new connection; also when
// workers gather more than a receive before writing, so that the slow one
// holds bytes it has not written when its block is split.
TEST_F(HttpDownloadTest, IdleWorkersSplitTheSlowBlock) {
  Settings().tailSplit = true;
  for (const int batch : {0, 256 * 1024}) {
    SCOPED_TRACE(batch);
    Settings().writeBatch = batch;
    Download download;
    TaskRecorder rec;
    const std::string file = dir_.File("slow" + std::to_string(batch) + ".bin");
    const std::string data = testing::RandomBytes(1000000, 9);
    HttpTestServer server([&](const Request& r, int) {
      Response response = ServeFile(r, data);
      if (r.rangeStart == 400000u) response.bytesPerSecond = 20000;  // 10 s for its block
      return response;
    });
    ASSERT_TRUE(AddTask(download, rec.Param(server.Url("/slow.bin"), file, 5)));
    ASSERT_TRUE(rec.WaitEnded());
    EXPECT_EQ(rec.Ended().p3, 1) << rec.LogText();
    EXPECT_EQ(testing::ReadFile(file), data);
    long long received = 0;
    for (const TaskEvent& e : rec.EventsOf(EVENT_DATA_RECEIVED)) {
      received += e.p2;
      // One receive, with the body bytes that came in a head's read.
      EXPECT_LE(e.p2, 20480 + 4096) << "receives stay within the receive buffer";
    }
    EXPECT_EQ(received, 1000000) << "no byte received twice";

    // Every block request is closed. Cut at the next request's start, the
    // requests cover the file after the first block without gap or overlap; a
    // request that starts inside another's range is the upper part of what was
    // left of it: it ends where that range ends or where a later split began,
    // and leaves the first holder at least half of the split minimum.
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    std::set<uint64_t> starts;
    for (const Request& r : server.ParsedRequests()) {
      if (!r.rangeStart) continue;
      ASSERT_TRUE(r.rangeEnd) << r.raw;
      EXPECT_EQ(r.raw, BlockRequest(Host(server), "/slow.bin",
                                    "bytes=" + std::to_string(*r.rangeStart) + "-" +
                                        std::to_string(*r.rangeEnd)));
      ranges.push_back({*r.rangeStart, *r.rangeEnd});
      EXPECT_TRUE(starts.insert(*r.rangeStart).second) << "asked twice from " << *r.rangeStart;
    }
    ASSERT_FALSE(ranges.empty());
    std::sort(ranges.begin(), ranges.end());
    // Only a split of the first block (read on the probe's connection) starts before it.
    EXPECT_TRUE(ranges[0].first == 200000 || ranges[0].first >= 20480) << ranges[0].first;
    EXPECT_EQ(ranges.back().second, 999999u);
    int splits = 0;
    for (size_t i = 0; i < ranges.size(); ++i) {
      const auto [start, end] = ranges[i];
      if (i + 1 < ranges.size()) {
        EXPECT_GE(end + 1, ranges[i + 1].first) << "gap after " << start;
      }
      for (size_t j = 0; j < i; ++j) {
        const auto [outerStart, outerEnd] = ranges[j];
        if (start > outerEnd) continue;
        EXPECT_TRUE(end == outerEnd || starts.count(end + 1)) << start;
        EXPECT_GE(start - outerStart, 20480u) << start;
      }
      if (start > 400000 && start < 600000) ++splits;
    }
    EXPECT_GE(splits, 2) << "split again while something was worth splitting";
    // Every split-off block is reported where its worker starts on it: taken
    // over by a worker that is done (or, when the probing worker took a free
    // block before the manager handed it out, given to a new worker).
    std::set<uint64_t> begun;
    for (const TaskEvent& e : rec.EventsOf(EVENT_BLOCK_CONTINUED)) begun.insert(e.p2);
    for (const TaskEvent& e : rec.EventsOf(EVENT_BLOCK_STARTED)) begun.insert(e.p2);
    for (const auto& range : ranges) {
      if (range.first > 400000 && range.first < 600000) {
        EXPECT_TRUE(begun.count(range.first)) << range.first;
      }
    }
    EXPECT_GE(rec.Count(EVENT_BLOCK_CONTINUED), 1);
    EXPECT_EQ(rec.Count(EVENT_WORKER_STARTED), 5);
  }
}

}  // namespace
}  // namespace zorvane
