// Plain bodies moved from the socket into the file by the kernel
// (zeroCopyReceive): byte for byte what the copy gives, from nginx and from
// our own servers, with connections cut in the middle of blocks, a slow
// connection whose block is split while it moves, a speed limit and chunked
// bodies (both copied), FTP, and a stop that leaves a control file to
// continue from.
#include <gtest/gtest.h>

#include <filesystem>

#include "download/download.h"
#include "engine/control_file.h"
#include "engine/events.h"
#include "engine/task_param.h"
#include "support/cutting_relay.h"
#include "support/engine_test.h"
#include "support/ftp_test_server.h"
#include "support/http_test_server.h"
#include "support/nginx_fixture.h"
#include "support/task_recorder.h"
#include "support/test_files.h"

namespace zorvane {
namespace {

using namespace std::chrono_literals;
using testing::CuttingRelay;
using testing::FtpTestServer;
using testing::HttpTestServer;
using testing::NginxFixture;
using testing::NginxOptions;
using testing::Request;
using testing::Response;
using testing::ServeFile;
using testing::TaskRecorder;
using testing::TempDir;

constexpr std::size_t kSize = 6 * 1024 * 1024 + 12345;

// zorvane-get's settings for the task, with the kernel's move on.
TaskParam FrontEndParam(TaskRecorder& rec, const std::string& url, const std::string& path,
                        int threads) {
  TaskParam param = rec.Param(url, path, threads);
  param.modernHttp = true;
  param.tailSplit = true;
  param.firstRange = 1024 * 1024;
  param.writeBatch = 256 * 1024;
  param.zeroCopyReceive = true;
  return param;
}

class ZeroCopyTest : public testing::EngineTest<> {
 protected:
  ZeroCopyTest() : data_(testing::RandomBytes(kSize, 31)) {}

  // Runs the task to its end and checks the file against data_.
  void RunAndCompare(TaskRecorder& rec, const TaskParam& param, const std::string& path) {
    Download download;
    ASSERT_TRUE(AddTask(download, param));
    ASSERT_TRUE(rec.WaitEnded(120s));
    EXPECT_EQ(rec.Ended().p3, 1) << rec.LogText();
    EXPECT_EQ(rec.Ended().p2, static_cast<std::int64_t>(data_.size()));
    EXPECT_EQ(testing::Sha256OfFile(path), testing::Sha256Hex(data_));
    EXPECT_FALSE(ControlFileExists(ControlFilePath(path)));
  }

  std::string data_;
  TempDir served_;
  TempDir out_;
  TaskRecorder rec_;
};

TEST_F(ZeroCopyTest, FromNginxWholeCutAndLimited) {
  struct Case {
    const char* name;
    const char* limitRate;     // nginx per connection; empty: none
    bool cut;                  // the first five connections break part way
    std::int64_t speedLimit;   // the task's own limit (copied); 0: none
  };
  const Case cases[] = {{"full speed", "", false, 0},
                        {"cut in the middle of blocks", "2m", true, 0},
                        {"the task's speed limit", "", false, 6 * 1024 * 1024}};
  testing::WriteFile(served_.File("movie.mp4"), data_);
  NginxOptions options;
  options.root = served_.path();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    options.limitRate = c.limitRate;
    NginxFixture nginx(options);
    CuttingRelay relay(nginx.port(), [&c](int connection) -> size_t {
      return c.cut && connection < 5 ? 300000 + 77777 * connection : 0;
    });
    const std::string path = out_.File(std::string(c.name) + ".mp4");
    TaskRecorder rec;
    TaskParam param = FrontEndParam(
        rec, "http://127.0.0.1:" + std::to_string(relay.port()) + "/movie.mp4", path, 5);
    param.resume = true;
    param.speedLimit = c.speedLimit;
    RunAndCompare(rec, param, path);
    if (c.cut) {
      EXPECT_EQ(relay.Cuts(), 5);
    }
    relay.Stop();
  }
}

// The third connection is slow: idle workers split its block while its
// bytes are moving, and neither side writes the other's bytes.
TEST_F(ZeroCopyTest, SlowBlockSplitWhileItMoves) {
  HttpTestServer server([this](const Request& r, int index) {
    Response response = ServeFile(r, data_);
    response.bytesPerSecond = index == 2 ? 300000 : 8000000;
    return response;
  });
  const std::string path = out_.File("split.bin");
  RunAndCompare(rec_, FrontEndParam(rec_, server.Url("/split.bin"), path, 5), path);
  // More requests than connections: a block was split off and fetched apart.
  EXPECT_GT(server.ParsedRequests().size(), 5u) << rec_.LogText();
}

// Bodies without a length: a chunked one is decoded on the copy path; one
// that the close ends is moved up to the close and is the whole file.
TEST_F(ZeroCopyTest, BodiesWithoutALength) {
  const std::string data = data_.substr(0, 300000);
  struct Case {
    const char* name;
    bool chunked;
  };
  for (const Case& c : {Case{"chunked", true}, Case{"up to the close", false}}) {
    SCOPED_TRACE(c.name);
    HttpTestServer server([&data, &c](const Request&, int) {
      if (!c.chunked) {
        Response response = Response::Raw("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", data);
        response.closeWhenDone = true;
        return response;
      }
      std::string body;
      for (std::size_t at = 0; at < data.size(); at += 70000) {
        const std::string piece = data.substr(at, 70000);
        char size[16];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        body += size + piece + "\r\n";
      }
      body += "0\r\n\r\n";
      Response response =
          Response::Raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", body);
      response.closeWhenDone = true;
      return response;
    });
    const std::string path = out_.File(std::string(c.name) + ".bin");
    TaskRecorder rec;
    Download download;
    ASSERT_TRUE(AddTask(download, FrontEndParam(rec, server.Url("/body.bin"), path, 5)));
    ASSERT_TRUE(rec.WaitEnded(60s));
    EXPECT_EQ(rec.Ended().p3, 1) << rec.LogText();
    EXPECT_EQ(rec.Ended().p2, static_cast<std::int64_t>(data.size()));
    EXPECT_EQ(testing::ReadFile(path), data);
  }
}

TEST_F(ZeroCopyTest, FtpBlocks) {
  FtpTestServer server;
  server.AddFile("data.bin", data_);
  const std::string path = out_.File("data.bin");
  TaskParam param = FrontEndParam(rec_, server.Url("/data.bin"), path, 4);
  param.resume = true;
  RunAndCompare(rec_, param, path);
}

// A stop while bytes move leaves a control file that counts only bytes in
// the file; the next run finishes it.
TEST_F(ZeroCopyTest, StopLeavesAnHonestControlFile) {
  HttpTestServer server([this](const Request& r, int) {
    Response response = ServeFile(r, data_);
    response.bytesPerSecond = 600000;
    return response;
  });
  const std::string path = out_.File("stopped.bin");
  {
    TaskParam param = FrontEndParam(rec_, server.Url("/stopped.bin"), path, 4);
    param.resume = true;
    Download download;
    ASSERT_TRUE(AddTask(download, param));
    ASSERT_TRUE(rec_.WaitForData(kSize / 3));
    Destroy(download);
    ASSERT_TRUE(rec_.WaitEnded());
    EXPECT_EQ(rec_.Ended().p3, 0);
  }
  ControlRecord record;
  std::string error;
  ASSERT_EQ(ReadControlFile(ControlFilePath(path), &record, &error), ControlFileRead::kRead)
      << error;
  EXPECT_GT(ControlDoneBytes(record), 0);
  const std::string partial = testing::ReadFile(path);
  for (const ControlBlock& b : record.blocks) {
    EXPECT_EQ(partial.compare(b.start, b.done, data_, b.start, b.done), 0)
        << "block at " << b.start << " counts bytes that are not in the file";
  }
  ASSERT_TRUE(WaitForTasksReleased(10s));
  TaskRecorder again;
  TaskParam param = FrontEndParam(again, server.Url("/stopped.bin"), path, 4);
  param.resume = true;
  RunAndCompare(again, param, path);
  EXPECT_EQ(again.Count(EVENT_RESUME), 1);
}

}  // namespace
}  // namespace zorvane
