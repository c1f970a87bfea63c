// Secrets along redirects: the caller's Authorization and Cookie lines go to
// the address's own scheme, host and port only, cookies that servers set go
// where RFC 6265 scopes them, and a redirect from https to http is refused
// unless allowed, with nothing secret sent over it even then. Each case names
// what the server at the end of the redirect may have seen.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "download/download.h"
#include "engine/task_param.h"
#include "support/engine_test.h"
#include "support/http_test_server.h"
#include "support/task_recorder.h"
#include "support/test_certificates.h"
#include "support/test_files.h"
#include "support/tls_terminator.h"

namespace zorvane {
namespace {

using testing::HttpTestServer;
using testing::Request;
using testing::Response;
using testing::ServeFile;
using testing::TaskRecorder;
using testing::TempDir;
using testing::TestCertificates;

constexpr const char* kToken = "tok-5f2a9c";
constexpr const char* kUserCookie = "user=me-7731";

// Where the origin's redirect leads.
enum class Target {
  kSameOrigin,   // another path of the origin
  kOtherPort,    // the same address, another port
  kOtherHost,    // 127.0.0.2
};

struct SecretCase {
  const char* name;
  bool tlsOrigin;  // the address is https (TLS in front of the origin)
  Target target;
  std::vector<std::string> setCookies;  // on the redirect answer
  bool complete;
  // What every request to the redirect's target carried.
  bool tokenThere;
  bool userCookieThere;
  // The Cookie value of the first request there made from the server's
  // cookies; empty: none.
  std::string serverCookies;
  std::string logLine;
  std::function<void(TaskParam&)> setUp = nullptr;
  bool modern = true;
};

void Trusted(TaskParam& p) { p.locationTrusted = true; }
void Downgrade(TaskParam& p) { p.allowHttpsDowngrade = true; }
void TrustedDowngrade(TaskParam& p) {
  p.locationTrusted = true;
  p.allowHttpsDowngrade = true;
}

const std::vector<SecretCase>& Cases() {
  static const std::vector<SecretCase> cases = {
      {"SameOrigin", false, Target::kSameOrigin, {"sid=1"}, true, true, true, "sid=1"},
      {"OtherHost", false, Target::kOtherHost, {"sid=1"}, true, false, false, "",
       "用户给出的身份信息头不发送到 [127.0.0.2:"},
      {"OtherHostFirstBehaviour", false, Target::kOtherHost, {"sid=1"}, true, false, false, "", "",
       nullptr, false},
      // Cookies ignore the port (RFC 6265, 8.5); the caller's secrets do not.
      {"OtherPort", false, Target::kOtherPort, {"sid=1"}, true, false, false, "sid=1"},
      {"OtherHostTrusted", false, Target::kOtherHost, {"sid=1"}, true, true, true, "", "", Trusted},
      {"DomainOfAnotherHostIgnored", false, Target::kOtherHost, {"d=1; Domain=127.0.0.2"}, true,
       false, false, ""},
      {"ScopedCookies", false, Target::kSameOrigin,
       {"s=1; Secure", "e=1; Max-Age=0", "p=1; Path=/elsewhere", "q=1; Path=/files",
        "old=1; Expires=Sun, 06 Nov 1994 08:49:37 GMT", "r=1; Max-Age=3600"},
       true, true, true, "q=1; r=1"},
      {"SecureCookieOverHttps", true, Target::kSameOrigin, {"s=1; Secure"}, true, true, true,
       "s=1"},
      {"HttpsToHttpRefused", true, Target::kOtherPort, {"sid=1"}, false, false, false, "",
       "拒绝从https重定向到http ["},
      {"HttpsToHttpAllowed", true, Target::kOtherPort, {"sid=1", "s=1; Secure"}, true, false, false,
       "sid=1", "从https重定向到http, 之后的数据以明文传送 [", Downgrade},
      {"HttpsToHttpAllowedAndTrusted", true, Target::kOtherPort, {"s=1; Secure"}, true, false,
       false, "", "", TrustedDowngrade},
  };
  return cases;
}

class HttpSecretsTest : public testing::EngineTest<::testing::TestWithParam<SecretCase>> {
 protected:
  static void SetUpTestSuite() { certificates_ = new TestCertificates(); }
  static void TearDownTestSuite() {
    delete certificates_;
    certificates_ = nullptr;
  }

  static TestCertificates* certificates_;
  TempDir dir_;
  TaskRecorder rec_;
  Download download_;
};

TestCertificates* HttpSecretsTest::certificates_ = nullptr;

bool Carries(const Request& r, const std::string& text) {
  return r.raw.find(text) != std::string::npos;
}

TEST_P(HttpSecretsTest, SecretsStayWithTheirOrigin) {
  const SecretCase& c = GetParam();
  const std::string data = testing::RandomBytes(60000, 31);
  auto files = [&](const Request& r, int) {
    return r.target == "/files/f.bin" ? ServeFile(r, data) : Response::Text(404, "Not Found", "");
  };
  HttpTestServer otherPort(files);
  HttpTestServer otherHost(files, "127.0.0.2");
  std::string location;
  HttpTestServer origin([&](const Request& r, int) {
    if (r.target != "/start") return files(r, 0);
    return testing::Redirect(302, location, [&] {
      testing::HeaderList fields;
      for (const std::string& cookie : c.setCookies) fields.emplace_back("Set-Cookie", cookie);
      return fields;
    }());
  });
  std::unique_ptr<testing::TlsTerminator> tls;
  std::string address = origin.Url("/start");
  if (c.tlsOrigin) {
    tls = std::make_unique<testing::TlsTerminator>(origin.port(), certificates_->good());
    address = tls->Url("/start");
  }
  HttpTestServer* target = &origin;
  switch (c.target) {
    case Target::kSameOrigin:
      location = "/files/f.bin";
      break;
    case Target::kOtherPort:
      target = &otherPort;
      location = otherPort.Url("/files/f.bin");
      break;
    case Target::kOtherHost:
      target = &otherHost;
      location = otherHost.Url("/files/f.bin");
      break;
  }

  TaskParam param = rec_.Param(address, dir_.path() + "/", 3);
  param.modernHttp = c.modern;
  param.extraTrustAnchors = certificates_->caFile();
  param.extraHeaders = {std::string("Authorization: Bearer ") + kToken,
                        std::string("Cookie: ") + kUserCookie, "X-Plain: kept"};
  if (c.setUp) c.setUp(param);
  ASSERT_TRUE(AddTask(download_, param));
  ASSERT_TRUE(rec_.WaitEnded()) << rec_.LogText();
  EXPECT_EQ(rec_.Ended().p3, c.complete ? 1 : 0) << rec_.LogText();
  if (c.complete) {
    EXPECT_TRUE(testing::ReadFile(dir_.File("f.bin")) == data);
  }

  // The origin's own requests carry everything the caller gave.
  const std::vector<Request> first = origin.ParsedRequests();
  ASSERT_FALSE(first.empty());
  EXPECT_TRUE(Carries(first[0], kToken)) << first[0].raw;
  EXPECT_TRUE(Carries(first[0], kUserCookie)) << first[0].raw;

  std::vector<Request> there;
  for (const Request& r : target->ParsedRequests()) {
    if (r.target != "/start") there.push_back(r);
  }
  if (c.complete) {
    ASSERT_FALSE(there.empty());
  } else {
    EXPECT_TRUE(there.empty());
  }
  for (const Request& r : there) {
    EXPECT_EQ(Carries(r, kToken), c.tokenThere) << r.raw;
    EXPECT_EQ(Carries(r, kUserCookie), c.userCookieThere) << r.raw;
    EXPECT_TRUE(Carries(r, "X-Plain: kept\r\n")) << r.raw;
  }
  if (!there.empty()) {
    const std::string expected =
        c.serverCookies.empty() ? std::string() : "Cookie: " + c.serverCookies + "\r\n";
    std::string got;
    const std::string& raw = there[0].raw;
    for (size_t at = raw.find("\r\nCookie: "); at != std::string::npos;
         at = raw.find("\r\nCookie: ", at + 2)) {
      const std::string line = raw.substr(at + 2, raw.find("\r\n", at + 2) - at);
      if (line.find(kUserCookie) == std::string::npos) got += line;
    }
    EXPECT_EQ(got, expected) << raw;
  }
  // The servers at other places saw nothing at all of the caller's secrets
  // unless trusted, and never in clear after https.
  for (HttpTestServer* elsewhere : {&otherPort, &otherHost}) {
    if (elsewhere == target) continue;
    EXPECT_TRUE(elsewhere->ParsedRequests().empty());
  }
  if (!c.logLine.empty()) {
    EXPECT_NE(rec_.LogText().find(c.logLine), std::string::npos) << rec_.LogText();
  }
  EXPECT_EQ(rec_.LogText().find(kToken), std::string::npos) << "a secret was logged";
  EXPECT_EQ(rec_.LogText().find("me-7731"), std::string::npos) << "a secret was logged";
}

INSTANTIATE_TEST_SUITE_P(Table, HttpSecretsTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A proxy's credentials from "user:password@host:port": to the proxy in a
// Proxy-Authorization line, never in the log.
class HttpProxyCredentialsTest : public testing::EngineTest<> {
 protected:
  TempDir dir_;
  TaskRecorder rec_;
  Download download_;
};

TEST_F(HttpProxyCredentialsTest, GoToTheProxyOnly) {
  const std::string data = testing::RandomBytes(30000, 32);
  HttpTestServer proxy([&](const Request& r, int) {
    if (r.Header("Proxy-Authorization") != "Basic dXNlcjpwYXNzIHdvcmQ=") {
      return Response::Text(407, "Proxy Authentication Required", "");
    }
    return ServeFile(r, data);
  });
  TaskParam param = rec_.Param("http://files.invalid/f.bin", dir_.path() + "/", 2);
  param.modernHttp = true;
  param.proxy = "user:pass%20word@127.0.0.1:" + std::to_string(proxy.port());
  ASSERT_TRUE(AddTask(download_, param));
  ASSERT_TRUE(rec_.WaitEnded()) << rec_.LogText();
  EXPECT_EQ(rec_.Ended().p3, 1) << rec_.LogText();
  EXPECT_TRUE(testing::ReadFile(dir_.File("f.bin")) == data);
  for (const Request& r : proxy.ParsedRequests()) {
    EXPECT_EQ(r.target, "http://files.invalid/f.bin");
    EXPECT_EQ(r.Header("Host"), "files.invalid");
  }
  EXPECT_EQ(rec_.LogText().find("pass"), std::string::npos) << rec_.LogText();
  EXPECT_EQ(rec_.LogText().find("dXNlcjpwYXNzIHdvcmQ"), std::string::npos) << rec_.LogText();
  EXPECT_NE(rec_.LogText().find("Proxy-Authorization: ******"), std::string::npos);
}

}  // namespace
}  // namespace zorvane
