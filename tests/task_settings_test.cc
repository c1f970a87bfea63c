// Each task works with the settings it was added with: two tasks in one
// process, running at the same time with different tries and block layouts,
// each behave by their own, whatever the process-wide defaults say meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <future>
#include <ctime>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <string>
#include <vector>

#include "download/download.h"
#include "engine/task_param.h"
#include "http/cookie_jar.h"
#include "support/engine_test.h"
#include "support/http_test_server.h"
#include "support/loopback.h"
#include "support/task_recorder.h"
#include "support/test_files.h"

namespace zorvane {
namespace {

using testing::HttpTestServer;
using testing::Request;
using testing::ServeFile;
using testing::TaskRecorder;
using testing::TempDir;

// All engine tests below share this fixture. The RetryWaitMs test needs no engine and uses a plain
// TEST instead.
class TaskSettingsTest : public testing::EngineTest<> {};

TEST_F(TaskSettingsTest, TwoTasksRetryAsEachWasToldAtTheSameTime) {
  // The defaults say something else again: neither task may follow them.
  Settings().retryCount = 50;
  // If either task used this default wait of 60000 ms, a minute, it would stall here. Each report
  // must show the task's own 20 ms instead.
  Settings().retryWait = 60000;
  TempDir dir;
  struct Run {
    int retries;
    std::uint16_t port;
    TaskRecorder rec;
    Download download;
  };
  // Both runs are added before either is waited on, so the two tasks overlap in time.
  Run runs[2];
  runs[0].retries = 1;
  runs[1].retries = 3;
  for (Run& run : runs) {
    run.port = testing::FreePort();  // nothing listens: every connect is refused
    TaskParam param = run.rec.Param("http://127.0.0.1:" + std::to_string(run.port) + "/x.bin",
                                    dir.path() + "/", 1);
    // With one retry the task makes two tries and files one retry report. With three retries it
    // makes four tries and files three reports.
    param.retryCount = run.retries;
    param.retryWait = 20;
    ASSERT_TRUE(AddTask(run.download, param));
  }
  for (Run& run : runs) {
    ASSERT_TRUE(run.rec.WaitEnded());
    const std::vector<RetryReport> retries = run.rec.Retries();
    // There is exactly one report per permitted retry. A task that fell back to the process
    // default of 50 would fail this count.
    ASSERT_EQ(static_cast<int>(retries.size()), run.retries) << run.rec.LogText();
    for (const RetryReport& r : retries) {
      EXPECT_EQ(r.waitMs, 20);
      EXPECT_EQ(r.cause.code, FailureCode::kConnectionRefused);
      // The cause carries the port of its own task, which is what tells the two tasks' reports
      // apart.
      EXPECT_EQ(r.cause.port, run.port);
    }
    // p3 of the end event is 0 here for a failed task and 1 in the successful tests below.
    EXPECT_EQ(run.rec.Ended().p3, 0);
    const Failure end = run.rec.EndFailure();
    EXPECT_EQ(end.code, FailureCode::kConnectionRefused) << FailureCodeName(end.code);
    EXPECT_TRUE(end.retriesUsedUp);
    // The tries count the first attempt plus each retry: 1 + 1 = 2 for the first run and 3 + 1 = 4
    // for the second.
    EXPECT_EQ(end.tries, run.retries + 1);
  }
}

TEST(RetryWaitTest, BackOffDoublesUpToTheWait) {
  struct Case {
    int backoff;
    int wait;
    std::vector<int> waits;  // for attempts 1, 2, ...
  };
  // The wait for attempt n is backoff doubled n - 1 times, capped at wait, and a backoff of 0
  // gives the plain wait. For 1000/5000 that is 1000, 2000, 4000, then 8000 capped to 5000. A
  // backoff of 300 above a wait of 250 is capped from the first attempt.
  const Case cases[] = {
      {0, 5000, {5000, 5000, 5000}},
      {1000, 5000, {1000, 2000, 4000, 5000, 5000}},
      {300, 250, {250, 250}},
      {1, 0x7fffffff, {1, 2, 4, 8}},
  };
  for (const Case& c : cases) {
    LibrarySettings s;
    s.retryBackoff = c.backoff;
    s.retryWait = c.wait;
    for (size_t i = 0; i < c.waits.size(); ++i) {
      EXPECT_EQ(RetryWaitMs(s, static_cast<int>(i) + 1), c.waits[i])
          << "backoff " << c.backoff << ", attempt " << i + 1;
    }
  }
  // A long run of failures never overflows the doubling.
  LibrarySettings s;
  s.retryBackoff = 1000;
  s.retryWait = 0x7fffffff;
  // Uncapped, attempt 999 would be 1000 times 2 to the 998th, far past any int. The result must
  // still be the cap.
  EXPECT_EQ(RetryWaitMs(s, 999), 0x7fffffff);
}

TEST_F(TaskSettingsTest, RetriesBackOffAsTheTaskWasTold) {
  TempDir dir;
  TaskRecorder rec;
  // Nothing listens: every connect is refused.
  const std::uint16_t port = testing::FreePort();
  TaskParam param =
      rec.Param("http://127.0.0.1:" + std::to_string(port) + "/x.bin", dir.path() + "/", 1);
  // Four retries with a 40 ms backoff and a 160 ms cap give 40, 80, 160, then 320 capped to 160,
  // the list expected below.
  param.retryCount = 4;
  param.retryWait = 160;
  param.retryBackoff = 40;
  Download download;
  ASSERT_TRUE(AddTask(download, param));
  ASSERT_TRUE(rec.WaitEnded());
  std::vector<int> waits;
  for (const RetryReport& r : rec.Retries()) waits.push_back(r.waitMs);
  EXPECT_EQ(waits, (std::vector<int>{40, 80, 160, 160})) << rec.LogText();
}

TEST_F(TaskSettingsTest, TwoTasksLayOutTheirBlocksAsEachWasToldAtTheSameTime) {
  // A megabyte of seeded random bytes, so each written file can be compared byte for byte with
  // what was served.
  const std::string data = testing::RandomBytes(1 << 20, 41);
  struct Run {
    bool tailSplit;
    HttpTestServer server;
    TaskRecorder rec;
    Download download;
  };
  Run runs[2];
  runs[0].tailSplit = true;
  runs[1].tailSplit = false;
  TempDir dir;
  for (size_t i = 0; i < 2; ++i) {
    Run& run = runs[i];
    run.server.SetHandler([&data](const Request& r, int) { return ServeFile(r, data); });
    // Four connections per task, each task writing its own file in the shared folder, with both
    // servers serving the same data.
    TaskParam param = run.rec.Param(run.server.Url("/f.bin"), dir.File("f" + std::to_string(i)), 4);
    // tailSplit is the only setting in which the two tasks differ.
    param.tailSplit = run.tailSplit;
    ASSERT_TRUE(AddTask(run.download, param));
  }
  for (size_t i = 0; i < 2; ++i) {
    Run& run = runs[i];
    ASSERT_TRUE(run.rec.WaitEnded());
    EXPECT_EQ(run.rec.Ended().p3, 1) << run.rec.LogText();
    EXPECT_EQ(testing::ReadFile(dir.File("f" + std::to_string(i))), data);
    // With the split every block request names its last byte; without it
    // none does.
    int ranged = 0;
    for (const Request& r : run.server.ParsedRequests()) {
      // Only requests that carry a range start count as block requests for this check.
      if (!r.rangeStart) continue;
      ++ranged;
      EXPECT_EQ(r.rangeEnd.has_value(), run.tailSplit) << r.raw;
    }
    // At least two ranged requests show the file was really split among connections, so the check
    // above had something to judge.
    EXPECT_GE(ranged, 2);
  }
}

}  // namespace
}  // namespace zorvane

namespace zorvane {
namespace {

// A sink that keeps what it is given by offset, as a file would.
struct SinkFile {
  // Workers on different connections call Take at the same time, so this lock guards both bytes
  // and calls.
  std::mutex lock;
  std::string bytes;
  int calls = 0;
  // Grows bytes to reach offset + n and writes the chunk in place, so blocks arriving in any order
  // land where they belong. For offset 65536 and n 1024 the string is at least 66560 bytes long
  // afterwards. The return of 1 lets the task carry on, as the successful test shows.
  int Take(std::int64_t offset, const char* data, int n) {
    std::lock_guard<std::mutex> hold(lock);
    ++calls;
    // resize fills any gap before this offset with zero bytes until the block that belongs there
    // overwrites it.
    if (bytes.size() < static_cast<size_t>(offset + n)) bytes.resize(offset + n);
    bytes.replace(static_cast<size_t>(offset), static_cast<size_t>(n), data, n);
    return 1;
  }
};

TEST_F(TaskSettingsTest, ADataSinkTakesTheBytesAndNoFileIsMade) {
  // 600 KiB plus 3 is 614403 bytes. With 64 KiB blocks that makes nine blocks of 65536 bytes and a
  // short tenth of 24579 bytes.
  const std::string data = testing::RandomBytes(600 * 1024 + 3, 21);
  HttpTestServer server([&](const Request& request, int) { return ServeFile(request, data); });
  TempDir dir;
  // A file of the same name is neither touched nor a clash.
  testing::WriteFile(dir.File("data.bin"), "mine");
  SinkFile sink;
  TaskRecorder rec;
  Download download;
  TaskParam param = rec.Param(server.Url("/data.bin"), dir.path() + "/", 3);
  param.resume = true;  // a sink keeps nothing to continue from, whatever this says
  param.dataSink = [&](std::int64_t offset, const char* bytes, int n) {
    return sink.Take(offset, bytes, n);
  };
  param.blockLimit = 64 * 1024;
  ASSERT_TRUE(AddTask(download, param));
  ASSERT_TRUE(rec.WaitEnded());
  EXPECT_EQ(rec.Ended().p3, 1) << rec.LogText();
  EXPECT_TRUE(sink.bytes == data);
  EXPECT_GE(server.ConnectionsAccepted(), 3);
  // Ten blocks of 64 KiB at most, and no more than three workers: each takes
  // the next free block when it has finished its own. (Fewer when the first
  // ones took every block before the manager started the others.)
  EXPECT_LE(rec.Count(EVENT_WORKER_STARTED), 3);
  EXPECT_GE(server.ParsedRequests().size(), 10u);
  // With a sink, nothing reaches the folder: there is no file-exists event, the existing file
  // keeps its text, and no renamed copy or side file appears.
  EXPECT_EQ(rec.Count(EVENT_FILE_EXISTS), 0);
  EXPECT_EQ(testing::ReadFile(dir.File("data.bin")), "mine");
  EXPECT_FALSE(std::filesystem::exists(dir.File("data(1).bin")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("data.bin.zorvane")));
}

TEST_F(TaskSettingsTest, ASinkThatFailsEndsTheTaskWithItsError) {
  const std::string data = testing::RandomBytes(300 * 1024, 22);
  HttpTestServer server([&](const Request& request, int) { return ServeFile(request, data); });
  TempDir dir;
  TaskRecorder rec;
  Download download;
  TaskParam param = rec.Param(server.Url("/data.bin"), dir.path() + "/", 1);
  // The sink fails with a negative errno. The end failure reports it as a local file error whose
  // system error is EPIPE.
  param.dataSink = [](std::int64_t, const char*, int) { return -EPIPE; };
  ASSERT_TRUE(AddTask(download, param));
  ASSERT_TRUE(rec.WaitEnded());
  EXPECT_EQ(rec.Ended().p3, 0);
  const Failure end = rec.EndFailure();
  EXPECT_EQ(end.code, FailureCode::kLocalFile) << FailureCodeName(end.code);
  EXPECT_EQ(end.systemError, EPIPE);
  // The folder stays empty even though the task failed after data arrived.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(TaskSettingsTest, AWorkerWaitingOnTheSinkEndsAtAStop) {
  const std::string data = testing::RandomBytes(300 * 1024, 23);
  HttpTestServer server([&](const Request& request, int) { return ServeFile(request, data); });
  TempDir dir;
  TaskRecorder rec;
  Download download;
  std::atomic<int> asked{0};
  std::promise<void> firstAsk;
  TaskParam param = rec.Param(server.Url("/data.bin"), dir.path() + "/", 1);
  // Every call sleeps briefly and returns 0, which keeps the worker waiting on the sink rather
  // than finishing or failing. Only the stop can end this task.
  param.dataSink = [&](std::int64_t, const char*, int) {
    // Only the first call sets the promise, because a second set_value on the same promise would
    // throw.
    if (asked.fetch_add(1) == 0) firstAsk.set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // a sink's short wait
    return 0;
  };
  ASSERT_TRUE(AddTask(download, param));
  // Waiting for the first call ensures the worker is inside the sink when Destroy stops the task.
  // The 30 s limit bounds the wait if no call ever comes.
  ASSERT_EQ(firstAsk.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  Destroy(download);
  ASSERT_TRUE(rec.WaitEnded());
  // A task ended by Destroy reports failure, not success.
  EXPECT_EQ(rec.Ended().p3, 0);
  EXPECT_GE(asked.load(), 1);
}

}  // namespace
}  // namespace zorvane

namespace zorvane {
namespace {

TEST_F(TaskSettingsTest, IfModifiedSinceGoesOnTheFirstRequestOnly) {
  const std::string data = testing::RandomBytes(600 * 1024, 24);
  HttpTestServer server([&](const Request& request, int) { return ServeFile(request, data); });
  TempDir dir;
  // One server serves both runs, with and without the header. before marks where this run's
  // requests begin in the server's running list.
  for (const bool given : {true, false}) {
    TaskRecorder rec;
    Download download;
    TaskParam param = rec.Param(server.Url("/data.bin"), dir.path() + "/", 3);
    param.modernHttp = true;
    // firstRange limits the first request to 64 KiB, so the rest of the 600 KiB comes in further
    // block requests, all of which must lack the header.
    param.firstRange = 64 * 1024;
    if (given) param.ifModifiedSince = "Sun, 06 Nov 1994 08:49:37 GMT\r\nX-Evil: 1";
    const size_t before = server.ParsedRequests().size();
    ASSERT_TRUE(AddTask(download, param));
    ASSERT_TRUE(rec.WaitEnded());
    EXPECT_EQ(rec.Ended().p3, 1) << rec.LogText();
    const std::vector<Request> requests = server.ParsedRequests();
    ASSERT_GE(requests.size(), before + 2);
    EXPECT_EQ(requests[before].Header("If-Modified-Since").has_value(), given);
    if (given) {
      // One line: the line break given in the text does not start another.
      EXPECT_EQ(*requests[before].Header("If-Modified-Since"),
                "Sun, 06 Nov 1994 08:49:37 GMTX-Evil: 1");
      EXPECT_FALSE(requests[before].Header("X-Evil").has_value());
    }
    for (size_t i = before + 1; i < requests.size(); ++i) {
      EXPECT_FALSE(requests[i].Header("If-Modified-Since").has_value()) << requests[i].raw;
    }
    // The file is removed so the second run saves under the same name instead of meeting an
    // existing file.
    std::filesystem::remove(dir.File("data.bin"));
  }
}

TEST_F(TaskSettingsTest, ANotModifiedAnswerEndsTheTaskWithItsStatus) {
  // Every request is answered with 304 and no body.
  HttpTestServer server([&](const Request&, int) {
    testing::Response r;
    r.status = 304;
    r.reason = "Not Modified";
    return r;
  });
  TempDir dir;
  TaskRecorder rec;
  Download download;
  TaskParam param = rec.Param(server.Url("/data.bin"), dir.path() + "/", 3);
  param.modernHttp = true;
  param.ifModifiedSince = "Sun, 06 Nov 1994 08:49:37 GMT";
  ASSERT_TRUE(AddTask(download, param));
  ASSERT_TRUE(rec.WaitEnded());
  EXPECT_EQ(rec.Ended().p3, 0);
  const Failure end = rec.EndFailure();
  EXPECT_EQ(end.code, FailureCode::kHttpStatus) << FailureCodeName(end.code);
  EXPECT_EQ(end.status, 304);
  EXPECT_EQ(server.ParsedRequests().size(), 1u) << "a 304 is no reason to ask again";
  // No file or partial file is left behind after the 304.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
}  // namespace zorvane

namespace zorvane {
namespace {

// Builds a jar entry. hostOnly defaults to true, the cookie-standard flag for a cookie that
// matches only its exact host.
CookieJar::Cookie MakeCookie(std::string name, std::string value, std::string domain,
                             std::string path = "/", bool secure = false, bool hostOnly = true) {
  CookieJar::Cookie c;
  c.name = std::move(name);
  c.value = std::move(value);
  c.domain = std::move(domain);
  c.path = std::move(path);
  c.secure = secure;
  c.hostOnly = hostOnly;
  return c;
}

TEST_F(TaskSettingsTest, ACookieJarGoesWithEveryRequestAndTakesEveryAnswer) {
  const std::string data = testing::RandomBytes(700 * 1024, 25);
  // The file lives on "localhost"; the address given redirects there from 127.0.0.1.
  std::atomic<int> answers{0};
  // Each file answer sets hits to a new counter value, so later requests show which answer's
  // cookie they carry.
  HttpTestServer files([&](const Request& request, int) {
    testing::Response r = ServeFile(request, data);
    r.AddHeader("Set-Cookie", "hits=" + std::to_string(++answers) + "; Path=/");
    return r;
  });
  // The start server only redirects to the file server under the name localhost, and sets a
  // session cookie for 127.0.0.1.
  HttpTestServer start([&](const Request&, int) {
    testing::Response r = testing::Redirect(
        302, "http://localhost:" + std::to_string(files.port()) + "/files/data.bin");
    r.AddHeader("Set-Cookie", "session=s1; Path=/");
    return r;
  });
  TempDir dir;
  // The jar is held through a shared pointer, so the test can read what the task stored in it
  // after the task ends.
  auto jar = std::make_shared<SharedCookieJar>(1000);
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  jar->Add(MakeCookie("mine", "m1", "127.0.0.1"), now);
  jar->Add(MakeCookie("there", "t1", "localhost", "/files"), now);
  jar->Add(MakeCookie("elsewhere", "e1", "localhost", "/private"), now);
  jar->Add(MakeCookie("tlsonly", "x1", "localhost", "/", true), now);
  jar->Add(MakeCookie("foreign", "f1", "example.org", "/", false, false), now);
  TaskRecorder rec;
  Download download;
  // The local path names the file itself here, unlike the folder paths of the other tests.
  TaskParam param = rec.Param(start.Url("/go"), dir.path() + "/data.bin", 3);
  param.modernHttp = true;
  param.firstRange = 64 * 1024;
  param.cookieJar = jar;
  ASSERT_TRUE(AddTask(download, param));
  ASSERT_TRUE(rec.WaitEnded());
  ASSERT_EQ(rec.Ended().p3, 1) << rec.LogText();
  EXPECT_EQ(testing::ReadFile(dir.File("data.bin")), data);

  const std::vector<Request> first = start.ParsedRequests();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].Header("Cookie").value_or(""), "mine=m1");
  const std::vector<Request> fetched = files.ParsedRequests();
  ASSERT_GE(fetched.size(), 3u) << "block requests as well";
  for (size_t i = 0; i < fetched.size(); ++i) {
    const std::string cookie = fetched[i].Header("Cookie").value_or("");
    SCOPED_TRACE(fetched[i].raw);
    // 127.0.0.1's cookies stay there; Secure ones never go over http; a
    // path elsewhere and a foreign domain are left out.
    EXPECT_NE(cookie.find("there=t1"), std::string::npos);
    for (const char* absent : {"mine=", "session=", "tlsonly=", "elsewhere=", "foreign="}) {
      EXPECT_EQ(cookie.find(absent), std::string::npos) << absent;
    }
    // From the second answer on, the cookie the last one set comes back.
    if (i > 0) {
      EXPECT_NE(cookie.find("hits="), std::string::npos);
    }
  }
  // Names are collected together with their domains, so the same name on two hosts counts twice.
  std::set<std::string> names;
  for (const CookieJar::Cookie& c : jar->Cookies()) {
    names.insert(c.name + "@" + c.domain);
    if (c.name == "hits") {
      // The answers of the connections arrive in any order: the jar holds
      // the value of the one that came last, one the server gave.
      const int value = std::stoi(c.value);
      EXPECT_GE(value, 1);
      EXPECT_LE(value, answers.load());
    }
  }
  // Only presence is checked, and only for these five. tlsonly and elsewhere, never sent, are not
  // asked for here.
  for (const char* kept : {"mine@127.0.0.1", "session@127.0.0.1", "hits@localhost",
                           "there@localhost", "foreign@example.org"}) {
    EXPECT_EQ(names.count(kept), 1u) << kept;
  }
}

}  // namespace
}  // namespace zorvane
