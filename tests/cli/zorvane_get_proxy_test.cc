// zorvane-get and its proxies, run as a child process: --proxy, the proxy
// variables of the environment (set for the child only), no_proxy and
// --no-proxy. The proxy is a scripted server that records each request in
// its absolute form and serves the file itself; the origin records whatever
// reaches it directly. One case per row.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "support/http_test_server.h"
#include "support/test_files.h"

namespace zorvane::testing {
namespace {

using namespace std::chrono_literals;

// Longest wait for the child before the case fails as hung.
constexpr auto kBound = 30s;
constexpr size_t kFileSize = 64 * 1024;
// The default User-Agent, built from the version the test was compiled with.
const std::string kOwnAgent = std::string("zorvane-get/") + ZORVANE_VERSION;

// Selects which group of checks the test applies after the child exits.
enum class Route {
  kProxy,   // every request went to the proxy, none to the origin
  kDirect,  // every request went to the origin, none to the proxy
  kTunnel,  // an https address: the proxy was asked for a tunnel (and refused it)
  kRefused  // a usage error before any connection
};

struct ProxyCase {
  std::string name;
  std::vector<std::string> args;  // "{url}", "{surl}" and "{proxy}" are filled in
  std::vector<std::string> env;   // "NAME=value", with the same placeholders
  Route route = Route::kProxy;
  std::string agent = kOwnAgent;  // User-Agent the proxy must see
  // Searched for in standard error after filling placeholders; an empty string is found at
  // position 0, so it checks nothing.
  std::string stderrHas;
};

void PrintTo(const ProxyCase& c, std::ostream* os) { *os << c.name; }

// Replaces every occurrence of each key in list order; a value holding its own key would loop
// forever.
std::string Fill(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [key, value] : values) {
    for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
  }
  return text;
}

class ZorvaneGetProxyTest : public ::testing::TestWithParam<ProxyCase> {};

TEST_P(ZorvaneGetProxyTest, Routes) {
  const ProxyCase& c = GetParam();
  const std::string data = RandomBytes(kFileSize, 21);
  HttpTestServer origin([&](const Request& request, int) { return ServeFile(request, data); });
  // The proxy refuses every CONNECT with 403 and answers 400 to any target other than the origin's
  // full address, so only a request in absolute form gets the file.
  HttpTestServer proxy([&](const Request& request, int) {
    if (request.method == "CONNECT") return Response::Text(403, "Forbidden", "no tunnels here");
    if (request.target != origin.Url("/files/one.bin")) {
      return Response::Text(400, "Bad Request", "not the absolute form");
    }
    return ServeFile(request, data);
  });
  TempDir dir;
  // {surl} is an https address on the origin's plain port; it is never reached, because the proxy
  // refuses the tunnel first.
  const std::vector<std::pair<std::string, std::string>> values = {
      {"{url}", origin.Url("/files/one.bin")},
      {"{surl}", "https://127.0.0.1:" + std::to_string(origin.port()) + "/files/one.bin"},
      {"{proxy}", "127.0.0.1:" + std::to_string(proxy.port())},
  };
  std::vector<std::string> args;
  for (const std::string& a : c.args) args.push_back(Fill(a, values));
  std::vector<std::string> env;
  for (const std::string& e : c.env) env.push_back(Fill(e, values));
  // Only the case's variables are given, placeholders filled.
  ChildProcess child(ZORVANE_GET_PATH, args, dir.path(), "", {}, env);
  const std::optional<int> status = child.WaitForExit(kBound);
  ASSERT_TRUE(status.has_value()) << "zorvane-get did not end";
  const ChildOutput output = child.Output();
  SCOPED_TRACE("stdout: " + output.out + "\nstderr: " + output.err);

  EXPECT_NE(output.err.find(Fill(c.stderrHas, values)), std::string::npos);
  // A proxy's password is never repeated, whatever the verbosity.
  EXPECT_EQ((output.out + output.err).find("s3cret"), std::string::npos);
  switch (c.route) {
    case Route::kProxy: {
      EXPECT_EQ(*status, 0);
      EXPECT_EQ(Sha256OfFile(dir.File("one.bin")), Sha256Hex(data));
      EXPECT_EQ(origin.ConnectionsAccepted(), 0);
      const std::vector<Request> requests = proxy.ParsedRequests();
      ASSERT_FALSE(requests.empty());
      // Every request the proxy saw is checked, not just the first, so a retry or a second
      // connection must repeat the same target and headers.
      for (const Request& r : requests) {
        EXPECT_EQ(r.target, origin.Url("/files/one.bin"));
        EXPECT_EQ(r.Header("User-Agent"), c.agent);
        EXPECT_EQ(r.Header("Referer"), std::nullopt);
        // Only a proxy given credentials gets them ("me:s3cret").
        const bool credentials = std::string(c.name).find("Credentials") != std::string::npos;
        EXPECT_EQ(r.Header("Proxy-Authorization"),
                  credentials ? std::optional<std::string>("Basic bWU6czNjcmV0") : std::nullopt);
      }
      break;
    }
    case Route::kDirect:
      EXPECT_EQ(*status, 0);
      EXPECT_EQ(Sha256OfFile(dir.File("one.bin")), Sha256Hex(data));
      EXPECT_EQ(proxy.ConnectionsAccepted(), 0);
      // At least one direct connection, and none through the proxy, shows no_proxy or --no-proxy
      // was obeyed.
      EXPECT_GE(origin.ConnectionsAccepted(), 1);
      break;
    case Route::kTunnel: {
      EXPECT_EQ(*status, 1);
      EXPECT_EQ(origin.ConnectionsAccepted(), 0);
      const std::vector<Request> requests = proxy.ParsedRequests();
      ASSERT_FALSE(requests.empty());
      EXPECT_EQ(requests[0].method, "CONNECT");
      // CONNECT names the origin as host:port, without scheme or path.
      EXPECT_EQ(requests[0].target, "127.0.0.1:" + std::to_string(origin.port()));
      EXPECT_EQ(requests[0].Header("User-Agent"), c.agent);
      break;
    }
    case Route::kRefused:
      // Exit 2 with no connection to either server marks a usage error found before anything was
      // contacted.
      EXPECT_EQ(*status, 2);
      EXPECT_EQ(proxy.ConnectionsAccepted(), 0);
      EXPECT_EQ(origin.ConnectionsAccepted(), 0);
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ZorvaneGetProxyTest,
    ::testing::Values(
        ProxyCase{.name = "HttpProxyFromTheEnvironment",
                  .args = {"-n", "2", "{url}"},
                  .env = {"http_proxy=http://{proxy}"}},
        ProxyCase{.name = "HostPortWithoutScheme", .args = {"{url}"}, .env = {"http_proxy={proxy}"}},
        ProxyCase{.name = "AllProxy", .args = {"{url}"}, .env = {"ALL_PROXY=http://{proxy}/"}},
        ProxyCase{.name = "UpperCaseHttpProxyIgnored",
                  .args = {"{url}"},
                  .env = {"HTTP_PROXY={proxy}"},
                  .route = Route::kDirect},
        ProxyCase{.name = "NoProxyNamesTheAddress",
                  .args = {"{url}"},
                  .env = {"http_proxy={proxy}", "no_proxy=localhost,127.0.0.1"},
                  .route = Route::kDirect},
        ProxyCase{.name = "NoProxyStar",
                  .args = {"{url}"},
                  .env = {"all_proxy={proxy}", "NO_PROXY=*"},
                  .route = Route::kDirect},
        ProxyCase{.name = "NoProxyOption",
                  .args = {"--no-proxy", "{url}"},
                  .env = {"http_proxy={proxy}"},
                  .route = Route::kDirect},
        ProxyCase{.name = "ProxyOptionWinsOverNoProxy",
                  .args = {"--proxy", "http://{proxy}", "{url}"},
                  .env = {"http_proxy=127.0.0.1:9", "no_proxy=*"}},
        ProxyCase{.name = "OwnAgentThroughTheProxy",
                  .args = {"--user-agent", "Tester/3", "--proxy", "{proxy}", "{url}"},
                  .agent = "Tester/3"},
        ProxyCase{.name = "VerboseNamesTheProxyAndItsSource",
                  .args = {"-v", "{url}"},
                  .env = {"http_proxy={proxy}"},
                  .stderrHas = "through the proxy {proxy} (from http_proxy)"},
        ProxyCase{.name = "HttpsAsksForATunnel",
                  .args = {"--tries", "1", "--retry-wait", "0.1", "{surl}"},
                  .env = {"https_proxy=http://{proxy}", "http_proxy=127.0.0.1:9"},
                  .route = Route::kTunnel,
                  .stderrHas = "the proxy refused the tunnel"},
        // The proxy's credentials go to it in Proxy-Authorization, and are
        // repeated nowhere, -v and --json included.
        ProxyCase{.name = "CredentialsInTheEnvironmentGoToTheProxy",
                  .args = {"-v", "--json", "{url}"},
                  .env = {"http_proxy=http://me:s3cret@{proxy}"},
                  .route = Route::kProxy,
                  .stderrHas = "through the proxy {proxy} (from http_proxy)"},
        ProxyCase{.name = "CredentialsInTheOptionGoToTheProxy",
                  .args = {"--proxy", "me:s3cret@{proxy}", "{url}"},
                  .route = Route::kProxy},
        ProxyCase{.name = "SocksRefused",
                  .args = {"{url}"},
                  .env = {"all_proxy=socks5://{proxy}"},
                  .route = Route::kRefused,
                  .stderrHas = "all_proxy: 'socks5://{proxy}': only an http:// proxy"},
        ProxyCase{.name = "ProxyAndNoProxyContradict",
                  .args = {"--proxy", "{proxy}", "--no-proxy", "{url}"},
                  .route = Route::kRefused,
                  .stderrHas = "excludes"}),
    [](const ::testing::TestParamInfo<ProxyCase>& info) { return info.param.name; });

}  // namespace
}  // namespace zorvane::testing
