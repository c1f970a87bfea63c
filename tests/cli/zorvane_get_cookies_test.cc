// zorvane-get with cookie files, as a child process against a scripted server
// that sets cookies on a redirect and on every block answer and serves the
// file only to requests that carry the right ones.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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

constexpr auto kBound = 60s;

// status stays -1 when the child did not end within the bound, so tests can compare it directly.
struct CookieRun {
  int status = -1;
  ChildOutput output;
};

CookieRun RunGet(const std::vector<std::string>& args, const std::string& dir) {
  ChildProcess child(ZORVANE_GET_PATH, args, dir, {}, {"ZORVANE_FTP_PASSWORD", "ZORVANE_HTTP_PASSWORD"});
  CookieRun run;
  run.status = child.WaitForExit(kBound).value_or(-1);
  run.output = child.Output();
  return run;
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The file a browser's export would hold for this server (127.0.0.1): one
// cookie to send, a Secure one that must not go over http, one of another
// site, one for another path, and one long expired.
constexpr const char* kLoaded =
    "# Netscape HTTP Cookie File\n"
    "127.0.0.1\tFALSE\t/\tFALSE\t4102444800\tpref\tdark\n"
    "127.0.0.1\tFALSE\t/\tTRUE\t4102444800\tsecret\ts1\n"
    "#HttpOnly_.example.org\tTRUE\t/\tFALSE\t0\tforeign\tf1\n"
    "127.0.0.1\tFALSE\t/admin\tFALSE\t4102444800\tadmin\ta1\n"
    "127.0.0.1\tFALSE\t/\tFALSE\t1000000000\tstale\tx\n";

// A request to /login gets a redirect that sets auth and the session cookie sess. Every other
// request is served only if its Cookie header carries both auth=tok and pref=dark. So a file
// request succeeds only with the cookie from the redirect and the one loaded from the file.
class CookieServer {
 public:
  // server_ is declared after data_ and refused_, so both exist before its handler, which reads
  // them, can run.
  CookieServer()
      : data_(RandomBytes(3 * 1024 * 1024 + 11, 51)),
        server_([this](const Request& r, int) { return Answer(r); }) {}

  std::string Url() const { return server_.Url("/login"); }
  const std::string& data() const { return data_; }
  std::vector<Request> Requests() const { return server_.ParsedRequests(); }
  int refused() const { return refused_; }

 private:
  Response Answer(const Request& request) {
    if (request.target == "/login") {
      Response r = Redirect(302, "/files/data.bin");
      r.AddHeader("Set-Cookie", "auth=tok; Path=/; Max-Age=3600; HttpOnly");
      r.AddHeader("Set-Cookie", "sess=1; Path=/");
      return r;
    }
    // A request with no Cookie header is treated as an empty one and refused.
    const std::string cookie = request.Header("Cookie").value_or("");
    if (!Has(cookie, "auth=tok") || !Has(cookie, "pref=dark")) {
      ++refused_;
      return Response::Text(403, "Forbidden", "no cookie");
    }
    Response r = ServeFile(request, data_);
    // The value is the request's range start, 0 without a range. With Path=/files, the saved file
    // must list it under /files.
    r.AddHeader("Set-Cookie", "last=" + std::to_string(request.rangeStart.value_or(0)) +
                                  "; Path=/files; Max-Age=3600");
    return r;
  }

  std::string data_;
  // Atomic because refused() reads it from the test's thread while the handler counts.
  std::atomic<int> refused_{0};
  HttpTestServer server_;
};

TEST(ZorvaneGetCookiesTest, LoadsSendsAndSavesAcrossRedirectsAndBlocks) {
  // The whole scenario runs twice, each time with a fresh server and folder.
  for (const bool keepSession : {false, true}) {
    SCOPED_TRACE(keepSession ? "with --keep-session-cookies" : "session cookies dropped");
    CookieServer server;
    TempDir dir;
    WriteFile(dir.File("in.txt"), kLoaded);
    std::vector<std::string> args = {"-n", "3", "--load-cookies", dir.File("in.txt"),
                                     "--save-cookies", dir.File("out.txt"), "-o",
                                     dir.File("data.bin"), server.Url()};
    if (keepSession) args.insert(args.begin(), "--keep-session-cookies");
    const CookieRun run = RunGet(args, dir.path());
    SCOPED_TRACE(run.output.err);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(Sha256OfFile(dir.File("data.bin")), Sha256Hex(server.data()));
    // No refusal means even the first file request, right after the redirect, carried the auth
    // cookie just set.
    EXPECT_EQ(server.refused(), 0);

    const std::vector<Request> requests = server.Requests();
    int fileRequests = 0;
    for (const Request& r : requests) {
      const std::string cookie = r.Header("Cookie").value_or("");
      SCOPED_TRACE(r.raw);
      // Every request, /login included, must carry exactly one Cookie header line.
      EXPECT_EQ(std::count_if(r.headers.begin(), r.headers.end(),
                              [](const auto& h) { return h.first == "Cookie"; }),
                1) << "one Cookie line";
      // The Secure cookie over plain http, the other site's, the /admin one and the expired one
      // must never be sent.
      for (const char* never : {"secret=", "foreign=", "admin=", "stale="}) {
        EXPECT_FALSE(Has(cookie, never)) << never;
      }
      if (r.target == "/login") {
        // Before the redirect only the loaded pref cookie applies; auth and sess do not exist yet.
        EXPECT_EQ(cookie, "pref=dark");
      } else {
        ++fileRequests;
      }
    }
    EXPECT_GE(fileRequests, 3) << "block requests as well";

    struct stat st {};
    ASSERT_EQ(stat(dir.File("out.txt").c_str(), &st), 0);
    // The saved cookie file must be readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string saved = ReadFile(dir.File("out.txt"));
    SCOPED_TRACE(saved);
    // auth is HttpOnly, so it is saved with the #HttpOnly_ prefix. Its expiry is not checked,
    // since it comes from Max-Age at run time.
    EXPECT_TRUE(Has(saved, "#HttpOnly_127.0.0.1\tFALSE\t/\tFALSE\t"));
    EXPECT_TRUE(Has(saved, "\tauth\ttok\n"));
    EXPECT_TRUE(Has(saved, "127.0.0.1\tFALSE\t/\tFALSE\t4102444800\tpref\tdark\n"));
    EXPECT_TRUE(Has(saved, "127.0.0.1\tFALSE\t/\tTRUE\t4102444800\tsecret\ts1\n"));
    EXPECT_TRUE(Has(saved, "127.0.0.1\tFALSE\t/files\tFALSE\t"));
    EXPECT_FALSE(Has(saved, "stale"));
    // sess has no expiry, and the foreign cookie's expiry field is 0. Both are kept only with
    // --keep-session-cookies.
    EXPECT_EQ(Has(saved, "\tsess\t1\n"), keepSession);
    EXPECT_EQ(Has(saved, "#HttpOnly_.example.org\tTRUE\t/\tFALSE\t0\tforeign\tf1\n"), keepSession);
  }
}

// Without the loaded pref cookie every file request is refused, and the program exits 1.
TEST(ZorvaneGetCookiesTest, WithoutTheFileTheServerRefuses) {
  CookieServer server;
  TempDir dir;
  const CookieRun run = RunGet({"-o", dir.File("data.bin"), server.Url()}, dir.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_GE(server.refused(), 1);
}

// out.txt is a symlink to victim. Saving through it must fail with exit 1 and a message and leave
// victim untouched, even though the download itself completes.
TEST(ZorvaneGetCookiesTest, SavingThroughALinkIsRefused) {
  CookieServer server;
  TempDir dir;
  WriteFile(dir.File("in.txt"), kLoaded);
  WriteFile(dir.File("victim"), "keep me");
  ASSERT_EQ(symlink(dir.File("victim").c_str(), dir.File("out.txt").c_str()), 0);
  const CookieRun run = RunGet({"--load-cookies", dir.File("in.txt"), "--save-cookies",
                                dir.File("out.txt"), "-o", dir.File("data.bin"), server.Url()},
                               dir.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Has(run.output.err, "--save-cookies: cannot write")) << run.output.err;
  EXPECT_EQ(ReadFile(dir.File("victim")), "keep me");
  // The download itself went through.
  EXPECT_EQ(Sha256OfFile(dir.File("data.bin")), Sha256Hex(server.data()));
}

// A line with 4 fields stops the program with exit 2 before any request. A missing cookie file
// also ends in exit 2.
TEST(ZorvaneGetCookiesTest, ABrokenFileStopsBeforeAnyRequest) {
  CookieServer server;
  TempDir dir;
  WriteFile(dir.File("in.txt"), "127.0.0.1\tFALSE\t/\tFALSE\n");
  const CookieRun run =
      RunGet({"--load-cookies", dir.File("in.txt"), "-o", dir.File("data.bin"), server.Url()},
             dir.path());
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(Has(run.output.err, "line 1: a cookie has 7 fields")) << run.output.err;
  EXPECT_TRUE(server.Requests().empty());
  const CookieRun missing = RunGet({"--load-cookies", dir.File("none.txt"), server.Url()},
                                   dir.path());
  EXPECT_EQ(missing.status, 2);
  EXPECT_TRUE(Has(missing.output.err, "--load-cookies: cannot read")) << missing.output.err;
}

}  // namespace
}  // namespace zorvane::testing
