// Downloads from a real nginx: a multi-megabyte file by five workers, and the
// same with rate-limited connections that get cut in the middle of blocks.
#include <gtest/gtest.h>

#include "download/download.h"
#include "engine/events.h"
#include "engine/task_param.h"
#include "support/cutting_relay.h"
#include "support/engine_test.h"
#include "support/nginx_fixture.h"
#include "support/task_recorder.h"
#include "support/test_files.h"

namespace zorvane {
namespace {

using namespace std::chrono_literals;
using testing::CuttingRelay;
using testing::NginxFixture;
using testing::NginxOptions;
using testing::TaskRecorder;
using testing::TempDir;

class NginxDownloadTest : public testing::EngineTest<> {
 protected:
  void SetUp() override {
    source_ = testing::RandomBytes(6 * 1024 * 1024 + 12345, 21);
    testing::WriteFile(served_.File("movie.mp4"), source_);
  }
  TempDir served_;
  TempDir out_;
  std::string source_;
  TaskRecorder rec_;
  Download download_;
};

TEST_F(NginxDownloadTest, FiveWorkersGetTheSameBytes) {
  NginxOptions options;
  options.root = served_.path();
  NginxFixture nginx(options);
  ASSERT_TRUE(AddTask(download_, rec_.Param(nginx.Url("/movie.mp4"), out_.path() + "/", 5)));
  ASSERT_TRUE(rec_.WaitEnded(60s));
  EXPECT_EQ(rec_.Ended().p3, 1) << rec_.LogText();
  EXPECT_EQ(rec_.Ended().p2, static_cast<int>(source_.size()));
  EXPECT_EQ(testing::Sha256OfFile(out_.File("movie.mp4")), testing::Sha256Hex(source_));
  EXPECT_EQ(rec_.Count(EVENT_WORKER_STARTED), 5);
}

TEST_F(NginxDownloadTest, CutRateLimitedConnectionsResumeWithoutLosingAByte) {
  NginxOptions options;
  options.root = served_.path();
  options.limitRate = "2m";
  NginxFixture nginx(options);
  // The first five connections (the probe and four blocks) break part way.
  CuttingRelay relay(nginx.port(), [](int connection) -> size_t {
    return connection < 5 ? 300000 + 77777 * connection : 0;
  });
  std::string url = "http://127.0.0.1:" + std::to_string(relay.port()) + "/movie.mp4";
  ASSERT_TRUE(AddTask(download_, rec_.Param(url, out_.File("cut.mp4"), 5)));
  ASSERT_TRUE(rec_.WaitEnded(120s));
  EXPECT_EQ(rec_.Ended().p3, 1) << rec_.LogText();
  EXPECT_EQ(relay.Cuts(), 5);
  EXPECT_EQ(testing::Sha256OfFile(out_.File("cut.mp4")), testing::Sha256Hex(source_));
  EXPECT_EQ(rec_.CountLog("有错误发生"), 5);
  long long received = 0;
  for (const TaskEvent& e : rec_.EventsOf(EVENT_DATA_RECEIVED)) received += e.p2;
  EXPECT_EQ(received, static_cast<long long>(source_.size())) << "no byte fetched twice";
}

// The requests the task sent, from its log.
std::vector<std::string> RequestsSent(const TaskRecorder& rec) {
  std::vector<std::string> requests;
  for (const testing::LoggedLine& line : rec.Logs()) {
    if (line.level == LOG_SENT && line.text.rfind("GET ", 0) == 0) requests.push_back(line.text);
  }
  return requests;
}

// The first request's closed range against a real server: a small file in one
// answer, an empty one as an empty file, a large one with nothing on the wire
// twice; each byte for byte.
TEST_F(NginxDownloadTest, FirstRangeWastesNothing) {
  struct Case {
    const char* name;
    std::size_t size;
    int threads;
    int requests;  // exactly; 0: not fixed
  };
  const Case cases[] = {{"100 KiB", 100 * 1024, 5, 1},
                        {"empty", 0, 5, 0},
                        {"6 MiB, one connection", 6 * 1024 * 1024 + 12345, 1, 2},
                        {"6 MiB, five connections", 6 * 1024 * 1024 + 12345, 5, 0}};
  NginxOptions options;
  options.root = served_.path();
  NginxFixture nginx(options);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string data = testing::RandomBytes(c.size, 22);
    const std::string name = "r" + std::to_string(&c - cases) + ".bin";
    testing::WriteFile(served_.File(name), data);
    CuttingRelay relay(nginx.port(), nullptr);
    TaskRecorder rec;
    TaskParam param = rec.Param("http://127.0.0.1:" + std::to_string(relay.port()) + "/" + name,
                                out_.File(name), c.threads);
    param.modernHttp = true;
    param.tailSplit = true;
    param.firstRange = 1024 * 1024;
    Download download;
    ASSERT_TRUE(AddTask(download, param));
    ASSERT_TRUE(rec.WaitEnded(60s));
    EXPECT_EQ(rec.Ended().p3, 1) << rec.LogText();
    EXPECT_EQ(rec.Ended().p2, static_cast<std::int64_t>(c.size));
    EXPECT_EQ(testing::ReadFile(out_.File(name)), data);
    const std::vector<std::string> sent = RequestsSent(rec);
    const auto requests = static_cast<std::uint64_t>(sent.size());
    if (c.requests > 0) {
      EXPECT_EQ(requests, static_cast<std::uint64_t>(c.requests)) << rec.LogText();
    }
    ASSERT_FALSE(sent.empty());
    EXPECT_NE(sent[0].find("\r\nRange: bytes=0-1048575\r\n"), std::string::npos) << sent[0];
    // No later request asks for the first answer's bytes again.
    for (std::size_t i = 1; i < sent.size(); ++i) {
      EXPECT_EQ(sent[i].find("Range: bytes=0-"), std::string::npos) << sent[i];
    }
    // Heads are under 1 KiB each. With several connections a split block
    // leaves bytes in flight, which is the split's cost, not the first
    // request's.
    if (c.threads == 1 || c.requests == 1) {
      EXPECT_LE(relay.BytesFromTarget(), c.size + 1024u * requests) << rec.LogText();
    }
    relay.Stop();
  }
}

}  // namespace
}  // namespace zorvane
