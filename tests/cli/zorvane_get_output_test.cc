// zorvane-get's output choices as a child process against the scripted HTTP
// server: -o - (the file on standard output, in order, from several
// connections), -c (a partial file without a control file continued), -N
// and -R (the file's time against the server's Last-Modified).
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "http/http_date.h"
#include "support/http_test_server.h"
#include "support/test_files.h"

namespace zorvane::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto kBound = 60s;
// Past the first MiB blocks of 2 MiB follow, and the last ones lie beyond the
// bytes zorvane-get holds out of order with four connections (16 MiB).
constexpr size_t kStreamSize = 24 * 1024 * 1024;
constexpr std::int64_t kWindow = 16 * 1024 * 1024;

struct GetRun {
  int status = -1;
  ChildOutput output;
};

GetRun RunGet(const std::vector<std::string>& args, const std::string& dir,
           const std::string& program = ZORVANE_GET_PATH) {
  ChildProcess child(program, args, dir, {}, {"ZORVANE_FTP_PASSWORD", "ZORVANE_HTTP_PASSWORD"});
  GetRun run;
  const std::optional<int> status = child.WaitForExit(kBound);
  EXPECT_TRUE(status.has_value()) << "zorvane-get did not end";
  run.status = status.value_or(-1);
  run.output = child.Output();
  return run;
}

// The file's first MiB comes slowly, the rest at once: the later blocks
// arrive first and must wait for it.
Response PacedFirstBlock(const Request& request, const std::string& data) {
  Response r = ServeFile(request, data);
  if (request.rangeStart.value_or(0) == 0) r.bytesPerSecond = 2 * 1024 * 1024;
  return r;
}

std::int64_t MostHeld(const std::string& err) {
  const std::string key = "held at most ";
  const size_t at = err.find(key);
  if (at == std::string::npos) return -1;
  return std::stoll(err.substr(at + key.size()));
}

TEST(ZorvaneGetStdoutTest, WritesTheFileInOrderFromSeveralConnections) {
  const std::string data = RandomBytes(kStreamSize, 11);
  HttpTestServer server([&](const Request& request, int) { return PacedFirstBlock(request, data); });
  TempDir dir;
  const GetRun run = RunGet({"-v", "-n", "4", "-o", "-", server.Url("/files/data.bin")}, dir.path());
  SCOPED_TRACE(run.output.err.substr(run.output.err.size() > 4000 ? run.output.err.size() - 4000 : 0));
  EXPECT_EQ(run.status, 0);
  ASSERT_EQ(run.output.out.size(), data.size());
  EXPECT_TRUE(run.output.out == data) << "standard output differs from the served bytes";
  // Blocks other than the first were asked for, on connections of their own.
  int ranged = 0;
  for (const Request& r : server.ParsedRequests()) ranged += r.rangeStart.value_or(0) > 0;
  // Blocks of 2 MiB at most, taken by the four connections in turn.
  EXPECT_GE(ranged, 11);
  EXPECT_GE(server.ConnectionsAccepted(), 4);
  // Later bytes were held while the first MiB came, never more than the window.
  const std::int64_t held = MostHeld(run.output.err);
  EXPECT_GT(held, 0);
  EXPECT_LE(held, kWindow);
  EXPECT_NE(run.output.err.find("to standard output"), std::string::npos);
  // No file was made of it.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(ZorvaneGetStdoutTest, JsonGoesToStandardErrorBesideTheFile) {
  const std::string data = RandomBytes(3 * 1024 * 1024 + 17, 12);
  HttpTestServer server([&](const Request& request, int) { return PacedFirstBlock(request, data); });
  TempDir dir;
  const GetRun run = RunGet({"--json", "-n", "3", "-o", "-", server.Url("/files/data.bin")}, dir.path());
  SCOPED_TRACE(run.output.err);
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.output.out == data) << "standard output holds more or less than the file";
  EXPECT_NE(run.output.err.find("\"status\":\"complete\""), std::string::npos);
  EXPECT_NE(run.output.err.find("\"size\":" + std::to_string(data.size())), std::string::npos);
}

TEST(ZorvaneGetStdoutTest, AReaderThatGoesAwayEndsTheDownload) {
  const std::string data = RandomBytes(kStreamSize, 13);
  HttpTestServer server([&](const Request& request, int) { return ServeFile(request, data); });
  TempDir dir;
  // head takes 100 bytes and leaves; zorvane-get's next write finds the pipe closed.
  const GetRun run = RunGet({"-c",
                          "\"$0\" -n 3 -o - \"$1\" | head -c 100 >/dev/null; "
                          "echo \"exit=${PIPESTATUS[0]}\" >&2",
                          ZORVANE_GET_PATH, server.Url("/files/data.bin")},
                         dir.path(), "/bin/bash");
  SCOPED_TRACE(run.output.err);
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.output.err.find("exit=1"), std::string::npos);
  EXPECT_NE(run.output.err.find("standard output was closed"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(ZorvaneGetStdoutTest, RefusesWhatCannotGoWithStandardOutput) {
  TempDir dir;
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-o", "-", "http://127.0.0.1:1/a", "http://127.0.0.1:1/b"}, "give one address"},
      {{"-o", "-", "--checksum", "md5=0123456789abcdef0123456789abcdef", "http://127.0.0.1:1/a"},
       "saves none"},
      {{"-o", "-", "--hls", "http://127.0.0.1:1/a.m3u8"}, "cannot go with -o -"},
  };
  for (const auto& c : cases) {
    const GetRun run = RunGet(c.args, dir.path());
    EXPECT_EQ(run.status, 2) << c.message;
    EXPECT_NE(run.output.err.find(c.message), std::string::npos) << run.output.err;
    EXPECT_TRUE(run.output.out.empty());
  }
}

}  // namespace
}  // namespace zorvane::testing

namespace zorvane::testing {
namespace {

constexpr size_t kContinueSize = 3 * 1024 * 1024 + 5;

struct ContinueCase {
  const char* name;
  std::optional<size_t> existing;  // bytes of the served file there before the run
  bool extraByte = false;          // and one byte more than the server has
  bool rangesIgnored = false;
  int status;
  std::string stderrHas;
  bool complete;  // the file holds the served bytes at the end
};

class ZorvaneGetContinueTest : public ::testing::TestWithParam<ContinueCase> {};

TEST_P(ZorvaneGetContinueTest, TakesThePartialFileAsTheStart) {
  const ContinueCase& c = GetParam();
  const std::string data = RandomBytes(kContinueSize, 31);
  HttpTestServer server(
      [&](const Request& request, int) { return ServeFile(request, data, !c.rangesIgnored); });
  TempDir dir;
  std::string before;
  if (c.existing) {
    before = data.substr(0, *c.existing) + (c.extraByte ? "x" : "");
    WriteFile(dir.File("data.bin"), before);
  }
  const GetRun run =
      RunGet({"-c", "-n", "3", "-o", dir.File("data.bin"), server.Url("/files/data.bin")},
             dir.path());
  SCOPED_TRACE(run.output.err);
  EXPECT_EQ(run.status, c.status);
  EXPECT_NE(run.output.err.find(c.stderrHas), std::string::npos);
  if (c.complete) {
    EXPECT_EQ(Sha256OfFile(dir.File("data.bin")), Sha256Hex(data));
  } else {
    EXPECT_EQ(ReadFile(dir.File("data.bin")), before) << "the partial file was changed";
  }
  EXPECT_FALSE(std::filesystem::exists(dir.File("data.bin.zorvane")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("data(1).bin")));
  if (c.existing && c.complete) {
    // Past the first request, nothing that was here is asked for again.
    const std::vector<Request> requests = server.ParsedRequests();
    for (size_t i = 1; i < requests.size(); ++i) {
      EXPECT_GE(requests[i].rangeStart.value_or(0), *c.existing) << requests[i].raw;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ZorvaneGetContinueTest,
    ::testing::Values(
        ContinueCase{"FetchesTheRest", 1500 * 1024, false, false, 0, "continuing: ", true},
        ContinueCase{"RestWithinTheFirstAnswer", 300 * 1024, false, false, 0, "continuing: ",
                     true},
        ContinueCase{"EmptyFileIsContinuedFromZero", 0, false, false, 0, "continuing: ", true},
        ContinueCase{"AlreadyComplete", kContinueSize, false, false, 0, "saved ", true},
        ContinueCase{"LongerThanTheServersFile", kContinueSize, true, false, 1,
                     "is longer (", false},
        ContinueCase{"ServerIgnoresRanges", 1500 * 1024, false, true, 1,
                     "the server does not take ranges", false},
        ContinueCase{"NoFileYet", std::nullopt, false, false, 0, "saved ", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorvane::testing

namespace zorvane::testing {
namespace {

constexpr const char* kLastModified = "Wed, 21 Oct 2015 07:28:00 GMT";
constexpr std::int64_t kServerTime = 1445412480;

std::int64_t MTime(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return -1;
  return st.st_mtime;
}

void SetMTime(const std::string& path, std::int64_t seconds) {
  timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

struct TimeCase {
  const char* name;
  std::vector<std::string> flags;
  std::optional<std::int64_t> localTime;  // a saved file of another content, this old
  bool sameSize = false;                  // the saved file as long as the server's
  bool honoursIfModifiedSince = true;
  bool lastModifiedSent = true;
  bool fetched;                 // the server's bytes end up in the file
  std::int64_t timeAfter;       // the file's time at the end; -1: left as it was
  bool ifModifiedSinceSent;
  std::string stderrHas;
};

class ZorvaneGetTimeTest : public ::testing::TestWithParam<TimeCase> {};

TEST_P(ZorvaneGetTimeTest, ComparesAndSetsTheFileTime) {
  const TimeCase& c = GetParam();
  const std::string data = RandomBytes(2 * 1024 * 1024 + 9, 41);
  HttpTestServer server([&](const Request& request, int) {
    if (c.honoursIfModifiedSince) {
      const std::optional<std::int64_t> since =
          ParseHttpDate(request.Header("If-Modified-Since").value_or(""));
      if (since && *since >= kServerTime) {
        Response r;
        r.status = 304;
        r.reason = "Not Modified";
        return r;
      }
    }
    Response r = ServeFile(request, data);
    if (c.lastModifiedSent) r.AddHeader("Last-Modified", kLastModified);
    return r;
  });
  TempDir dir;
  const std::string file = dir.File("data.bin");
  std::string before;
  if (c.localTime) {
    before = RandomBytes(c.sameSize ? data.size() : 1000, 42);
    WriteFile(file, before);
    SetMTime(file, *c.localTime);
  }
  std::vector<std::string> args = c.flags;
  for (const std::string& a : {std::string("-n"), std::string("3"), dir.path() + "/",
                               server.Url("/files/data.bin")}) {
    args.push_back(a);
  }
  args.insert(args.end() - 2, "-o");
  const GetRun run = RunGet(args, dir.path());
  SCOPED_TRACE(run.output.err);
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.output.err.find(c.stderrHas), std::string::npos);
  if (c.fetched) {
    EXPECT_EQ(Sha256OfFile(file), Sha256Hex(data));
  } else {
    EXPECT_EQ(ReadFile(file), before) << "the saved file was changed";
  }
  EXPECT_EQ(MTime(file), c.timeAfter == -1 ? *c.localTime : c.timeAfter);
  EXPECT_FALSE(std::filesystem::exists(dir.File("data(1).bin")));
  const std::vector<Request> requests = server.ParsedRequests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].Header("If-Modified-Since").has_value(), c.ifModifiedSinceSent);
  if (c.ifModifiedSinceSent) {
    EXPECT_EQ(ParseHttpDate(*requests[0].Header("If-Modified-Since")), *c.localTime);
  }
  for (size_t i = 1; i < requests.size(); ++i) {
    EXPECT_FALSE(requests[i].Header("If-Modified-Since").has_value()) << requests[i].raw;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ZorvaneGetTimeTest,
    ::testing::Values(
        TimeCase{"NothingSavedYet", {"-N"}, std::nullopt, false, true, true, true, kServerTime,
                 false, "saved "},
        TimeCase{"SavedIsAsNew", {"-N"}, kServerTime, false, true, true, false, -1, true,
                 "is not older than the server's file"},
        TimeCase{"SavedIsNewer", {"--timestamping"}, kServerTime + 100, false, true, true, false,
                 -1, true, "not downloaded"},
        TimeCase{"SavedIsOlder", {"-N"}, kServerTime - 1000, false, true, true, true,
                 kServerTime, true, "saved "},
        // A server that answers If-Modified-Since with the whole file: the
        // sizes and times are compared, as wget does.
        TimeCase{"IgnoredButSameSizeAndTime", {"-N"}, kServerTime, true, false, true, false, -1,
                 true, "not downloaded"},
        TimeCase{"IgnoredAndOtherSize", {"-N"}, kServerTime, false, false, true, true,
                 kServerTime, true, "saved "},
        TimeCase{"RemoteTimeAlone", {"-R"}, std::nullopt, false, true, true, true, kServerTime,
                 false, "saved "},
        TimeCase{"RemoteTimeLong", {"--remote-time"}, std::nullopt, false, true, true, true,
                 kServerTime, false, "saved "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ZorvaneGetTimeTest, NoLastModifiedLeavesTheTimeWithAWarning) {
  const std::string data = RandomBytes(4096, 43);
  HttpTestServer server([&](const Request& request, int) { return ServeFile(request, data); });
  TempDir dir;
  const GetRun run = RunGet({"-R", "-o", dir.File("data.bin"), server.Url("/data.bin")}, dir.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.output.err.find("warning: the server gave no Last-Modified"), std::string::npos)
      << run.output.err;
  EXPECT_EQ(Sha256OfFile(dir.File("data.bin")), Sha256Hex(data));
  EXPECT_GT(MTime(dir.File("data.bin")), kServerTime);
}

}  // namespace
}  // namespace zorvane::testing
