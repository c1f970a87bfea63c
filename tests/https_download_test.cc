// https downloads through the engine's public operations: nginx with TLS and
// certificates made for the test, the request bytes inside TLS, cut
// connections, redirects between http and https, a proxy's tunnel, refused
// certificates, and handshakes that never end.
#include <gtest/gtest.h>

#include <memory>

#include "download/download.h"
#include "engine/task_param.h"
#include "support/cutting_relay.h"
#include "support/engine_test.h"
#include "support/http_test_server.h"
#include "support/nginx_fixture.h"
#include "support/task_recorder.h"
#include "support/test_certificates.h"
#include "support/test_files.h"
#include "support/tls_terminator.h"

namespace zorvane {
namespace {

using namespace std::chrono_literals;
using testing::CertificateFiles;
using testing::CuttingRelay;
using testing::HttpTestServer;
using testing::NginxFixture;
using testing::NginxOptions;
using testing::Request;
using testing::Response;
using testing::TaskRecorder;
using testing::TempDir;
using testing::TestCertificates;

// Log lines that begin with prefix.
int CountLogsStartingWith(const TaskRecorder& rec, const std::string& prefix) {
  int n = 0;
  // rfind(prefix, 0) == 0 tests whether the line starts with prefix; the bool adds 1 for each
  // matching line.
  for (const testing::LoggedLine& line : rec.Logs()) n += line.text.rfind(prefix, 0) == 0;
  return n;
}

// Connections made to the server at port.
int CountConnects(const TaskRecorder& rec, uint16_t port) {
  // The connect log line is counted in both forms, with and without a space before the bracket.
  const std::string address = "[127.0.0.1:" + std::to_string(port) + "]成功";
  return CountLogsStartingWith(rec, "连接 " + address) + CountLogsStartingWith(rec, "连接" + address);
}

class HttpsDownloadTest : public testing::EngineTest<> {
 protected:
  // The certificates are made once for the whole suite and shared by every test; TearDownTestSuite
  // deletes them.
  static void SetUpTestSuite() { certificates_ = new TestCertificates(); }
  static void TearDownTestSuite() {
    delete certificates_;
    certificates_ = nullptr;
  }

  void SetUp() override {
    // The file is 3 MiB plus 4321 bytes, so its size is not a round number.
    source_ = testing::RandomBytes(3 * 1024 * 1024 + 4321, 15);
    // served_ is the nginx root, so this file is served as /movie.mp4.
    testing::WriteFile(served_.File("movie.mp4"), source_);
  }

  NginxOptions Tls(const CertificateFiles& certificate) const {
    NginxOptions options;
    options.root = served_.path();
    options.certificate = certificate.certificate;
    options.certificateKey = certificate.key;
    return options;
  }

  // A task that trusts the test CA.
  TaskParam Param(const std::string& url, const std::string& localPath, int threads = 5) {
    // rec_.Param builds a TaskParam tied to the recorder, and the test CA is then added as an
    // extra trust anchor.
    TaskParam param = rec_.Param(url, localPath, threads);
    param.extraTrustAnchors = certificates_->caFile();
    return param;
  }

  void ExpectWholeFile(const std::string& path) {
    // These tests treat p3 of the end event as 1 for success, and the log text is printed on
    // failure.
    EXPECT_EQ(rec_.Ended().p3, 1) << rec_.LogText();
    EXPECT_EQ(testing::Sha256OfFile(path), testing::Sha256Hex(source_));
  }

  static TestCertificates* certificates_;
  TempDir served_;
  TempDir out_;
  std::string source_;
  TaskRecorder rec_;
  Download download_;
};

TestCertificates* HttpsDownloadTest::certificates_ = nullptr;

TEST_F(HttpsDownloadTest, FiveWorkersGetTheSameBytesOverTls) {
  NginxFixture nginx(Tls(certificates_->good()));
  // A local path ending in "/" names a folder, and the file takes the name movie.mp4 from the URL.
  ASSERT_TRUE(AddTask(download_, Param(nginx.Url("/movie.mp4"), out_.path() + "/")));
  ASSERT_TRUE(rec_.WaitEnded(60s));
  ExpectWholeFile(out_.File("movie.mp4"));
  EXPECT_EQ(rec_.Count(EVENT_WORKER_STARTED), 5);
  // One handshake on every connection: the five blocks' and any taken over.
  EXPECT_GE(rec_.CountLog("TLS握手成功 [127.0.0.1]"), 5);
  // Handshakes equal to connects to the nginx port mean every connection there shook hands exactly
  // once.
  EXPECT_EQ(rec_.CountLog("TLS握手成功 [127.0.0.1]"), CountConnects(rec_, nginx.port()));
}

// With tlsResume the connections after the first take up its session (nginx
// issues tickets, which TLS 1.3 sends after the handshake); without it every
// connection makes a full handshake.
TEST_F(HttpsDownloadTest, LaterConnectionsResumeTheFirstSession) {
  NginxFixture nginx(Tls(certificates_->good()));
  // Both runs share one nginx. Each run has its own recorder, Download and output file, so the
  // counts do not mix.
  for (bool resume : {true, false}) {
    SCOPED_TRACE(resume);
    TaskRecorder rec;
    const std::string path = out_.File(resume ? "on.mp4" : "off.mp4");
    TaskParam param = rec.Param(nginx.Url("/movie.mp4"), path, 5);
    param.extraTrustAnchors = certificates_->caFile();
    param.tlsResume = resume;
    Download download;
    ASSERT_TRUE(AddTask(download, param));
    ASSERT_TRUE(rec.WaitEnded(60s));
    EXPECT_EQ(rec.Ended().p3, 1) << rec.LogText();
    EXPECT_EQ(testing::Sha256OfFile(path), testing::Sha256Hex(source_));
    const int handshakes = rec.CountLog("TLS握手成功 [127.0.0.1]");
    const int resumed = rec.CountLog("TLS会话已恢复 [127.0.0.1]");
    EXPECT_GE(handshakes, 5);
    // Every connection but the first resumes.
    EXPECT_EQ(resumed, resume ? handshakes - 1 : 0) << rec.LogText();
  }
}

TEST_F(HttpsDownloadTest, RequestBytesInsideTlsAreThePlainOnes) {
  const std::string data = testing::RandomBytes(100000, 3);
  // A plain HTTP server behind TlsTerminator lets the test see the bytes the engine sent after
  // decryption.
  HttpTestServer plain([&](const Request& r, int) { return testing::ServeFile(r, data); });
  testing::TlsTerminator tls(plain.port(), certificates_->good());
  // One worker makes the engine send exactly one request.
  ASSERT_TRUE(AddTask(download_, Param(tls.Url("/v/a.mp4"), out_.File("a.mp4"), 1)));
  ASSERT_TRUE(rec_.WaitEnded(30s));
  EXPECT_EQ(rec_.Ended().p3, 1) << rec_.LogText();
  EXPECT_EQ(testing::ReadFile(out_.File("a.mp4")), data);
  const std::string host = "127.0.0.1:" + std::to_string(tls.port());
  // Host carries the terminator's port, which is the one the engine connected to, and Referer is
  // the URL's folder.
  EXPECT_EQ(plain.Requests(),
            std::vector<std::string>{
                "GET /v/a.mp4 HTTP/1.1\r\nHost: " + host + "\r\nAccept: */*\r\nReferer: https://" +
                host + "/v\r\nUser-Agent: Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)\r\n"
                "Pragma: no-cache\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n"});
}

TEST_F(HttpsDownloadTest, BodyWithoutALengthEndsOnlyAtCloseNotify) {
  // Whoever can cut the connection on the way ends a body that only the close
  // delimits; without the server's close_notify that end is no file's end.
  const std::string data = testing::RandomBytes(400000, 9);
  HttpTestServer plain([&](const Request&, int) {
    // The head has no Content-Length, so only the end of the connection ends the body.
    Response r = Response::Raw("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", data);
    r.closeWhenDone = true;
    return r;
  });
  testing::TlsTerminator tls(plain.port(), certificates_->good());
  const struct {
    const char* name;
    size_t cutAfter;  // bytes of TLS from the server; 0: the server's own close_notify
    bool complete;
  } cases[] = {{"close_notify", 0, true}, {"cut on the way", 120000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The relay cuts each connection after cutAfter bytes from the server side; 0 means it never
    // cuts.
    CuttingRelay relay(tls.port(), [&](int) { return c.cutAfter; });
    TaskRecorder rec;
    TaskParam param = rec.Param(
        "https://127.0.0.1:" + std::to_string(relay.port()) + "/body.bin", out_.File(c.name), 1);
    param.extraTrustAnchors = certificates_->caFile();
    param.modernHttp = true;
    Download download;
    ASSERT_TRUE(AddTask(download, param));
    ASSERT_TRUE(rec.WaitEnded(30s)) << rec.LogText();
    const bool flagged = rec.HasLog("TLS连接未经close_notify关闭, 数据可能不完整");
    if (c.complete) {
      EXPECT_EQ(rec.Ended().p3, 1) << rec.LogText();
      EXPECT_EQ(testing::ReadFile(out_.File(c.name)), data);
      EXPECT_FALSE(flagged) << rec.LogText();
    } else {
      EXPECT_EQ(relay.Cuts(), 1);
      EXPECT_NE(rec.Ended().p3, 1) << rec.LogText();
      EXPECT_TRUE(flagged) << rec.LogText();
      // The cut is the cause, not the close that came with it.
      EXPECT_EQ(rec.EndFailure().code, FailureCode::kTransferCut)
          << FailureCodeName(rec.EndFailure().code);
    }
    // The next case starts only after the engine has released this task.
    ASSERT_TRUE(WaitForTasksReleased(10s));
  }
}

TEST_F(HttpsDownloadTest, CutTlsConnectionsResumeWithoutLosingAByte) {
  NginxOptions options = Tls(certificates_->good());
  // The "2m" limit slows nginx, so every cut lands while blocks are still in flight.
  options.limitRate = "2m";
  NginxFixture nginx(options);
  // The probe and the four block connections break part way, in the middle
  // of a TLS record.
  CuttingRelay relay(nginx.port(), [](int connection) -> size_t {
    // Connections 0 to 4 are cut after 200000, 277777, 355554, 433331 and 511108 bytes. Later
    // connections return 0 and are never cut.
    return connection < 5 ? 200000 + 77777 * connection : 0;
  });
  const std::string url = "https://127.0.0.1:" + std::to_string(relay.port()) + "/movie.mp4";
  ASSERT_TRUE(AddTask(download_, Param(url, out_.File("cut.mp4"))));
  ASSERT_TRUE(rec_.WaitEnded(120s));
  ExpectWholeFile(out_.File("cut.mp4"));
  EXPECT_EQ(relay.Cuts(), 5);
  // Each cut produces exactly one error log line.
  EXPECT_EQ(rec_.CountLog("有错误发生"), 5);
  long long received = 0;
  // p2 of each data event holds its byte count, so the sum matches the file size only if no range
  // was fetched twice.
  for (const TaskEvent& e : rec_.EventsOf(EVENT_DATA_RECEIVED)) received += e.p2;
  EXPECT_EQ(received, static_cast<long long>(source_.size())) << "no byte fetched twice";
}

TEST_F(HttpsDownloadTest, RedirectsLeadFromHttpToHttpsAndBack) {
  // http://plain/start -> https://tls/hop -> http://files/movie.mp4, and
  // http://plain/up -> https://tls/movie.mp4.
  NginxOptions filesOptions;
  filesOptions.root = served_.path();
  NginxFixture files(filesOptions);
  NginxOptions tlsOptions = Tls(certificates_->good());
  // Each fixed entry gives a path, a status, a Location and extra headers. files is built first
  // because tls needs its URL, and plain needs tls's URL.
  tlsOptions.fixed.push_back({"/hop", 302, files.Url("/movie.mp4"), {}});
  NginxFixture tls(tlsOptions);
  NginxOptions plainOptions;
  plainOptions.root = served_.path();
  plainOptions.fixed.push_back({"/start", 302, tls.Url("/hop"), {}});
  plainOptions.fixed.push_back({"/up", 301, tls.Url("/movie.mp4"), {}});
  NginxFixture plain(plainOptions);

  struct Case {
    std::string path;
    std::vector<std::string> redirects;  // locations logged, in order
  };
  const Case cases[] = {
      {"/start", {tls.Url("/hop"), files.Url("/movie.mp4")}},
      {"/up", {tls.Url("/movie.mp4")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    TaskRecorder rec;
    Download download;
    TempDir out;
    // Each case has its own recorder, Download and folder, so the redirect logs of the two chains
    // stay apart.
    TaskParam param = rec.Param(plain.Url(c.path), out.File("movie.mp4"), 5);
    param.extraTrustAnchors = certificates_->caFile();
    ASSERT_TRUE(AddTask(download, param));
    ASSERT_TRUE(rec.WaitEnded(60s));
    EXPECT_EQ(rec.Ended().p3, 1) << rec.LogText();
    EXPECT_EQ(testing::Sha256OfFile(out.File("movie.mp4")), testing::Sha256Hex(source_));
    std::vector<std::string> redirects;
    for (const testing::LoggedLine& line : rec.Logs()) {
      if (line.text.rfind("重定向到 [", 0) == 0) {
        // In UTF-8 the prefix "重定向到 [" is 14 bytes (four 3-byte characters, a space and a
        // bracket). substr(14, size - 15) therefore keeps only the URL, without the closing "]".
        redirects.push_back(line.text.substr(14, line.text.size() - 15));
      }
    }
    EXPECT_EQ(redirects, c.redirects);
    // Every connection to the TLS server, and only those, shook hands.
    EXPECT_EQ(CountLogsStartingWith(rec, "TLS握手成功"), CountConnects(rec, tls.port()))
        << rec.LogText();
    // The check above is empty if nothing reached the TLS server, so at least one connection there
    // is required as well.
    EXPECT_GE(CountConnects(rec, tls.port()), 1);
  }
}

TEST_F(HttpsDownloadTest, ProxyCarriesHttpsThroughATunnel) {
  NginxFixture nginx(Tls(certificates_->good()));
  // kConnectProxy makes the relay act as a CONNECT proxy toward nginx, and the nullptr cut
  // function means no connection is cut.
  CuttingRelay proxy(nginx.port(), nullptr, CuttingRelay::Mode::kConnectProxy);
  TaskParam param = Param(nginx.Url("/movie.mp4"), out_.File("movie.mp4"));
  param.proxy = "127.0.0.1:" + std::to_string(proxy.port());
  ASSERT_TRUE(AddTask(download_, param));
  ASSERT_TRUE(rec_.WaitEnded(60s));
  ExpectWholeFile(out_.File("movie.mp4"));
  const std::string target = "127.0.0.1:" + std::to_string(nginx.port());
  const std::string head = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target +
                           "\r\nUser-Agent: Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)\r\n"
                           "Proxy-Connection: Keep-Alive\r\n\r\n";
  // One tunnel for each connection: the five blocks' and any taken over.
  const std::vector<std::string> heads = proxy.ConnectHeads();
  EXPECT_GE(heads.size(), 5u);
  // Every tunnel was opened with the same CONNECT head, byte for byte.
  EXPECT_EQ(heads, std::vector<std::string>(heads.size(), head));
  // Inside the tunnel the requests have the direct form.
  EXPECT_EQ(CountLogsStartingWith(rec_, "GET /movie.mp4 HTTP/1.1\r\nHost: " + target + "\r\n"),
            static_cast<int>(heads.size()));
}

TEST_F(HttpsDownloadTest, BadCertificatesEndTheTaskAtOnceWithTheirReason) {
  struct Case {
    const char* name;
    const CertificateFiles* certificate;
    bool trustTestCa;
    const char* logged;
  };
  // "unknown issuer" uses the good certificate but does not add the test CA, so no trusted chain
  // exists.
  const Case cases[] = {
      {"other host", &certificates_->otherHost(), true, "证书验证失败: 证书与主机名不符 [127.0.0.1]"},
      {"expired", &certificates_->expired(), true, "证书验证失败: 证书已过期 [127.0.0.1]"},
      {"self-signed", &certificates_->selfSigned(), true, "证书验证失败: 自签名证书不受信任 [127.0.0.1]"},
      {"unknown issuer", &certificates_->good(), false, "证书验证失败: 证书颁发者不受信任 [127.0.0.1]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NginxFixture nginx(Tls(*c.certificate));
    TaskRecorder rec;
    Download download;
    TempDir out;
    TaskParam param = rec.Param(nginx.Url("/movie.mp4"), out.path() + "/", 5);
    if (c.trustTestCa) param.extraTrustAnchors = certificates_->caFile();
    ASSERT_TRUE(AddTask(download, param));
    // Retries would take the retry wait each; one attempt ends well within this.
    ASSERT_TRUE(rec.WaitEnded(10s));
    // p3 of 0 marks the task as ended without success.
    EXPECT_EQ(rec.Ended().p3, 0);
    // A certificate failure ends the single failing worker once, with no second attempt.
    EXPECT_EQ(rec.Count(EVENT_WORKER_FAILED), 1);
    EXPECT_EQ(CountLogsStartingWith(rec, c.logged), 1) << rec.LogText();
    EXPECT_EQ(CountLogsStartingWith(rec, "等待"), 0) << "no retry: " << rec.LogText();
  }
}

TEST_F(HttpsDownloadTest, VerificationOffTakesAnyCertificate) {
  NginxFixture nginx(Tls(certificates_->selfSigned()));
  TaskParam param = rec_.Param(nginx.Url("/movie.mp4"), out_.File("movie.mp4"), 5);
  // With verification off and no trust anchors added, the self-signed certificate is still
  // accepted.
  param.verifyCertificates = false;
  ASSERT_TRUE(AddTask(download_, param));
  ASSERT_TRUE(rec_.WaitEnded(60s));
  ExpectWholeFile(out_.File("movie.mp4"));
}

// A server that takes the connection and never answers the client's hello.
TEST_F(HttpsDownloadTest, SilentHandshakeTimesOutAndIsRetried) {
  // This plain HTTP server never answers a TLS hello, so the handshake waits until the engine
  // gives up.
  HttpTestServer silent;
  TaskParam param = Param("https://127.0.0.1:" + std::to_string(silent.port()) + "/a.mp4",
                          out_.path() + "/", 1);
  // A short reply timeout lets the handshake time out and be retried well within the 20s wait
  // below.
  param.replyTimeout = 200;
  ASSERT_TRUE(AddTask(download_, param));
  // Two connections are the first attempt and at least one retry.
  ASSERT_TRUE(silent.WaitForConnections(2, 20s)) << rec_.LogText();
  ASSERT_TRUE(rec_.WaitForLog("接收数据超时", 5s));
  // The engine closes the timed-out connection 0 before retrying.
  EXPECT_TRUE(silent.WaitForClientClose(0, 5s));
  // Destroy stops the task, which would otherwise go on retrying.
  Destroy(download_);
  ASSERT_TRUE(rec_.WaitEnded(10s));
  EXPECT_EQ(rec_.Ended().p3, 0);
  // A handshake timeout must not be reported as a certificate failure.
  EXPECT_EQ(CountLogsStartingWith(rec_, "证书验证失败"), 0);
}

TEST_F(HttpsDownloadTest, StopDuringTheHandshakeEndsTheTask) {
  HttpTestServer silent;
  TaskParam param = Param("https://127.0.0.1:" + std::to_string(silent.port()) + "/a.mp4",
                          out_.path() + "/", 1);
  // The reply timeout is so long that only Destroy can end the handshake.
  param.replyTimeout = 600000;
  ASSERT_TRUE(AddTask(download_, param));
  ASSERT_TRUE(silent.WaitForConnections(1, 20s)) << rec_.LogText();
  // Waiting for the connect log ensures the handshake is under way when Destroy runs.
  ASSERT_TRUE(rec_.WaitForLog("连接 [127.0.0.1:" + std::to_string(silent.port()) + "]成功", 5s));
  Destroy(download_);
  ASSERT_TRUE(rec_.WaitEnded(10s)) << rec_.LogText();
  EXPECT_TRUE(silent.WaitForClientClose(0, 5s));
  EXPECT_EQ(rec_.Ended().p3, 0);
  EXPECT_EQ(silent.ConnectionsAccepted(), 1) << "no second attempt after the stop";
}

}  // namespace
}  // namespace zorvane
