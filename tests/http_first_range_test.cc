// The first request that asks for a closed range from the file's start (the
// task's firstRange): its bytes are block 0 and are never asked for again, a
// file no longer than the range comes in one answer, a whole-file answer
// means one connection, and answers that tell too little fall back to a
// request for the whole file. The bytes the server sent are counted exactly.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "download/download.h"
#include "engine/events.h"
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

constexpr int kRange = 64 * 1024;
const std::string kFirstRangeLine = "bytes=0-" + std::to_string(kRange - 1);

class HttpFirstRangeTest : public testing::EngineTest<> {
 protected:
  TaskParam Param(const std::string& url, int threads) {
    return Param(rec_, url, dir_.File("out.bin"), threads);
  }
  static TaskParam Param(TaskRecorder& rec, const std::string& url, const std::string& path,
                         int threads) {
    TaskParam param = rec.Param(url, path, threads);
    param.modernHttp = true;
    param.tailSplit = true;
    param.firstRange = kRange;
    return param;
  }

  bool Run(const TaskParam& param) { return AddTask(download_, param) && rec_.WaitEnded(30s); }

  TempDir dir_;
  TaskRecorder rec_;
  Download download_;
};

// Body bytes the server sent for these requests, heads left out: every byte it
// sent less the heads ServeFile answers them with.
std::uint64_t BodyBytesSent(const HttpTestServer& server, const std::string& data, bool honour) {
  std::uint64_t heads = 0;
  for (const Request& r : server.ParsedRequests()) {
    heads += ServeFile(r, data, honour).Head().size();
  }
  return server.BytesSent() - heads;
}

TEST_F(HttpFirstRangeTest, NothingIsFetchedTwiceAndSmallFilesTakeOneRequest) {
  struct Case {
    const char* name;
    std::size_t size;
    bool honourRange;
    int threads;
    std::size_t requests;  // 0: not fixed (several workers)
  };
  const Case cases[] = {
      {"smaller than the range", 10000, true, 4, 1},
      {"exactly the range", kRange, true, 4, 1},
      {"one byte more", kRange + 1, true, 1, 2},
      {"larger, one connection", 3 * kRange + 77, true, 1, 2},
      {"larger, four connections", 2 * 1024 * 1024 + 5, true, 4, 0},
      {"ranges ignored, small", 10000, false, 4, 1},
      {"ranges ignored, larger", 5 * kRange + 3, false, 4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string data = testing::RandomBytes(c.size, 7);
    HttpTestServer server([&](const Request& r, int) { return ServeFile(r, data, c.honourRange); });
    if (c.requests == 0) {
      // Several connections: the answers after the first wait until four
      // requests are in, so that one worker cannot fetch the whole file
      // before the others have started on a busy machine.
      server.SetHandler([&](const Request& r, int index) {
        if (index > 0) server.WaitForRequests(4, 10s);
        return ServeFile(r, data, c.honourRange);
      });
    }
    TaskRecorder rec;
    const std::string path = dir_.File(std::string("f") + std::to_string(&c - cases));
    TaskParam param = Param(rec, server.Url("/f.bin"), path, c.threads);
    Download download;
    ASSERT_TRUE(AddTask(download, param));
    ASSERT_TRUE(rec.WaitEnded(30s));
    EXPECT_EQ(rec.Ended().p3, 1) << rec.LogText();
    EXPECT_EQ(testing::ReadFile(path), data);

    const std::vector<Request> requests = server.ParsedRequests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].Header("Range").value_or(""), kFirstRangeLine) << requests[0].raw;
    if (c.requests > 0) {
      EXPECT_EQ(requests.size(), c.requests);
    }
    // No later request asks for a byte of the first answer.
    for (std::size_t i = 1; i < requests.size(); ++i) {
      ASSERT_TRUE(requests[i].rangeStart.has_value()) << requests[i].raw;
      EXPECT_GE(*requests[i].rangeStart, static_cast<std::uint64_t>(kRange)) << requests[i].raw;
    }
    if (c.requests > 0) {
      // The task can end before the server's thread has counted its last
      // send; stopping the server joins its threads, so the count is final.
      server.Stop();
      EXPECT_EQ(BodyBytesSent(server, data, c.honourRange), c.size);
    } else {
      // Split blocks may leave bytes in flight (the split's cost); the first
      // answer is never asked for again (above).
      EXPECT_EQ(rec.Count(EVENT_WORKER_STARTED), 4);
    }
    EXPECT_EQ(rec.HasLog("服务器不支持分段下载, 改为单连接下载"), !c.honourRange);
  }
}

TEST_F(HttpFirstRangeTest, AnswersThatTellTooLittleAskForTheWholeFile) {
  struct Case {
    const char* name;
    std::size_t size;
    // The answer to the ranged first request; ServeFile's when empty.
    std::function<Response(const std::string& data)> first;
  };
  const Case cases[] = {
      // An empty file has no byte 0: 416 "bytes */0".
      {"empty file", 0, nullptr},
      {"size not given",
       5000,
       [](const std::string& data) {
         Response r;
         r.status = 206;
         r.reason = "Partial Content";
         r.AddHeader("Content-Range", "bytes 0-" + std::to_string(data.size() - 1) + "/*");
         r.AddHeader("Content-Length", std::to_string(data.size()));
         r.body = data;
         return r;
       }},
      {"a part from elsewhere",
       5000,
       [](const std::string& data) {
         Response r;
         r.status = 206;
         r.reason = "Partial Content";
         r.AddHeader("Content-Range", "bytes 100-199/" + std::to_string(data.size()));
         r.AddHeader("Content-Length", "100");
         r.body = data.substr(100, 100);
         return r;
       }},
      {"more than asked",
       3 * kRange,
       [](const std::string& data) {
         Response r;
         r.status = 206;
         r.reason = "Partial Content";
         r.AddHeader("Content-Range", "bytes 0-" + std::to_string(kRange) + "/" +
                                          std::to_string(data.size()));
         r.AddHeader("Content-Length", std::to_string(kRange + 1));
         r.body = data.substr(0, kRange + 1);
         return r;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string data = testing::RandomBytes(c.size, 9);
    HttpTestServer server([&](const Request& r, int index) {
      if (index == 0 && c.first) return c.first(data);
      return ServeFile(r, data);
    });
    TaskRecorder rec;
    const std::string path = dir_.File(std::string("g") + std::to_string(&c - cases));
    TaskParam param = Param(rec, server.Url("/f.bin"), path, 1);
    Download download;
    ASSERT_TRUE(AddTask(download, param));
    ASSERT_TRUE(rec.WaitEnded(30s));
    EXPECT_EQ(rec.Ended().p3, 1) << rec.LogText();
    EXPECT_EQ(rec.Ended().p2, static_cast<std::int64_t>(c.size));
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(testing::ReadFile(path), data);
    const std::vector<Request> requests = server.ParsedRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Header("Range").value_or(""), kFirstRangeLine);
    EXPECT_FALSE(requests[1].Header("Range").has_value()) << requests[1].raw;
  }
}

// A chunked part is decoded; the block request after it, in identity coding,
// is not taken for chunks.
TEST_F(HttpFirstRangeTest, ChunkedPartIsDecoded) {
  for (std::size_t size : {std::size_t{5000}, std::size_t{kRange * 2 + 11}}) {
    SCOPED_TRACE(size);
    const std::string data = testing::RandomBytes(size, 13);
    HttpTestServer server([&](const Request& r, int index) {
      if (index != 0) return ServeFile(r, data);
      const std::size_t n = std::min<std::size_t>(size, kRange);
      std::string body;
      for (std::size_t at = 0; at < n; at += 3000) {
        const std::size_t piece = std::min<std::size_t>(3000, n - at);
        char line[32];
        std::snprintf(line, sizeof line, "%zx\r\n", piece);
        body += line + data.substr(at, piece) + "\r\n";
      }
      body += "0\r\n\r\n";
      return Response::Raw("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-" +
                               std::to_string(n - 1) + "/" + std::to_string(size) +
                               "\r\nTransfer-Encoding: chunked\r\n\r\n",
                           body);
    });
    TaskRecorder rec;
    const std::string path = dir_.File("c" + std::to_string(size));
    TaskParam param = Param(rec, server.Url("/f.bin"), path, 1);
    Download download;
    ASSERT_TRUE(AddTask(download, param));
    ASSERT_TRUE(rec.WaitEnded(30s));
    EXPECT_EQ(rec.Ended().p3, 1) << rec.LogText();
    EXPECT_EQ(testing::ReadFile(path), data);
    EXPECT_EQ(server.ParsedRequests().size(), size <= kRange ? 1u : 2u);
  }
}

TEST_F(HttpFirstRangeTest, RedirectedRequestAsksForTheRangeAgain) {
  const std::string data = testing::RandomBytes(20000, 3);
  HttpTestServer server([&](const Request& r, int) {
    if (r.target == "/old.bin") return testing::Redirect(302, "/new.bin");
    return ServeFile(r, data);
  });
  ASSERT_TRUE(Run(Param(server.Url("/old.bin"), 4)));
  EXPECT_EQ(rec_.Ended().p3, 1) << rec_.LogText();
  EXPECT_EQ(testing::ReadFile(dir_.File("out.bin")), data);
  const std::vector<Request> requests = server.ParsedRequests();
  ASSERT_EQ(requests.size(), 2u);
  for (const Request& r : requests) EXPECT_EQ(r.Header("Range").value_or(""), kFirstRangeLine);
}

TEST_F(HttpFirstRangeTest, WithoutTheSettingTheFirstRequestAsksForTheWholeFile) {
  const std::string data = testing::RandomBytes(20000, 5);
  HttpTestServer server([&](const Request& r, int) { return ServeFile(r, data); });
  TaskParam param = Param(server.Url("/f.bin"), 1);
  param.firstRange.reset();
  ASSERT_TRUE(Run(param));
  EXPECT_EQ(rec_.Ended().p3, 1) << rec_.LogText();
  EXPECT_EQ(testing::ReadFile(dir_.File("out.bin")), data);
  ASSERT_EQ(server.ParsedRequests().size(), 1u);
  EXPECT_FALSE(server.ParsedRequests()[0].Header("Range").has_value());
}

}  // namespace
}  // namespace zorvane
