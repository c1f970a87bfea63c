// Redirects between http and https: what FollowRedirect makes of the task's
// HTTP fields, with and without a proxy (requests to a proxy take its form
// only without TLS; through its tunnel they have the direct form).
#include <gtest/gtest.h>

#include "engine/task.h"
#include "http/http_connection.h"
#include "http/http_state.h"

namespace zorvane {
namespace {

// One 302 and what FollowRedirect must leave in the task: the TLS flag, Host text, port, request
// target and referer.
struct RedirectCase {
  const char* name;
  bool fromTls;
  bool proxy;
  const char* location;
  bool toTls;
  // The Host text carries the port only when it is not the scheme's default: "b.example:8443", but
  // "b.example" for 443.
  const char* host;
  int port;
  const char* target;
  const char* referer;
};

TEST(HttpRedirectTest, BetweenHttpAndHttps) {
  const RedirectCase cases[] = {
      {"to https", false, false, "https://b.example/x/f.mp4", true, "b.example", 443, "/x/f.mp4",
       "https://b.example/x"},
      {"to https with port", false, false, "https://b.example:8443/f", true, "b.example:8443", 8443,
       "/f", "https://b.example:8443"},
      {"back to http", true, false, "http://c.example/g", false, "c.example", 80, "/g",
       "http://c.example"},
      {"to https through a proxy", false, true, "https://b.example/f", true, "b.example", 443,
       "/f", "https://b.example"},
      {"to http through a proxy", true, true, "http://c.example/g", false, "c.example", 80,
       "http://c.example/g", "http://c.example"},
      {"absolute path over https", true, false, "/p/q", true, "a.example", 443, "/p/q",
       "https://a.example/p"},
      {"absolute path over https through a proxy", true, true, "/p/q", true, "a.example", 443,
       "/p/q", "https://a.example/p"},
      {"relative over https", true, false, "r.mp4", true, "a.example", 443, "/d/r.mp4",
       "https://a.example"},
  };
  for (const RedirectCase& c : cases) {
    // Names the case in any failure, since every case runs inside one test.
    SCOPED_TRACE(c.name);
    DownloadTask task;
    // Each case starts at a.example with the port its scheme implies, 443 under TLS and 80
    // otherwise, and target /d/e.mp4.
    HttpTask(&task).useTls = c.fromTls;
    HttpTask(&task).hostText = "a.example";
    task.serverPort = c.fromTls ? 443 : 80;
    HttpTask(&task).requestTarget = "/d/e.mp4";
    if (c.proxy) HttpTask(&task).proxyText = "px:3128";
    HttpResponseInfo response;
    response.status = 302;
    response.location = c.location;
    // A relative "r.mp4" resolves against /d/e.mp4 to /d/r.mp4 and keeps a.example on port 443.
    ASSERT_TRUE(FollowRedirect(&task, response, c.proxy));
    EXPECT_EQ(HttpTask(&task).useTls, c.toTls);
    EXPECT_EQ(HttpTask(&task).hostText, c.host);
    EXPECT_EQ(task.serverPort, c.port);
    EXPECT_EQ(HttpTask(&task).requestTarget, c.target);
    EXPECT_EQ(HttpTask(&task).refererText, std::optional<std::string>(c.referer));
  }
}

}  // namespace
}  // namespace zorvane
