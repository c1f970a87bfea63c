// Downloads from servers on the IPv6 loopback address ::1, written in
// brackets in the address: the Host line and request target on the wire, the
// log texts, and whole files from the scripted servers, nginx (http and
// https) and over an FTP control connection that asks for EPSV.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "download/download.h"
#include "engine/task_param.h"
#include "support/engine_test.h"
#include "support/ftp_test_server.h"
#include "support/http_test_server.h"
#include "support/nginx_fixture.h"
#include "support/task_recorder.h"
#include "support/test_certificates.h"
#include "support/test_files.h"

namespace zorvane {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAreArray;
using testing::FtpTestServer;
using testing::HttpTestServer;
using testing::NginxFixture;
using testing::NginxOptions;
using testing::Request;
using testing::Response;
using testing::ServeFile;
using testing::TaskRecorder;
using testing::TempDir;

const char* const kHeadTail =
    "User-Agent: Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)\r\n"
    "Pragma: no-cache\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n";

// served_ holds what nginx serves, dir_ receives the downloads, rec_ collects the task's events
// and log lines, and download_ is the engine instance every test adds its task to.
class Ipv6DownloadTest : public testing::EngineTest<> {
 protected:
  // nginx on ::1 serving `data` as /name, over TLS with `certificate` when given.
  NginxOptions ServeOnIpv6(const std::string& name, const std::string& data,
                           const testing::CertificateFiles* certificate = nullptr) {
    // The file is written before the options are returned, so it already exists when an
    // NginxFixture starts on them.
    testing::WriteFile(served_.File(name), data);
    NginxOptions options;
    options.root = served_.path();
    // Binding nginx to ::1 makes its Url come out in bracketed form, which the https test checks.
    options.address = "::1";
    // Without a certificate the options stay plain http.
    if (certificate != nullptr) {
      options.certificate = certificate->certificate;
      options.certificateKey = certificate->key;
    }
    return options;
  }

  TempDir served_;
  TempDir dir_;
  TaskRecorder rec_;
  Download download_;
};

TEST_F(Ipv6DownloadTest, HostLineCarriesTheBrackets) {
  const std::string data = testing::RandomBytes(300000, 61);
  HttpTestServer server([&](const Request& r, int) { return ServeFile(r, data); }, "::1");
  ASSERT_EQ(server.Url("/v/a.mp4"), "http://[::1]:" + std::to_string(server.port()) + "/v/a.mp4");
  // Three workers open several connections, which is why at least three requests are expected and
  // each one is checked for the Host line.
  ASSERT_TRUE(AddTask(download_, rec_.Param(server.Url("/v/a.mp4"), dir_.path() + "/", 3)));
  ASSERT_TRUE(rec_.WaitEnded()) << rec_.LogText();

  // p3 of the end event is 1 on success; the tests that expect failure check for 0.
  EXPECT_EQ(rec_.Ended().p3, 1) << rec_.LogText();
  EXPECT_EQ(testing::ReadFile(dir_.File("a.mp4")), data);
  const std::string host = "[::1]:" + std::to_string(server.port());
  std::vector<std::string> requests = server.Requests();
  ASSERT_GE(requests.size(), 3u);
  EXPECT_EQ(requests[0], "GET /v/a.mp4 HTTP/1.1\r\nHost: " + host +
                             "\r\nAccept: */*\r\nReferer: http://" + host + "/v\r\n" + kHeadTail);
  for (const std::string& r : requests) {
    EXPECT_NE(r.find("\r\nHost: " + host + "\r\n"), std::string::npos) << r;
  }
  // An IPv6 address is written in brackets before its port; no name to resolve.
  EXPECT_TRUE(rec_.HasLog("正在连接 [" + host + "]"));
  EXPECT_TRUE(rec_.HasLog("连接 [" + host + "]成功"));
  // The wording without a space before the bracket must appear at least twice over the three
  // workers' connections.
  EXPECT_GE(rec_.CountLog("连接[" + host + "]成功"), 2);
  // A literal address means no domain-resolution log line may appear.
  EXPECT_FALSE(rec_.LogText().find("正在解析域名") != std::string::npos);
}

TEST_F(Ipv6DownloadTest, ProxyGetsTheBracketedAddressAsTarget) {
  const std::string data = "through the proxy";
  HttpTestServer proxy([&](const Request& r, int) { return ServeFile(r, data); }, "::1");
  // Only the proxy on ::1 is ever contacted; the 2001:db8:: origin in the URL is written into the
  // request and nothing more.
  TaskParam param = rec_.Param("http://[2001:db8::7]:8080/f/x.bin", dir_.path() + "/", 1);
  param.proxy = "[::1]:" + std::to_string(proxy.port());
  ASSERT_TRUE(AddTask(download_, param));
  ASSERT_TRUE(rec_.WaitEnded()) << rec_.LogText();

  EXPECT_EQ(rec_.Ended().p3, 1) << rec_.LogText();
  EXPECT_EQ(testing::ReadFile(dir_.File("x.bin")), data);
  ASSERT_EQ(proxy.Requests().size(), 1u);
  EXPECT_EQ(proxy.Requests()[0],
            "GET http://[2001:db8::7]:8080/f/x.bin HTTP/1.1\r\nHost: [2001:db8::7]:8080\r\n"
            "User-Agent: Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)\r\n"
            "Proxy-Connection: Keep-Alive\r\n\r\n");
  // The proxy address keeps its own brackets inside the log's brackets, hence [[::1]:port].
  EXPECT_TRUE(rec_.HasLog("正在连接代理服务器 [[::1]:" + std::to_string(proxy.port()) + "]"));
}

TEST_F(Ipv6DownloadTest, MalformedBracketsAreNoTask) {
  // An unclosed bracket, a non-hex address, junk between the bracket and the path, and an unclosed
  // bracket in an ftp URL: AddTask must refuse each of them.
  for (const char* url : {"http://[::1/f", "http://[zz]/f", "http://[::1]x/f", "ftp://[::1/f"}) {
    EXPECT_FALSE(AddTask(download_, rec_.Param(url, dir_.path() + "/", 1))) << url;
  }
}

TEST_F(Ipv6DownloadTest, NginxOnIpv6ServesTheWholeFile) {
  // 4 MiB plus 777 bytes, split over five workers, checked by hash instead of byte by byte.
  const std::string source = testing::RandomBytes(4 * 1024 * 1024 + 777, 62);
  NginxFixture nginx(ServeOnIpv6("movie.mp4", source));
  ASSERT_TRUE(AddTask(download_, rec_.Param(nginx.Url("/movie.mp4"), dir_.path() + "/", 5)));
  ASSERT_TRUE(rec_.WaitEnded(60s));
  EXPECT_EQ(rec_.Ended().p3, 1) << rec_.LogText();
  EXPECT_EQ(testing::Sha256OfFile(dir_.File("movie.mp4")), testing::Sha256Hex(source));
}

TEST_F(Ipv6DownloadTest, HttpsToAnIpv6AddressChecksTheCertificateForIt) {
  testing::TestCertificates certificates;
  const std::string source = testing::RandomBytes(1024 * 1024 + 99, 63);
  NginxFixture nginx(ServeOnIpv6("movie.mp4", source, &certificates.good()));
  // rfind with a start position of 0 is a starts-with test: the URL must be https with a bracketed
  // ::1.
  ASSERT_EQ(nginx.Url("/").rfind("https://[::1]:", 0), 0u);

  TaskParam param = rec_.Param(nginx.Url("/movie.mp4"), dir_.path() + "/", 3);
  // The test CA is added as a trust anchor, so only the match between the certificate and the
  // address decides the outcome.
  param.extraTrustAnchors = certificates.caFile();
  ASSERT_TRUE(AddTask(download_, param));
  ASSERT_TRUE(rec_.WaitEnded(60s));
  EXPECT_EQ(rec_.Ended().p3, 1) << rec_.LogText();
  EXPECT_EQ(testing::Sha256OfFile(dir_.File("movie.mp4")), testing::Sha256Hex(source));
}

TEST_F(Ipv6DownloadTest, HttpsRefusesACertificateForOtherAddresses) {
  testing::TestCertificates certificates;
  // This certificate is signed by the same trusted CA but names another host, so the handshake
  // must fail.
  NginxFixture nginx(ServeOnIpv6("a.bin", "x", &certificates.otherHost()));
  // Only one retry, so the task gives up and ends in time for the wait.
  Settings().retryCount = 1;
  TaskParam param = rec_.Param(nginx.Url("/a.bin"), dir_.path() + "/", 1);
  param.extraTrustAnchors = certificates.caFile();
  ASSERT_TRUE(AddTask(download_, param));
  ASSERT_TRUE(rec_.WaitEnded(60s));
  EXPECT_EQ(rec_.Ended().p3, 0) << rec_.LogText();
}

TEST_F(Ipv6DownloadTest, FtpOverIpv6AsksForExtendedPassiveMode) {
  FtpTestServer server("::1");
  const std::string data = testing::RandomBytes(200000, 64);
  server.AddFile("pub/a.zip", data);
  ASSERT_TRUE(AddTask(download_, rec_.Param(server.Url("/pub/a.zip"), dir_.path() + "/", 1)));
  ASSERT_TRUE(rec_.WaitEnded()) << rec_.LogText();

  EXPECT_EQ(rec_.Ended().p3, 1) << rec_.LogText();
  EXPECT_EQ(testing::ReadFile(dir_.File("a.zip")), data);
  const std::string login = "USER anonymous\r\nPASS zorvane@example.com\r\n";
  // One transcript per control connection; with one worker there is exactly one. REST 100 and REST
  // 0 come before SIZE, and EPSV comes right before RETR, with no PASV.
  EXPECT_THAT(server.Transcripts(),
              ElementsAreArray({login + "REST 100\r\nREST 0\r\nSIZE pub/a.zip\r\nTYPE I\r\n"
                                        "EPSV\r\nRETR pub/a.zip\r\n"}));
  EXPECT_TRUE(rec_.HasLog("正在连接 [[::1]:" + std::to_string(server.port()) + "]"));
}

TEST_F(Ipv6DownloadTest, FtpServerWithoutEpsvFailsWithAReason) {
  Settings().retryCount = 1;
  FtpTestServer server("::1");
  server.AddFile("pub/a.zip", "data");
  // Only EPSV gets the 500 reply; returning nullopt lets the server answer every other command
  // normally.
  server.SetOverride([](const std::string& command, int) -> std::optional<std::string> {
    if (command == "EPSV") return "500 EPSV not understood.\r\n";
    return std::nullopt;
  });
  ASSERT_TRUE(AddTask(download_, rec_.Param(server.Url("/pub/a.zip"), dir_.path() + "/", 1)));
  ASSERT_TRUE(rec_.WaitEnded()) << rec_.LogText();

  EXPECT_EQ(rec_.Ended().p3, 0);
  // The reason is logged exactly twice when retryCount is 1.
  EXPECT_EQ(rec_.CountLog("IPv6连接需要扩展被动模式(EPSV), 服务器不支持"), 2);
  // No connection falls back to PASV or PORT.
  for (const std::string& t : server.Transcripts()) {
    EXPECT_EQ(t.find("PASV"), std::string::npos) << t;
    EXPECT_EQ(t.find("PORT"), std::string::npos) << t;
  }
}

}  // namespace
}  // namespace zorvane
