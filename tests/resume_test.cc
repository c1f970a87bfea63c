// Continuing a download from its control file: what is counted is never asked
// for again, a file that changed or a control file that cannot be trusted
// starts over in the same file, and without the setting nothing changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "download/download.h"
#include "engine/control_file.h"
#include "engine/events.h"
#include "support/asf_samples.h"
#include "support/engine_test.h"
#include "support/http_test_server.h"
#include "support/mms_test_server.h"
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

constexpr std::int64_t kSize = 1000000;
constexpr const char* kEtag = "\"v1\"";

class ResumeTest : public testing::EngineTest<> {
 protected:
  ResumeTest() : data_(testing::RandomBytes(kSize, 16)) {}

  // Serves data_ with the given ETag, slowly enough that several workers run.
  HttpTestServer Serve(const std::string& etag, int bytesPerSecond = 4000000) {
    return HttpTestServer([this, etag, bytesPerSecond](const Request& r, int) {
      Response response = ServeFile(r, data_);
      response.AddHeader("ETag", etag);
      response.bytesPerSecond = bytesPerSecond;
      return response;
    });
  }

  // The partial file a killed run leaves: the counted bytes, zeros elsewhere.
  void LeavePartial(const ControlRecord& record) {
    std::string partial(kSize, '\0');
    for (const ControlBlock& b : record.blocks) {
      std::copy_n(data_.begin() + b.start, b.done, partial.begin() + b.start);
    }
    testing::WriteFile(Path(), partial);
    std::string error;
    ASSERT_TRUE(WriteControlFile(ControlFilePath(Path()), record, &error)) << error;
  }

  ControlRecord Record(const HttpTestServer& server) const {
    ControlRecord r;
    r.address = server.Url("/v/a.mp4");
    r.size = kSize;
    r.etag = kEtag;
    r.blocks = {{0, 250000, 250000}, {250000, 250000, 100000}, {500000, 250000, 0},
                {750000, 250000, 250000}};
    return r;
  }

  bool Run(const HttpTestServer& server, bool resume = true) {
    TaskParam param = rec_.Param(server.Url("/v/a.mp4"), dir_.path() + "/", 4);
    param.resume = resume;
    return AddTask(download_, param) && rec_.WaitEnded();
  }

  std::string Path() const { return dir_.File("a.mp4"); }

  std::string data_;
  TempDir dir_;
  TaskRecorder rec_;
  Download download_;
};

// No ranged request starts inside bytes that the record counts as here.
void ExpectNothingCountedAskedAgain(const HttpTestServer& server, const ControlRecord& record,
                                    size_t fromRequest = 0) {
  const std::vector<Request> requests = server.ParsedRequests();
  for (size_t i = fromRequest; i < requests.size(); ++i) {
    const Request& r = requests[i];
    if (!r.rangeStart) continue;
    for (const ControlBlock& b : record.blocks) {
      const auto at = static_cast<std::int64_t>(*r.rangeStart);
      EXPECT_FALSE(at >= b.start && at < b.start + b.done) << "asked again from " << at;
    }
  }
}

TEST_F(ResumeTest, ContinuesWhereTheControlFileSaysAndRemovesItAtTheEnd) {
  HttpTestServer server = Serve(kEtag);
  const ControlRecord record = Record(server);
  LeavePartial(record);

  ASSERT_TRUE(Run(server)) << rec_.LogText();
  EXPECT_EQ(rec_.Ended().p3, 1) << rec_.LogText();
  EXPECT_EQ(testing::ReadFile(Path()), data_);
  EXPECT_FALSE(ControlFileExists(ControlFilePath(Path())));
  EXPECT_FALSE(std::filesystem::exists(dir_.File("a(1).mp4")));

  ASSERT_EQ(rec_.Count(EVENT_RESUME), 1);
  EXPECT_EQ(rec_.EventsOf(EVENT_RESUME)[0].p3, RESUME_CONTINUED);
  EXPECT_EQ(rec_.EventsOf(EVENT_RESUME)[0].p2, ControlDoneBytes(record));
  EXPECT_EQ(rec_.Count(EVENT_FILE_EXISTS), 1);
  ExpectNothingCountedAskedAgain(server, record);
  // The first unfinished byte is asked for, since block 0 is complete and the
  // probe's answer starts there.
  bool askedFirstGap = false;
  for (const Request& r : server.ParsedRequests()) askedFirstGap |= r.rangeStart == 350000u;
  EXPECT_TRUE(askedFirstGap);
}

// Beside a control file the first request's closed range is one byte: it
// tells the size, and nothing that is here already comes again with it.
TEST_F(ResumeTest, FirstRangeBesideAControlFileAsksForOneByte) {
  HttpTestServer server = Serve(kEtag);
  const ControlRecord record = Record(server);
  LeavePartial(record);
  TaskParam param = rec_.Param(server.Url("/v/a.mp4"), dir_.path() + "/", 4);
  param.resume = true;
  param.modernHttp = true;
  param.tailSplit = true;
  param.firstRange = 64 * 1024;
  ASSERT_TRUE(AddTask(download_, param) && rec_.WaitEnded()) << rec_.LogText();
  EXPECT_EQ(rec_.Ended().p3, 1) << rec_.LogText();
  EXPECT_EQ(testing::ReadFile(Path()), data_);
  ASSERT_EQ(rec_.Count(EVENT_RESUME), 1);
  EXPECT_EQ(rec_.EventsOf(EVENT_RESUME)[0].p3, RESUME_CONTINUED);
  const std::vector<Request> requests = server.ParsedRequests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].Header("Range").value_or(""), "bytes=0-0");
  ExpectNothingCountedAskedAgain(server, record, 1);
}

TEST_F(ResumeTest, EveryBlockHereCompletesWithoutData) {
  HttpTestServer server = Serve(kEtag);
  ControlRecord record = Record(server);
  for (ControlBlock& b : record.blocks) b.done = b.length;
  LeavePartial(record);

  ASSERT_TRUE(Run(server)) << rec_.LogText();
  EXPECT_EQ(rec_.Ended().p3, 1) << rec_.LogText();
  EXPECT_EQ(rec_.Count(EVENT_SIZE_KNOWN), 1);
  EXPECT_EQ(testing::ReadFile(Path()), data_);
  EXPECT_FALSE(ControlFileExists(ControlFilePath(Path())));
  EXPECT_EQ(server.ParsedRequests().size(), 1u) << "only the probe";
}

TEST_F(ResumeTest, UntrustworthyStatesStartOverInTheSameFile) {
  const struct {
    const char* name;
    std::function<void(ControlRecord&)> editRecord;
    std::function<void(const std::string& data, const std::string& control)> spoil;
    int outcome;
  } cases[] = {
      {"server's file changed", [](ControlRecord& r) { r.etag = "\"v0\""; }, nullptr,
       RESUME_SERVER_FILE_CHANGED},
      {"size changed", [](ControlRecord& r) {
         r.size = kSize + 1;
         r.blocks.back().length += 1;
       }, nullptr, RESUME_SERVER_FILE_CHANGED},
      {"sealed block table with a hole", [](ControlRecord& r) {
         r.blocks = {{0, 250000, 250000}, {500000, 500000, 500000}};
       }, nullptr, RESUME_CONTROL_FILE_DAMAGED},
      {"control file cut short", nullptr,
       [](const std::string&, const std::string& control) {
         std::filesystem::resize_file(control, std::filesystem::file_size(control) / 2);
       },
       RESUME_CONTROL_FILE_DAMAGED},
      {"control file garbled", nullptr,
       [](const std::string&, const std::string& control) {
         std::string text = testing::ReadFile(control);
         std::replace(text.begin(), text.end(), '5', '6');
         testing::WriteFile(control, text);
       },
       RESUME_CONTROL_FILE_DAMAGED},
      {"data file shorter than recorded", nullptr,
       [](const std::string& data, const std::string&) {
         std::filesystem::resize_file(data, kSize - 1000);
       },
       RESUME_FILE_SIZE_DISAGREES},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TaskRecorder rec;
    HttpTestServer server = Serve(kEtag);
    ControlRecord record = Record(server);
    if (c.editRecord) c.editRecord(record);
    LeavePartial(record);
    if (c.spoil) c.spoil(Path(), ControlFilePath(Path()));

    TaskParam param = rec.Param(server.Url("/v/a.mp4"), dir_.path() + "/", 4);
    param.resume = true;
    Download download;
    ASSERT_TRUE(AddTask(download, param));
    ASSERT_TRUE(rec.WaitEnded()) << rec.LogText();
    EXPECT_EQ(rec.Ended().p3, 1) << rec.LogText();
    EXPECT_EQ(testing::ReadFile(Path()), data_);
    EXPECT_FALSE(std::filesystem::exists(dir_.File("a(1).mp4")));
    EXPECT_FALSE(ControlFileExists(ControlFilePath(Path())));
    ASSERT_EQ(rec.Count(EVENT_RESUME), 1);
    EXPECT_EQ(rec.EventsOf(EVENT_RESUME)[0].p3, c.outcome);
    EXPECT_EQ(rec.EventsOf(EVENT_RESUME)[0].p2, 0);
    EXPECT_NE(rec.LogText().find("重新下载"), std::string::npos) << rec.LogText();
    ASSERT_TRUE(WaitForTasksReleased(10s));
  }
}

TEST_F(ResumeTest, SettingOffOrAnotherAddressLeavesThePartialFileAlone) {
  for (bool resume : {false, true}) {
    SCOPED_TRACE(resume ? "another address" : "setting off");
    TaskRecorder rec;
    HttpTestServer server = Serve(kEtag);
    ControlRecord record = Record(server);
    if (resume) record.address = server.Url("/other.mp4");
    LeavePartial(record);
    const std::string partial = testing::ReadFile(Path());
    const std::string control = testing::ReadFile(ControlFilePath(Path()));

    TaskParam param = rec.Param(server.Url("/v/a.mp4"), dir_.path() + "/", 4);
    param.resume = resume;
    Download download;
    ASSERT_TRUE(AddTask(download, param));
    ASSERT_TRUE(rec.WaitEnded()) << rec.LogText();
    EXPECT_EQ(rec.Count(EVENT_RESUME), 0);
    EXPECT_EQ(testing::ReadFile(dir_.File("a(1).mp4")), data_);
    EXPECT_EQ(testing::ReadFile(Path()), partial);
    EXPECT_EQ(testing::ReadFile(ControlFilePath(Path())), control);
    EXPECT_FALSE(ControlFileExists(ControlFilePath(dir_.File("a(1).mp4"))));
    std::filesystem::remove(dir_.File("a(1).mp4"));
    ASSERT_TRUE(WaitForTasksReleased(10s));
  }
}

// The parameter: the task's unflushedStart. Unflushed or not, the control
// file lies beside the file while it downloads and is written at the stop.
class ResumeStopTest : public ResumeTest, public ::testing::WithParamInterface<int> {};

TEST_P(ResumeStopTest, StoppedDownloadLeavesAnHonestControlFileAndTheNextRunFinishesIt) {
  // Slow enough that the stop lands mid-file even on a loaded machine (the
  // whole file takes 2.5 s).
  HttpTestServer server = Serve(kEtag, 100000);
  {
    TaskParam param = rec_.Param(server.Url("/v/a.mp4"), dir_.path() + "/", 4);
    param.resume = true;
    param.unflushedStart = GetParam();
    ASSERT_TRUE(AddTask(download_, param));
    ASSERT_TRUE(rec_.WaitForData(kSize / 3));
    // What a process that dies here leaves: the file and its control file.
    EXPECT_TRUE(ControlFileExists(ControlFilePath(Path())));
    Destroy(download_);
    ASSERT_TRUE(rec_.WaitEnded());
    EXPECT_EQ(rec_.Ended().p3, 0);
  }
  ControlRecord record;
  std::string error;
  ASSERT_EQ(ReadControlFile(ControlFilePath(Path()), &record, &error), ControlFileRead::kRead)
      << error;
  EXPECT_EQ(record.address, server.Url("/v/a.mp4"));
  EXPECT_EQ(record.etag, kEtag);
  EXPECT_EQ(record.size, kSize);
  // The stop writes the table a last time: it counts what the stop reported.
  EXPECT_EQ(ControlDoneBytes(record), rec_.Ended().p2);
  EXPECT_GT(ControlDoneBytes(record), 0);
  const std::string partial = testing::ReadFile(Path());
  for (const ControlBlock& b : record.blocks) {
    EXPECT_EQ(partial.compare(b.start, b.done, data_, b.start, b.done), 0)
        << "block at " << b.start << " counts bytes that are not in the file";
  }
  ASSERT_TRUE(WaitForTasksReleased(10s));

  TaskRecorder again;
  const size_t before = server.ParsedRequests().size();
  TaskParam param = again.Param(server.Url("/v/a.mp4"), dir_.path() + "/", 4);
  param.resume = true;
  Download download;
  ASSERT_TRUE(AddTask(download, param));
  ASSERT_TRUE(again.WaitEnded()) << again.LogText();
  EXPECT_EQ(again.Ended().p3, 1) << again.LogText();
  EXPECT_EQ(testing::ReadFile(Path()), data_);
  EXPECT_FALSE(ControlFileExists(ControlFilePath(Path())));
  ExpectNothingCountedAskedAgain(server, record, before);
}

// 0: flushed from the start; 60 s: the whole run goes unflushed.
INSTANTIATE_TEST_SUITE_P(Flushing, ResumeStopTest, ::testing::Values(0, 60000));

// A download that ends within its unflushed start leaves no control file, as
// one that is flushed does.
TEST_F(ResumeTest, CompleteWithinTheUnflushedStartLeavesNoControlFile) {
  HttpTestServer server = Serve(kEtag);
  TaskParam param = rec_.Param(server.Url("/v/a.mp4"), dir_.path() + "/", 4);
  param.resume = true;
  param.unflushedStart = 60000;
  ASSERT_TRUE(AddTask(download_, param));
  ASSERT_TRUE(rec_.WaitEnded()) << rec_.LogText();
  EXPECT_EQ(rec_.Ended().p3, 1) << rec_.LogText();
  EXPECT_EQ(testing::ReadFile(Path()), data_);
  EXPECT_FALSE(ControlFileExists(ControlFilePath(Path())));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"a.mp4"});
}

// MMS continues by whole packets: the first worker writes the stream header
// again from its probe session and every session asks for the first packet
// not yet here.
TEST_F(ResumeTest, MmsContinuesAtTheFirstPacketNotHere) {
  std::string error;
  std::optional<testing::MmsServedFile> served =
      testing::SplitAsfFile(testing::AsfSampleFile(testing::AsfSample::kAudioVideo, &error));
  ASSERT_TRUE(served) << error;
  const std::string expected = served->SavedForm();
  const std::int64_t header = static_cast<std::int64_t>(served->header.size());
  const std::int64_t packet = served->packetLength;
  const std::int64_t packets = static_cast<std::int64_t>(served->packets.size());
  ASSERT_GE(packets, 20);
  testing::MmsServerScript script;
  script.packetGap = 10ms;
  testing::MmsTestServer server("127.0.0.61", *served, script);

  ControlRecord record;
  record.address = server.Url("/sample.asf");
  record.size = static_cast<std::int64_t>(expected.size());
  record.unit = packet;
  const std::int64_t half = packets / 2;
  record.blocks = {{header, half * packet, 3 * packet},
                   {header + half * packet, (packets - half) * packet, 0}};
  // What a killed run leaves: three packets of the first block, nothing of
  // the second, and a header not yet written.
  std::string partial(expected.size(), '\0');
  std::copy_n(expected.begin() + header, 3 * packet, partial.begin() + header);
  const std::string path = dir_.File("out.asf");
  testing::WriteFile(path, partial);
  ASSERT_TRUE(WriteControlFile(ControlFilePath(path), record, &error)) << error;

  TaskParam param = rec_.Param(server.Url("/sample.asf"), path, 2);
  param.resume = true;
  ASSERT_TRUE(AddTask(download_, param));
  ASSERT_TRUE(rec_.WaitEnded(60s)) << rec_.LogText();
  EXPECT_EQ(rec_.Ended().p3, 1) << rec_.LogText();
  EXPECT_TRUE(testing::ReadFile(path) == expected) << "the saved file differs from the served one";
  EXPECT_FALSE(ControlFileExists(ControlFilePath(path)));
  ASSERT_EQ(rec_.Count(EVENT_RESUME), 1);
  EXPECT_EQ(rec_.EventsOf(EVENT_RESUME)[0].p2, 3 * packet);
  std::vector<std::uint32_t> asked = server.StartPackets();
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<std::uint32_t>{3, static_cast<std::uint32_t>(half), 0xFFFFFFFF}));
}

}  // namespace
}  // namespace zorvane
