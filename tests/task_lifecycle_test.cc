// A task's life through the public operations: refusals, stops at every stage,
// the same-name question, redirects, cookies, server-offered names, proxies.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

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

// Members are destroyed in reverse order, so download_ goes before the recorder its callbacks
// point to and the folder it writes into.
class TaskLifecycleTest : public testing::EngineTest<> {
 protected:
  TempDir dir_;
  TaskRecorder rec_;
  Download download_;
};

// On a Download with no task the getters answer zero or an empty path, and Destroy leaves it
// without a task.
TEST_F(TaskLifecycleTest, EmptyObjectAnswersZero) {
  EXPECT_EQ(GetSpeed(download_), 0);
  EXPECT_EQ(GetDoneLength(download_), 0);
  EXPECT_EQ(GetLocalFilePath(download_), "");
  Destroy(download_);
  EXPECT_FALSE(download_.Task());
}

TEST_F(TaskLifecycleTest, AddTaskRefusals) {
  // Refused addresses: no path, an unknown scheme, a malformed scheme, an empty host, and nothing
  // at all.
  for (const char* url : {"http://srv", "gopher://srv/x", "ftp:/", "http:///x", ""}) {
    EXPECT_FALSE(AddTask(download_, rec_.Param(url, dir_.path() + "/"))) << url;
  }
  // A 5000-character local path is refused as well; no refusal may leave a task behind.
  TaskParam tooLong = rec_.Param("http://127.0.0.1/x", std::string(5000, 'p'));
  EXPECT_FALSE(AddTask(download_, tooLong));
  EXPECT_FALSE(download_.Task());
  EXPECT_EQ(LiveTaskCount(), 0);
}

TEST_F(TaskLifecycleTest, ASecondTaskIsRefusedUntilTheFirstHasEnded) {
  const std::string data = testing::RandomBytes(30000, 11);
  HttpTestServer server([&](const Request& r, int i) {
    Response response = ServeFile(r, data);
    // Only the first response stalls after 1000 bytes, and the 200 ms reply timeout below makes
    // the task go on through later requests, which are not stalled.
    if (i == 0) response.stallAfter = 1000;
    return response;
  });
  TaskParam p = rec_.Param(server.Url("/one.bin"), dir_.File("one.bin"));
  p.replyTimeout = 200;
  ASSERT_TRUE(AddTask(download_, p));
  ASSERT_TRUE(rec_.WaitForEvent(EVENT_SIZE_KNOWN));
  TaskRecorder other;
  // Refused while the first task is still running, though the second recorder is left untouched
  // and is reused below.
  EXPECT_FALSE(AddTask(download_, other.Param(server.Url("/two.bin"), dir_.File("two.bin"))));
  ASSERT_TRUE(rec_.WaitEnded());
  EXPECT_EQ(rec_.Ended().p3, 1) << rec_.LogText();
  EXPECT_FALSE(download_.Task());
  // The same record and object serve the next download at once.
  ASSERT_TRUE(AddTask(download_, other.Param(server.Url("/two.bin") + "\r\n", dir_.File("two.bin"))));
  ASSERT_TRUE(other.WaitEnded());
  EXPECT_EQ(testing::ReadFile(dir_.File("two.bin")), data);
}

TEST_F(TaskLifecycleTest, DestroyDuringTheProbeEndsWithoutAFile) {
  HttpTestServer server([](const Request&, int) { return Response::Silence(); });
  // Silence keeps the probe waiting, so Destroy lands before any size is known.
  ASSERT_TRUE(AddTask(download_, rec_.Param(server.Url("/p.bin"), dir_.path() + "/", 5)));
  ASSERT_TRUE(server.WaitForRequests(1, 10s));
  Destroy(download_);
  EXPECT_FALSE(download_.Task());
  ASSERT_TRUE(rec_.WaitEnded(10s));
  EXPECT_EQ(rec_.Ended().p2, 0);
  EXPECT_EQ(rec_.Ended().p3, 0);
  // With p2 and p3 both 0 nothing was done, and no file, partial or numbered, is left in the
  // folder.
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

TEST_F(TaskLifecycleTest, DestroyDuringFiveWorkersReportsTheBytesDone) {
  const std::string data = testing::RandomBytes(2000000, 12);
  HttpTestServer server([&](const Request& r, int) {
    Response response = ServeFile(r, data);
    // At 200000 bytes per second, each of the five 400000-byte shares takes about 2 s, leaving
    // time to stop midway.
    response.bytesPerSecond = 200000;
    return response;
  });
  ASSERT_TRUE(AddTask(download_, rec_.Param(server.Url("/d.bin"), dir_.File("d.bin"), 5)));
  ASSERT_TRUE(server.WaitForRequests(5, 10s));
  ASSERT_TRUE(rec_.WaitForData(100000));
  Destroy(download_);
  ASSERT_TRUE(rec_.WaitEnded(10s));
  TaskEvent ended = rec_.Ended();
  EXPECT_EQ(ended.p3, 0);
  EXPECT_GT(ended.p2, 0);
  EXPECT_LT(ended.p2, 2000000);
  // What the task counts as done is on disk at its place; the rest is zeros.
  std::string file = testing::ReadFile(dir_.File("d.bin"));
  ASSERT_EQ(file.size(), data.size());
  long long written = 0;
  bool corrupt = false;
  for (size_t i = 0; i < data.size(); ++i) {
    // A nonzero byte that differs from the source at the same offset means data landed in the
    // wrong place.
    if (file[i] != 0 && file[i] != data[i]) corrupt = true;
    written += file[i] != 0;
  }
  EXPECT_FALSE(corrupt);
  // Random data holds a zero byte in about 1 of 256 places.
  EXPECT_LE(written, ended.p2);
  // About p2/256 zero bytes are expected among the counted ones, so a 1% margin is ample: for p2 =
  // 500000, about 1953 are zero and written must reach 495000.
  EXPECT_GE(written, ended.p2 - ended.p2 / 100);
  // Nothing may be reported after the end event.
  EXPECT_EQ(rec_.Events().back().code, EVENT_TASK_ENDED);
}

TEST_F(TaskLifecycleTest, SameNameIsNumberedWithoutACallback) {
  const std::string data = testing::RandomBytes(25000, 13);
  HttpTestServer server([&](const Request& r, int) { return ServeFile(r, data); });
  testing::WriteFile(dir_.File("clip.mp4"), "old");
  TaskParam p = rec_.Param(server.Url("/a/clip.mp4"), dir_.path() + "/");
  // Without an event callback onFileExists is never asked, and no end event is recorded either, so
  // the test waits for the log line and the task's release instead of WaitEnded.
  p.eventCallback = nullptr;
  ASSERT_TRUE(AddTask(download_, p));
  ASSERT_TRUE(rec_.WaitForLog("发现同名文件, 系统自动更名为" + dir_.File("clip(1).mp4")));
  ASSERT_TRUE(WaitForTasksReleased(10s));
  EXPECT_EQ(testing::ReadFile(dir_.File("clip(1).mp4")), data);
  EXPECT_EQ(testing::ReadFile(dir_.File("clip.mp4")), "old");
}

TEST_F(TaskLifecycleTest, SameNameAnswers) {
  const std::string data = testing::RandomBytes(25000, 14);
  HttpTestServer server([&](const Request& r, int) { return ServeFile(r, data); });
  testing::WriteFile(dir_.File("clip.mp4"), "old");

  // 1: give up; nothing is created.
  TaskRecorder giveUp;
  // Expects the existing file's size (3 bytes of "old") and the server's total.
  giveUp.onFileExists = [](DownloadTask*, int size, int total) {
    EXPECT_EQ(size, 3);
    EXPECT_EQ(total, 25000);
    return 1;
  };
  ASSERT_TRUE(AddTask(download_, giveUp.Param(server.Url("/clip.mp4"), dir_.path() + "/")));
  ASSERT_TRUE(giveUp.WaitEnded());
  EXPECT_TRUE(giveUp.HasLog("发现同名文件, 用户选择放弃下载"));
  EXPECT_EQ(giveUp.Ended().p3, 0);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("clip(1).mp4")));

  // 2: the caller names another file.
  TaskRecorder rename;
  const std::string chosen = dir_.File("mine.mp4");
  // Answer 2 goes with a new path set on the task from inside the callback.
  rename.onFileExists = [&](DownloadTask* task, int, int) {
    SetTaskLocalPath(task, chosen);
    return 2;
  };
  ASSERT_TRUE(AddTask(download_, rename.Param(server.Url("/clip.mp4"), dir_.path() + "/")));
  ASSERT_TRUE(rename.WaitEnded());
  EXPECT_TRUE(rename.HasLog("发现同名文件, 用户更名为" + chosen));
  EXPECT_EQ(testing::ReadFile(chosen), data);

  // Anything else gives up without a word.
  TaskRecorder odd;
  odd.onFileExists = [](DownloadTask*, int, int) { return 7; };
  ASSERT_TRUE(AddTask(download_, odd.Param(server.Url("/clip.mp4"), dir_.path() + "/")));
  ASSERT_TRUE(odd.WaitEnded());
  EXPECT_EQ(odd.Ended().p3, 0);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("clip(1).mp4")));
}

TEST_F(TaskLifecycleTest, RedirectChainCarriesTheCookieUntilTheFirstBlockRequest) {
  const std::string data = testing::RandomBytes(200000, 15);
  HttpTestServer server([&](const Request& r, int) {
    // The chain: a 302 that sets a cookie, then a 301 to a relative name resolved against /hop/,
    // then the file itself.
    if (r.target == "/start.mp4") {
      return testing::Redirect(302, "/hop/one.mp4", {{"Set-Cookie", "sid=42; path=/"}});
    }
    if (r.target == "/hop/one.mp4") return testing::Redirect(301, "two.mp4");
    Response response = ServeFile(r, data);
    response.bytesPerSecond = 1000000;
    return response;
  });
  ASSERT_TRUE(AddTask(download_, rec_.Param(server.Url("/start.mp4"), dir_.path() + "/", 2)));
  ASSERT_TRUE(rec_.WaitEnded());
  EXPECT_EQ(rec_.Ended().p3, 1) << rec_.LogText();
  EXPECT_EQ(testing::ReadFile(dir_.File("two.mp4")), data);

  std::vector<Request> requests = server.ParsedRequests();
  // Four requests: the start, two hops and one Range request for the second worker's half, from
  // 200000 / 2 = 100000 onward; the first worker's half comes over the third request.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].Header("Cookie"), std::nullopt);
  EXPECT_EQ(requests[1].target, "/hop/one.mp4");
  EXPECT_EQ(requests[1].Header("Cookie"), "sid=42");
  EXPECT_EQ(requests[2].target, "/hop/two.mp4");
  EXPECT_EQ(requests[2].Header("Cookie"), "sid=42");
  EXPECT_EQ(requests[3].Header("Range"), "bytes=100000-");
  // The cookie rides the redirects but not the block request.
  EXPECT_EQ(requests[3].Header("Cookie"), std::nullopt);
  EXPECT_EQ(rec_.CountLog("重定向到 [/hop/one.mp4]") + rec_.CountLog("重定向到 [two.mp4]"), 2);
  // The cookie's value never reaches the log.
  EXPECT_EQ(rec_.LogText().find("sid=42"), std::string::npos);
  // The Cookie header is logged masked.
  EXPECT_NE(rec_.LogText().find("Cookie: ******"), std::string::npos);
}

TEST_F(TaskLifecycleTest, AbsoluteRedirectMovesToAnotherHostAndPort) {
  const std::string data = testing::RandomBytes(30000, 16);
  HttpTestServer target([&](const Request& r, int) { return ServeFile(r, data); });
  HttpTestServer first([&](const Request&, int) {
    // An absolute address sends the task to another server on another port.
    return testing::Redirect(302, target.Url("/b/moved.bin"));
  });
  ASSERT_TRUE(AddTask(download_, rec_.Param(first.Url("/a/orig.bin"), dir_.path() + "/")));
  ASSERT_TRUE(rec_.WaitEnded());
  EXPECT_EQ(rec_.Ended().p3, 1) << rec_.LogText();
  EXPECT_EQ(testing::ReadFile(dir_.File("moved.bin")), data);
  std::vector<Request> requests = target.ParsedRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Header("Host"), "127.0.0.1:" + std::to_string(target.port()));
  // Host names the new server, and Referer is the new address's folder without a trailing slash.
  EXPECT_EQ(requests[0].Header("Referer"), "http://127.0.0.1:" + std::to_string(target.port()) + "/b");
}

TEST_F(TaskLifecycleTest, ServerOfferedNamesStayInsideTheFolder) {
  // Each offered name loses any folder part, whether written with / or \, and its control bytes; a
  // name left unusable falls back to the one from the address.
  struct Case {
    const char* disposition;
    const char* expected;
  } cases[] = {
      {"attachment; filename=\"a b.mp4\"", "a b.mp4"},
      {"attachment; filename=x/y.mp4", "y.mp4"},
      {"attachment; filename=../../evil.mp4", "evil.mp4"},
      {"attachment; filename=\"..\\\\..\\\\win.mp4\"", "win.mp4"},
      {"attachment; filename=\"bad\x01name.mp4\"", "badname.mp4"},
      {"attachment; filename=..", "plain.bin"},  // unusable: the address names the file
  };
  const std::string data = testing::RandomBytes(5000, 17);
  for (const Case& c : cases) {
    // A fresh folder, recorder and server per case, so the one-entry check sees only this case's
    // file; download_ is reused once each task has ended.
    TempDir dir;
    TaskRecorder rec;
    HttpTestServer server([&](const Request& r, int) {
      Response response = ServeFile(r, data);
      response.AddHeader("Content-Disposition", c.disposition);
      return response;
    });
    ASSERT_TRUE(AddTask(download_, rec.Param(server.Url("/plain.bin"), dir.path() + "/")));
    ASSERT_TRUE(rec.WaitEnded());
    EXPECT_EQ(rec.Ended().p3, 1) << c.disposition << "\n" << rec.LogText();
    EXPECT_EQ(testing::ReadFile(dir.File(c.expected)), data) << c.disposition;
    int entries = 0;
    // Exactly one entry: the file was neither placed elsewhere in the folder nor joined by a
    // second one.
    for (auto& e : std::filesystem::directory_iterator(dir.path())) entries += e.exists();
    EXPECT_EQ(entries, 1) << c.disposition;
  }
}

TEST_F(TaskLifecycleTest, ProxyGetsTheWholeAddress) {
  const std::string data = testing::RandomBytes(40000, 18);
  HttpTestServer proxy([&](const Request& r, int) { return ServeFile(r, data); });
  TaskParam p = rec_.Param("http://video.example/v/a.mp4", dir_.File("p.mp4"), 1);
  // The task connects to this address and sends the whole original URL in its request line.
  p.proxy = "127.0.0.1:" + std::to_string(proxy.port());
  ASSERT_TRUE(AddTask(download_, p));
  ASSERT_TRUE(rec_.WaitEnded());
  EXPECT_EQ(rec_.Ended().p3, 1) << rec_.LogText();
  EXPECT_EQ(testing::ReadFile(dir_.File("p.mp4")), data);
  ASSERT_EQ(proxy.Requests().size(), 1u);
  // Exact bytes: an absolute address in the request line, Host from the address, the fixed
  // User-Agent and Proxy-Connection, and nothing else.
  EXPECT_EQ(proxy.Requests()[0],
            "GET http://video.example/v/a.mp4 HTTP/1.1\r\nHost: video.example\r\n"
            "User-Agent: Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)\r\n"
            "Proxy-Connection: Keep-Alive\r\n\r\n");
  EXPECT_TRUE(rec_.HasLog("正在连接代理服务器 [127.0.0.1:" + std::to_string(proxy.port()) + "]"));
}

TEST_F(TaskLifecycleTest, SpeedAndDoneLengthFollowTheTransfer) {
  const std::string data = testing::RandomBytes(300000, 19);
  HttpTestServer server([&](const Request& r, int i) {
    // Only the first request is answered, and it stalls after 100000 bytes; any later request gets
    // silence.
    if (i > 0) return Response::Silence();
    Response response = ServeFile(r, data);
    response.stallAfter = 100000;
    return response;
  });
  TaskParam p = rec_.Param(server.Url("/s.bin"), dir_.path() + "/");
  p.replyTimeout = 300;  // the last partial receive reports when it times out
  ASSERT_TRUE(AddTask(download_, p));
  ASSERT_TRUE(rec_.WaitForData(100000));
  EXPECT_EQ(GetDoneLength(download_), 100000);
  // The test expects GetSpeed to report the bytes since the previous call: 100000 now, then 0 at
  // once since nothing more arrives.
  EXPECT_EQ(GetSpeed(download_), 100000);
  EXPECT_EQ(GetSpeed(download_), 0);
  EXPECT_EQ(GetLocalFilePath(download_), dir_.File("s.bin"));
  Destroy(download_);
  ASSERT_TRUE(rec_.WaitEnded());
  // Destroy mid-transfer reports exactly the 100000 bytes received.
  EXPECT_EQ(rec_.Ended().p2, 100000);
}

TEST_F(TaskLifecycleTest, SpeedLimitCapsEveryReceiveAtTheWorkersShare) {
  const std::string data = testing::RandomBytes(240000, 20);
  HttpTestServer server([&](const Request& r, int) { return ServeFile(r, data); });
  TaskParam p = rec_.Param(server.Url("/slow.bin"), dir_.File("slow.bin"), 2);
  p.speedLimit = 100000;
  ASSERT_TRUE(AddTask(download_, p));
  ASSERT_TRUE(rec_.WaitEnded());
  EXPECT_EQ(rec_.Ended().p3, 1) << rec_.LogText();
  EXPECT_EQ(testing::ReadFile(dir_.File("slow.bin")), data);
  // The first worker may ask for the whole limit until the second starts;
  // from then on each asks for at most half of it. The head's body bytes come
  // on top of the first receive.
  std::vector<TaskEvent> received = rec_.EventsOf(EVENT_DATA_RECEIVED);
  int large = 0;
  for (const TaskEvent& e : received) {
    // With a limit of 100000, no receive may exceed 104096, and the test allows at most one above
    // half the limit plus the head's 4096, that is 54096.
    EXPECT_LE(e.p2, 100000 + 4096);
    large += e.p2 > 50000 + 4096;
  }
  EXPECT_LE(large, 1);
  // At least 240000 / 50000 = 4 receives in integer arithmetic.
  EXPECT_GE(received.size(), 240000u / 50000u);
}

}  // namespace
}  // namespace zorvane
