// How zorvane-get tells a failed download, one scripted origin a row: an
// English message that names what happened, nothing of the engine's Chinese
// log, and in --json the failure's stable name and the server's reply code.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "child_process.h"
#include "support/http_test_server.h"
#include "support/loopback.h"
#include "support/test_files.h"

namespace zorvane::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto kBound = 30s;

struct FailureCase {
  std::string name;
  // The origin's answer; also the proxy's with "{proxy}" in args.
  std::function<Response(const Request&, int)> answer;
  std::vector<std::string> args;  // "{url}", "{proxy}" and "{refused}" are filled in
  std::string stderrHas;
  std::string failure;  // the "failure" member of the JSON line
  std::optional<int> serverStatus;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

const std::string kData = RandomBytes(200 * 1024, 5);

Response ChangingFile(const Request& r, int) {
  // The block requests see another version of the file than the first
  // request (the one from byte 0) did. The file is larger than the first
  // request's range, so that there are block requests.
  static const std::string data = RandomBytes(1536 * 1024, 6);
  Response answer = ServeFile(r, data);
  answer.headers.push_back({"ETag", r.rangeStart.value_or(0) > 0 ? "\"v2\"" : "\"v1\""});
  return answer;
}

class ZorvaneGetFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ZorvaneGetFailureTest, SaysWhatHappenedInEnglish) {
  const FailureCase& c = GetParam();
  HttpTestServer server([&](const Request& r, int i) { return c.answer(r, i); });
  TempDir dir;
  std::vector<std::string> args = {"--json", "--tries", "1", "--retry-wait", "0.05"};
  const std::string refused = "http://127.0.0.1:" + std::to_string(FreePort()) + "/x.bin";
  for (std::string a : c.args) {
    if (a == "{url}") a = server.Url("/files/data.bin");
    if (a == "{proxy}") a = "127.0.0.1:" + std::to_string(server.port());
    if (a == "{refused}") a = refused;
    args.push_back(a);
  }
  ChildProcess child(ZORVANE_GET_PATH, args, dir.path());
  const std::optional<int> status = child.WaitForExit(kBound);
  ASSERT_TRUE(status.has_value()) << "zorvane-get did not end";
  const ChildOutput output = child.Output();
  SCOPED_TRACE("stdout: " + output.out + "\nstderr: " + output.err);

  EXPECT_EQ(*status, 1);
  EXPECT_NE(output.err.find("download failed: " + c.stderrHas), std::string::npos);
  // Without -v nothing of the engine's own words reaches the user.
  for (unsigned char ch : output.err) ASSERT_LT(ch, 0x80) << "not English";

  nlohmann::json got;
  ASSERT_NO_THROW(got = nlohmann::json::parse(output.out));
  EXPECT_EQ(got.at("status"), "failed");
  EXPECT_EQ(got.at("failure"), c.failure);
  if (c.serverStatus) {
    EXPECT_EQ(got.at("server_status"), *c.serverStatus);
  } else {
    EXPECT_TRUE(got.at("server_status").is_null());
  }
  EXPECT_GE(got.at("size").get<int64_t>(), 0);
  EXPECT_GE(got.at("average_speed").get<double>(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Origins, ZorvaneGetFailureTest,
    ::testing::Values(
        FailureCase{.name = "NotFound",
                    .answer = [](const Request&, int) { return Response::Text(404, "Not Found", "x"); },
                    .args = {"{url}"},
                    .stderrHas = "server answered HTTP/1.1 404 Not Found",
                    .failure = "http-status",
                    .serverStatus = 404},
        FailureCase{.name = "Refused",
                    .answer = [](const Request&, int) { return Response::Text(500, "x", ""); },
                    .args = {"{refused}"},
                    .stderrHas = "connection refused by 127.0.0.1:",
                    .failure = "connection-refused"},
        FailureCase{.name = "ChunkSizeOverflows",
                    .answer =
                        [](const Request&, int) {
                          return Response::Raw(
                              "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
                              "fffffffffffffffffffff\r\nabc\r\n0\r\n\r\n");
                        },
                    .args = {"{url}"},
                    .stderrHas = "the chunked coding of the answer is broken",
                    .failure = "protocol-error"},
        FailureCase{.name = "ProxyRefusesTunnel",
                    .answer = [](const Request&, int) { return Response::Text(403, "Forbidden", ""); },
                    .args = {"--proxy", "{proxy}", "https://video.example/a.bin"},
                    .stderrHas = "the proxy refused the tunnel: HTTP/1.1 403 Forbidden",
                    .failure = "proxy-refused",
                    .serverStatus = 403},
        FailureCase{.name = "FileChanges",
                    .answer = ChangingFile,
                    .args = {"-n", "4", "{url}"},
                    .stderrHas = "the file changed on the server",
                    .failure = "file-changed"},
        FailureCase{.name = "LargerThanTheDisk",
                    .answer =
                        [](const Request&, int) {
                          return Response::Raw(
                              "HTTP/1.1 200 OK\r\nContent-Length: 1000000000000000\r\n\r\n",
                              "abc");
                        },
                    .args = {"{url}"},
                    .stderrHas = "not enough disk space: need 909 TiB, have ",
                    .failure = "disk-full"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace zorvane::testing
