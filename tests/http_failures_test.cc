// How an HTTP download ends when the server answers badly: each case ends with
// its log line and a task that reports an incomplete file.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "download/download.h"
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

struct BadServerCase {
  const char* name;
  std::function<Response(const Request&, int, const std::string& data)> answer;
  const char* logLine;
  FailureCode failure;
  int status = 0;  // the status the failure names, where it names one
};

std::string Repeat(char c, size_t n) { return std::string(n, c); }

const BadServerCase kBadServers[] = {
    {"NotFound", [](const Request&, int, const std::string&) { return Response::Text(404, "Not Found", "x"); },
     "出现错误", FailureCode::kHttpStatus, 404},
    {"Forbidden", [](const Request&, int, const std::string&) { return Response::Text(403, "Forbidden", ""); },
     "出现错误", FailureCode::kHttpStatus, 403},
    {"ServerError",
     [](const Request&, int, const std::string&) { return Response::Text(500, "Oops", ""); },
     "暂时不支持的返回, 返回号[500]", FailureCode::kHttpStatus, 500},
    {"RedirectWithoutLocation",
     [](const Request&, int, const std::string&) {
       return Response::Raw("HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n");
     },
     "获得重定向信息错误", FailureCode::kRedirectInvalid, 302},
    {"RedirectToFtp",
     [](const Request&, int, const std::string&) {
       return testing::Redirect(302, "ftp://127.0.0.1/x.bin");
     },
     "COOKIE过长或获得重定向信息错误或不支持的协议", FailureCode::kRedirectUnsupported},
    // https is followed (see the https tests); a scheme HTTP cannot speak is not.
    {"RedirectToOtherScheme",
     [](const Request&, int, const std::string&) {
       return testing::Redirect(301, "gopher://127.0.0.1/x.bin");
     },
     "COOKIE过长或获得重定向信息错误或不支持的协议", FailureCode::kRedirectUnsupported},
    // A cookie over the engine's limit cannot fit the head buffer either.
    {"CookieTooLong",
     [](const Request&, int, const std::string&) {
       return testing::Redirect(302, "/next.bin", {{"Set-Cookie", "a=" + Repeat('c', 4090)}});
     },
     "HTTP返回头部信息过长", FailureCode::kHeadTooLong},
    {"RedirectLoop",
     [](const Request&, int, const std::string&) { return testing::Redirect(302, "/loop.bin"); },
     "重定向次数超过20次, 放弃下载", FailureCode::kTooManyRedirects, 20},
    {"EndlessHead",
     [](const Request&, int, const std::string&) {
       return Response::Raw("HTTP/1.1 200 OK\r\nX-Junk: " + Repeat('j', 5000) + "\r\n\r\n");
     },
     "HTTP返回头部信息过长", FailureCode::kHeadTooLong},
    {"NoContentLength",
     [](const Request&, int, const std::string& data) {
       return Response::Raw("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", data);
     },
     "无法获得文件大小", FailureCode::kSizeUnknown},
    {"NegativeContentLength",
     [](const Request&, int, const std::string&) {
       return Response::Raw("HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n");
     },
     "返回的文件长度无效", FailureCode::kInvalidLength},
    {"HugeContentLength",
     [](const Request&, int, const std::string&) {
       return Response::Raw("HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775808\r\n\r\n");
     },
     "返回的文件长度无效", FailureCode::kInvalidLength},
    {"RangeIgnored",
     [](const Request& r, int, const std::string& data) { return ServeFile(r, data, false); },
     "出现错误", FailureCode::kRangesRefused},
};

class BadServerTest : public testing::EngineTest<::testing::TestWithParam<BadServerCase>> {
 protected:
  BadServerTest() : EngineTest(50) {}
};

TEST_P(BadServerTest, EndsWithItsLogLineAndAnIncompleteFile) {
  const BadServerCase& c = GetParam();
  const std::string data = testing::RandomBytes(100000, 7);
  HttpTestServer server([&](const Request& r, int i) { return c.answer(r, i, data); });
  TempDir dir;
  TaskRecorder rec;
  Download download;
  ASSERT_TRUE(AddTask(download, rec.Param(server.Url("/x.bin"), dir.path() + "/", 5)));
  ASSERT_TRUE(rec.WaitEnded());
  EXPECT_TRUE(rec.HasLog(c.logLine)) << rec.LogText();
  EXPECT_EQ(rec.Ended().p3, 0);
  const Failure failure = rec.EndFailure();
  EXPECT_EQ(failure.code, c.failure) << FailureCodeName(failure.code);
  if (c.status != 0) {
    EXPECT_EQ(failure.status, c.status);
  }
  EXPECT_GE(rec.Count(EVENT_WORKER_FAILED), 1);
  EXPECT_EQ(rec.Events().back().code, EVENT_TASK_ENDED);
  // Nothing lands outside the chosen folder.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir.path()).parent_path() / "x.bin"));
}

INSTANTIATE_TEST_SUITE_P(Answers, BadServerTest, ::testing::ValuesIn(kBadServers),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HttpConnectTest, RefusedConnectionIsRetriedUntilTheServerAnswers) {
  LibrarySettings saved = Settings();
  ApplyLibraryDefaults();
  Settings().retryWait = 50;
  const std::string data = testing::RandomBytes(50000, 8);
  HttpTestServer server([&](const Request& r, int) { return ServeFile(r, data); });
  server.RefuseConnections([](int connection) { return connection < 2; });
  TempDir dir;
  TaskRecorder rec;
  Download download;
  ASSERT_TRUE(AddTask(download, rec.Param(server.Url("/r.bin"), dir.File("r.bin"), 1)));
  ASSERT_TRUE(rec.WaitEnded());
  EXPECT_EQ(rec.Ended().p3, 1) << rec.LogText();
  EXPECT_EQ(testing::ReadFile(dir.File("r.bin")), data);
  EXPECT_EQ(rec.CountLog("等待0秒后重试"), 2);
  // Each retry is reported with its wait and why the try before it failed.
  const std::vector<RetryReport> retries = rec.Retries();
  ASSERT_EQ(retries.size(), 2u);
  for (size_t i = 0; i < retries.size(); ++i) {
    EXPECT_EQ(retries[i].waitMs, 50);
    EXPECT_EQ(retries[i].attempt, static_cast<int>(i) + 1);
    // The server accepts and closes at once, before it reads the request.
    EXPECT_EQ(retries[i].cause.code, FailureCode::kConnectionClosed)
        << FailureCodeName(retries[i].cause.code);
  }
  EXPECT_EQ(rec.EndFailure().code, FailureCode::kNone);
  Settings() = saved;
}

}  // namespace
}  // namespace zorvane
