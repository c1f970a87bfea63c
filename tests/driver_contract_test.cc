// The driver contract, one table over the drivers against their test servers.
// Block drivers: the probe learns the size (MMS: the header and the packets)
// and lays out more than one block; a connection opened for a block that
// starts inside the file delivers that offset's first bytes. The stream driver
// (RTSP) runs whole on one worker: its probe is the set-up, which gives the
// stream's header, and its one position is the start of the data, where the
// first packet comes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "download/download.h"
#include "engine/block_table.h"
#include "engine/driver.h"
#include "engine/task.h"
#include "engine/task_param.h"
#include "net/socket.h"
#include "net/url.h"
#include "rtsp/rtsp_connection.h"
#include "rtsp/rtsp_packet.h"
#include "rtsp/rtsp_setup.h"
#include "rtsp/rtsp_state.h"
#include "support/asf_samples.h"
#include "support/ftp_test_server.h"
#include "support/http_test_server.h"
#include "support/mms_test_server.h"
#include "support/rm_sample.h"
#include "support/rtsp_test_server.h"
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
  void (*expectContract)(const Served&);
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
    worker.state = WorkerState::kRunning;
  }
  ~TestWorker() {
    worker.task->driver->EndWorker(&worker, false);
    CloseSocket(worker.listenSocket);
    CloseSocket(worker.dataSocket);
    CloseSocket(worker.controlSocket);
  }
  Worker worker;
};

// A task for the served file, saving into dir.
std::shared_ptr<DownloadTask> TaskFor(const Served& served, const TempDir& dir) {
  TaskParam param;
  param.url = served.url;
  param.localPath = dir.File("out.bin");
  return NewTask(param);
}

void ExpectBlockContract(const Served& served) {
  TempDir dir;
  std::shared_ptr<DownloadTask> task = TaskFor(served, dir);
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

// The .rm sample the RTSP server plays, made by ffmpeg once.
const testing::RmFile* RmSample() {
  static const std::optional<testing::RmFile> sample = [] {
    TempDir dir;
    std::string log;
    const std::string path = dir.File("sample.rm");
    std::optional<testing::RmFile> file;
    if (testing::MakeRmSample(path, &log)) file = testing::ParseRm(testing::ReadFile(path));
    EXPECT_TRUE(file) << log;
    if (file) testing::GiveAudioPacketsTheirTimes(&*file);
    return file;
  }();
  return sample ? &*sample : nullptr;
}

// The stream's saved form is checked against the sample itself, so the
// expected bytes stay empty.
Served StartRtsp() {
  const testing::RmFile* sample = RmSample();
  if (sample == nullptr) return {};
  auto server = std::make_shared<testing::RtspTestServer>(*sample);
  return {server, server->Url(), ""};
}

void ExpectStreamContract(const Served& served) {
  const testing::RmFile& sample = *RmSample();
  TempDir dir;
  std::shared_ptr<DownloadTask> task = TaskFor(served, dir);
  ASSERT_TRUE(task);
  ASSERT_TRUE(task->driver->IsStream());
  TestWorker worker(task.get());

  RtspConnectFailure failure = RtspConnectFailure::kNone;
  std::unique_ptr<RtspConnection> conn =
      RtspConnect(&worker.worker, RtspTask(task.get()).rtspUrl, &failure);
  ASSERT_TRUE(conn);
  ASSERT_TRUE(RtspServerSupported(&worker.worker, *conn));
  std::optional<StreamHeader> header =
      RtspSetup(&worker.worker, conn.get(), kRtspBandwidth, "0.000");
  ASSERT_TRUE(header);
  std::string first;
  RtspPacketFacts facts;
  ASSERT_GT(RtspReadPacket(&worker.worker, conn.get(), &first, &facts), 0);

  // The header and the first data make a file of the sample's streams and
  // its first packet.
  std::optional<testing::RmFile> start = testing::ParseRm(header->bytes + first);
  ASSERT_TRUE(start);
  ASSERT_EQ(start->streams.size(), sample.streams.size());
  for (size_t i = 0; i < sample.streams.size(); ++i) {
    EXPECT_EQ(start->streams[i].mimeType, sample.streams[i].mimeType) << "stream " << i;
    EXPECT_EQ(start->streams[i].codecData, sample.streams[i].codecData) << "stream " << i;
  }
  ASSERT_EQ(start->packets.size(), 1u);
  const testing::RmPacket& want = sample.packets.front();
  EXPECT_EQ(start->packets[0].stream, want.stream);
  EXPECT_EQ(start->packets[0].timestamp, want.timestamp);
  EXPECT_EQ(start->packets[0].key, want.key);
  EXPECT_EQ(start->packets[0].payload, want.payload);
}

class DriverContractTest : public ::testing::TestWithParam<ContractCase> {};

TEST_P(DriverContractTest, ProbeGivesTheFileAndAPositionOpensWithItsFirstData) {
  ApplyLibraryDefaults();
  const Served served = GetParam().start();
  ASSERT_FALSE(served.url.empty());
  GetParam().expectContract(served);
}

INSTANTIATE_TEST_SUITE_P(Drivers, DriverContractTest,
                         ::testing::Values(ContractCase{"http", StartHttp, ExpectBlockContract},
                                           ContractCase{"ftp", StartFtp, ExpectBlockContract},
                                           ContractCase{"mms", StartMms, ExpectBlockContract},
                                           ContractCase{"rtsp", StartRtsp, ExpectStreamContract}),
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
