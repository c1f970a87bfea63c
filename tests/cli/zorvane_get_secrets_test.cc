// zorvane-get and what it keeps secret: -H credentials along redirects to
// another host (--location-trusted), a redirect from https to http
// (--allow-https-downgrade), and a proxy's password, which no message, -v
// log line or JSON result shows.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "support/http_test_server.h"
#include "support/loopback.h"
#include "support/test_certificates.h"
#include "support/test_files.h"
#include "support/tls_terminator.h"

namespace zorvane::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto kBound = 30s;
// Distinctive strings searched for in both streams; any occurrence fails the case.
constexpr const char* kToken = "tok-0b81e4";
constexpr const char* kProxyPassword = "pw-c6d2f7";

// Chooses how the origin server behaves, where "elsewhere" listens, and what address zorvane-get
// is given.
enum class Route {
  kOtherHost,       // the address redirects to 127.0.0.2
  kHttpsToHttp,     // https redirects to http on another port
  kProxy,           // through a proxy that wants user:password
  kProxyRefused,    // a proxy address where nothing listens
};

// A row with status 0 and an empty stderrHas expects a plain success; find("") always passes.
struct SecretCliCase {
  std::string name;
  Route route;
  std::vector<std::string> args;  // before the address; "{proxy}", "{ca}" filled in
  int status = 0;
  std::string stderrHas;
  bool tokenElsewhere = false;  // the redirect's target saw the -H token
};

// Makes gtest print the row's name instead of its contents.
void PrintTo(const SecretCliCase& c, std::ostream* os) { *os << c.name; }

// The certificates are created once for the whole suite and shared by every row, then freed after
// the last row.
class ZorvaneGetSecretsTest : public ::testing::TestWithParam<SecretCliCase> {
 protected:
  static void SetUpTestSuite() { certificates_ = new TestCertificates(); }
  static void TearDownTestSuite() {
    delete certificates_;
    certificates_ = nullptr;
  }
  static TestCertificates* certificates_;
};

TestCertificates* ZorvaneGetSecretsTest::certificates_ = nullptr;

TEST_P(ZorvaneGetSecretsTest, Runs) {
  const SecretCliCase& c = GetParam();
  const std::string data = RandomBytes(90 * 1024 + 7, 12);
  auto files = [&](const Request& r, int) { return ServeFile(r, data); };
  HttpTestServer elsewhere(files, c.route == Route::kOtherHost ? "127.0.0.2" : "127.0.0.1");
  std::string location = elsewhere.Url("/data.bin");
  HttpTestServer origin([&](const Request& r, int) {
    if (c.route == Route::kProxy) {
      // user:pw-c6d2f7
      if (r.Header("Proxy-Authorization") != "Basic dXNlcjpwdy1jNmQyZjc=") {
        return Response::Text(407, "Proxy Authentication Required", "");
      }
      return ServeFile(r, data);
    }
    if (r.target == "/go") return Redirect(302, location);
    return ServeFile(r, data);
  });
  // Serves https in front of the origin with a certificate that the CA file in "{ca}" verifies;
  // only kHttpsToHttp addresses it.
  TlsTerminator tls(origin.port(), certificates_->good());

  std::string address = origin.Url("/go");
  if (c.route == Route::kHttpsToHttp) address = tls.Url("/go");
  if (c.route == Route::kProxy || c.route == Route::kProxyRefused) {
    // The .invalid domain is reserved and never resolves, so the file can only be reached through
    // the proxy.
    address = "http://files.invalid/data.bin";
  }
  // kProxyRefused gets a free port where nothing listens, so the connection is refused.
  const uint16_t proxyPort = c.route == Route::kProxy ? origin.port() : FreePort();
  TempDir dir;
  // Every row gets the verbose log, JSON results, a single try and the bearer token, so the leak
  // checks cover each place the secrets could appear.
  std::vector<std::string> args = {"-v", "--json", "--tries", "1", "-o", dir.path() + "/",
                                   "-H", std::string("Authorization: Bearer ") + kToken};
  // A placeholder is replaced only when it is the whole argument.
  for (std::string a : c.args) {
    if (a == "{proxy}") a = std::string("user:") + kProxyPassword + "@127.0.0.1:" + std::to_string(proxyPort);
    if (a == "{ca}") a = certificates_->caFile();
    args.push_back(a);
  }
  args.push_back(address);
  ChildProcess child(ZORVANE_GET_PATH, args, dir.path(), {},
                     {"ZORVANE_FTP_PASSWORD", "ZORVANE_HTTP_PASSWORD"});
  const std::optional<int> status = child.WaitForExit(kBound);
  ASSERT_TRUE(status.has_value()) << "zorvane-get did not end";
  const ChildOutput output = child.Output();
  SCOPED_TRACE("stdout: " + output.out + "\nstderr: " + output.err);

  EXPECT_EQ(*status, c.status);
  EXPECT_NE(output.err.find(c.stderrHas), std::string::npos);
  for (const std::string* text : {&output.out, &output.err}) {
    EXPECT_EQ(text->find(kProxyPassword), std::string::npos) << "the proxy's password was shown";
    // The same encoded credential as the Proxy-Authorization check, without its trailing "=".
    EXPECT_EQ(text->find("dXNlcjpwdy1jNmQyZjc"), std::string::npos);
    EXPECT_EQ(text->find(kToken), std::string::npos) << "the token was shown";
  }
  // File contents are compared only when the run should succeed.
  if (c.status == 0) {
    EXPECT_TRUE(ReadFile(dir.File("data.bin")) == data);
  }
  bool tokenSeen = false;
  // Only the redirect target's requests are searched; the origin is meant to see the token.
  for (const Request& r : elsewhere.ParsedRequests()) {
    tokenSeen = tokenSeen || r.raw.find(kToken) != std::string::npos;
  }
  // Checked both ways: the token must reach the other server exactly when the row says it should.
  EXPECT_EQ(tokenSeen, c.tokenElsewhere);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ZorvaneGetSecretsTest,
    ::testing::Values(
        SecretCliCase{.name = "TokenStaysWithItsHost", .route = Route::kOtherHost},
        SecretCliCase{.name = "LocationTrusted",
                      .route = Route::kOtherHost,
                      .args = {"--location-trusted"},
                      .tokenElsewhere = true},
        SecretCliCase{.name = "HttpsToHttpRefused",
                      .route = Route::kHttpsToHttp,
                      .args = {"--ca-certificate", "{ca}"},
                      .status = 1,
                      .stderrHas = "refused a redirect from https to plain http"},
        SecretCliCase{.name = "HttpsToHttpAllowed",
                      .route = Route::kHttpsToHttp,
                      .args = {"--ca-certificate", "{ca}", "--allow-https-downgrade",
                               "--location-trusted"},
                      .stderrHas = "warning: following a redirect from https to plain http"},
        SecretCliCase{.name = "ProxyCredentials", .route = Route::kProxy, .args = {"--proxy", "{proxy}"}},
        SecretCliCase{.name = "ProxyRefusedSaysNoPassword",
                      .route = Route::kProxyRefused,
                      .args = {"--proxy", "{proxy}"},
                      .status = 1,
                      .stderrHas = "connection refused by 127.0.0.1"}),
    [](const ::testing::TestParamInfo<SecretCliCase>& info) { return info.param.name; });

}  // namespace
}  // namespace zorvane::testing
