// Downloads from a real nginx: a multi-megabyte file by five workers, and the
// same with rate-limited connections that get cut in the middle of blocks.
#include <gtest/gtest.h>

#include "download/download.h"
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

}  // namespace
}  // namespace zorvane
