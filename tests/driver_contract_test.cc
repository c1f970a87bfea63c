// The driver contract, one table over the block drivers against their test
// servers: the probe learns the size (MMS: the header and the packets) and
// lays out more than one block; a connection opened for a block that starts
// inside the file delivers that offset's first bytes. The stream driver (RTSP)
// runs whole on one worker and has no blocks to open.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/block_table.h"
#include "engine/download.h"
#include "engine/driver.h"
#include "engine/task.h"
#include "engine/task_param.h"
#include "net/socket.h"
#include "net/url.h"
#include "support/asf_samples.h"
#include "support/ftp_test_server.h"
#include "support/http_test_server.h"
#include "support/mms_test_server.h"
#include "support/test_files.h"

namespace zorvane {
namespace {

using testing::TempDir;

// A server of one file: its address and the bytes the saved file must hold.
struct Served {
  std::shared_ptr<void> server;
  std::string url;
  std::string saved;
};

struct ContractCase {
  const char* name;
  std::function<Served()> start;
};

constexpr int kFileSize = 256 * 1024;

Served StartHttp() {
  const std::string data = testing::RandomBytes(kFileSize, 41);
  auto server = std::make_shared<testing::HttpTestServer>(
      [data](const testing::Request& r, int) { return testing::ServeFile(r, data); });
  return {server, server->Url("/files/data.bin"), data};
}

Served StartFtp() {
  const std::string data = testing::RandomBytes(kFileSize, 42);
  auto server = std::make_shared<testing::FtpTestServer>();
  server->AddFile("data.bin", data);
  return {server, server->Url("/data.bin"), data};
}

Served StartMms() {
  std::string error;
  const std::string bytes = testing::AsfSampleFile(testing::AsfSample::kAudioVideo, &error);
  EXPECT_FALSE(bytes.empty()) << error;
  std::optional<testing::MmsServedFile> file = testing::SplitAsfFile(bytes);
  EXPECT_TRUE(file);
  if (!file) return {};
  auto server = std::make_shared<testing::MmsTestServer>("127.0.0.40", *file);
  return {server, server->Url("/sample.asf"), file->SavedForm()};
}

// One worker of the task, closed as a worker's end closes it.
struct TestWorker {
  explicit TestWorker(DownloadTask* task) {
    worker.task = task;
    worker.state = 1;
  }
  ~TestWorker() {
    worker.task->driver->EndWorker(&worker, false);
    CloseSocket(worker.listenSocket);
    CloseSocket(worker.dataSocket);
    CloseSocket(worker.controlSocket);
  }
  Worker worker;
};

class DriverContractTest : public ::testing::TestWithParam<ContractCase> {};

TEST_P(DriverContractTest, ProbeGivesTheSizeAndABlockOpensAtItsOffset) {
  ApplyLibraryDefaults();
  const Served served = GetParam().start();
  ASSERT_FALSE(served.url.empty());
  TempDir dir;
  TaskParam param;
  param.url = served.url;
  param.localPath = dir.File("out.bin");
  std::shared_ptr<DownloadTask> task = NewTask(param);
  ASSERT_TRUE(task);
  const Driver& driver = *task->driver;
  ASSERT_FALSE(driver.IsStream());
  std::vector<char> buffer(std::max(Settings().bufferSize, 64 * 1024));

  {
    TestWorker probe(task.get());
    int carry = 0;
    int further = 0;
    ASSERT_EQ(driver.Probe(task.get(), &probe.worker, 1, 1, buffer.data(), &carry, &further),
              DriverResult::kReady);
    EXPECT_EQ(task->totalSize.load(), static_cast<std::int64_t>(served.saved.size()));
    ASSERT_EQ(further, 1);
  }

  const BlockEntry block = GetBlock(task->blockTable, 1);
  ASSERT_GT(block.start, 0);
  TestWorker second(task.get());
  second.worker.blockIndex = 1;
  HoldBlock(task->blockTable, 1, &second.worker, 2);
  int carry = 0;
  ASSERT_EQ(driver.OpenBlock(task.get(), &second.worker, 2, buffer.data(), &carry),
            DriverResult::kReady);
  const int want = std::max(driver.PacketLength(task.get()), 1024);
  int held = std::min(carry, want);
  while (held < want) {
    int got = 0;
    const int n = driver.Receive(&second.worker, want - held, want - held, 5000,
                                 buffer.data() + held, &got);
    ASSERT_GT(n, 0) << "status " << n;
    held += n;
  }
  EXPECT_EQ(std::string(buffer.data(), want),
            served.saved.substr(static_cast<std::size_t>(block.start), want));
}

INSTANTIATE_TEST_SUITE_P(Drivers, DriverContractTest,
                         ::testing::Values(ContractCase{"http", StartHttp},
                                           ContractCase{"ftp", StartFtp},
                                           ContractCase{"mms", StartMms}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DriverContractTest, TheStreamDriverRunsWholeOnOneWorker) {
  const Driver* rtsp = DriverFor(URL_RTSP);
  ASSERT_NE(rtsp, nullptr);
  EXPECT_TRUE(rtsp->IsStream());
  for (UrlKind kind : {URL_HTTP, URL_FTP, URL_MMS}) EXPECT_FALSE(DriverFor(kind)->IsStream());
  EXPECT_EQ(DriverFor(URL_NONE), nullptr);
}

}  // namespace
}  // namespace zorvane
