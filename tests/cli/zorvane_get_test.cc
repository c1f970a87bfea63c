// zorvane-get run as a child process against the scripted HTTP server: exit
// status, messages and the files it leaves, one case per row.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "engine/control_file.h"
#include "support/http_test_server.h"
#include "support/loopback.h"
#include "support/test_files.h"

namespace zorvane::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto kBound = 30s;
constexpr size_t kFileSize = 256 * 1024;
// Larger than zorvane-get's first request asks for: there are block requests.
constexpr size_t kLargeFileSize = 1280 * 1024;
// Each connection of the stalling server sends this much, less than any
// worker's block, and then nothing.
constexpr size_t kStallAfter = 16 * 1024;

// kNamesFile: Content-Disposition names the file data.bin, whatever was asked.
enum class Server { kFile, kNotFound, kStall, kRangesIgnored, kBasicAuth, kNamesFile };

// What the Basic-auth server takes: user "user", password "secret".
constexpr const char* kUserSecret = "Basic dXNlcjpzZWNyZXQ=";

struct CliCase {
  std::string name;
  std::vector<std::string> args;  // "{url}" and "{dir}" are filled in
  Server server = Server::kFile;
  std::optional<std::string> existing;  // data.bin in the folder before the run
  bool partial = false;  // data.bin half there, with its control file
  std::string input;                    // stdin
  std::vector<std::string> env;         // "NAME=value" set for the run
  bool interrupt = false;               // Ctrl-C once progress shows
  int status = 0;
  std::string stderrHas;
  std::string savedAs;  // the file that must hold the served data
  bool contacted = true;  // false: refused before any connection
  // Whether block requests name their last byte ("bytes=N-M") or not.
  std::optional<bool> closedRanges;
  size_t fileSize = kFileSize;  // of the served data
};

void PrintTo(const CliCase& c, std::ostream* os) { *os << c.name; }

std::string Fill(std::string arg, const std::string& url, const std::string& dir) {
  for (const auto& [key, value] : {std::pair{std::string("{url}"), url}, {"{dir}", dir}}) {
    for (size_t at; (at = arg.find(key)) != std::string::npos;) arg.replace(at, key.size(), value);
  }
  return arg;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

class ZorvaneGetTest : public ::testing::TestWithParam<CliCase> {};

TEST_P(ZorvaneGetTest, Runs) {
  const CliCase& c = GetParam();
  const std::string data = RandomBytes(c.fileSize, 7);
  HttpTestServer server([&](const Request& request, int) {
    switch (c.server) {
      case Server::kFile:
        return ServeFile(request, data);
      case Server::kNamesFile: {
        Response r = ServeFile(request, data);
        r.AddHeader("Content-Disposition", "attachment; filename=\"data.bin\"");
        return r;
      }
      case Server::kNotFound:
        return Response::Text(404, "Not Found", "no such file");
      case Server::kRangesIgnored:
        // The whole file where the first request asked for its first MiB.
        return ServeFile(request, data, false);
      case Server::kBasicAuth: {
        if (request.Header("Authorization") == kUserSecret) return ServeFile(request, data);
        Response r = Response::Text(401, "Unauthorized", "who are you?");
        r.AddHeader("WWW-Authenticate", "Basic realm=\"files\", charset=\"UTF-8\"");
        return r;
      }
      case Server::kStall: {
        Response r = ServeFile(request, data);
        r.stallAfter = kStallAfter;
        return r;
      }
    }
    return Response::Text(500, "Internal Server Error", "");
  });
  TempDir dir;
  if (c.existing) WriteFile(dir.File("data.bin"), *c.existing);
  if (c.partial) {
    const size_t half = kFileSize / 2;
    WriteFile(dir.File("data.bin"), data.substr(0, half) + std::string(kFileSize - half, '\0'));
    ControlRecord record;
    record.address = server.Url("/files/data.bin");
    record.size = kFileSize;
    record.blocks = {{0, static_cast<int64_t>(kFileSize), static_cast<int64_t>(half)}};
    std::string error;
    ASSERT_TRUE(WriteControlFile(dir.File("data.bin.zorvane"), record, &error)) << error;
  }

  std::vector<std::string> args;
  // Nothing listens on a free port: connecting to it is refused.
  const std::string refused = "http://127.0.0.1:" + std::to_string(FreePort()) + "/x.bin";
  for (std::string a : c.args) {
    if (a == "{refused}") a = refused;
    args.push_back(Fill(a, server.Url("/files/data.bin"), dir.path()));
  }
  ChildProcess child(ZORVANE_GET_PATH, args, dir.path(), c.input,
                     {"ZORVANE_FTP_PASSWORD", "ZORVANE_HTTP_PASSWORD"}, c.env);

  if (c.interrupt) {
    ASSERT_TRUE(child.WaitForOutput([](const ChildOutput& o) { return o.err.find('%') != std::string::npos; },
                                    kBound))
        << child.Output().out << child.Output().err;
    child.Signal(SIGINT);
  }
  const std::optional<int> status = child.WaitForExit(kBound);
  ASSERT_TRUE(status.has_value()) << "zorvane-get did not end";
  const ChildOutput output = child.Output();
  SCOPED_TRACE("stdout: " + output.out + "\nstderr: " + output.err);

  EXPECT_EQ(*status, c.status);
  EXPECT_NE(output.err.find(c.stderrHas), std::string::npos);
  EXPECT_EQ(output.err.find("secret"), std::string::npos) << "a password was echoed";
  // Without -v the messages are English, whatever the engine logged.
  for (unsigned char ch : output.err) ASSERT_LT(ch, 0x80) << "not English";
  if (!c.savedAs.empty()) {
    EXPECT_EQ(Sha256OfFile(dir.File(c.savedAs)), Sha256Hex(data));
  }
  if (c.existing && c.savedAs != "data.bin") {
    EXPECT_EQ(ReadFile(dir.File("data.bin")), *c.existing) << "the existing file was touched";
  }
  if (c.existing && (c.savedAs.empty() || c.savedAs == "data.bin")) {
    EXPECT_FALSE(Exists(dir.File("data(1).bin")));
  }
  if (c.interrupt) {
    // Stopped, not finished: the file keeps its full size with what arrived.
    EXPECT_EQ(std::filesystem::file_size(dir.File("data.bin")), kFileSize);
    EXPECT_NE(Sha256OfFile(dir.File("data.bin")), Sha256Hex(data));
    // Its control file stays beside it, and the user learns how to go on.
    EXPECT_TRUE(Exists(dir.File("data.bin.zorvane")));
    EXPECT_NE(output.err.find("run the same command again to continue it"), std::string::npos);
    EXPECT_TRUE(server.WaitForClientClose(0, kBound)) << "the connection stayed open";
  }
  if (c.partial) {
    EXPECT_NE(output.err.find("continuing: "), std::string::npos);
    EXPECT_FALSE(Exists(dir.File("data.bin.zorvane")));
    EXPECT_FALSE(Exists(dir.File("data(1).bin")));
  }
  if (c.closedRanges) {
    int ranged = 0;
    const std::vector<Request> requests = server.ParsedRequests();
    ASSERT_FALSE(requests.empty());
    // The first request asks for the file's first MiB, a closed range either way.
    EXPECT_EQ(requests[0].Header("Range").value_or(""), "bytes=0-1048575");
    for (size_t i = 1; i < requests.size(); ++i) {
      const Request& r = requests[i];
      if (!r.rangeStart) continue;
      ++ranged;
      EXPECT_EQ(r.rangeEnd.has_value(), *c.closedRanges) << r.raw;
    }
    EXPECT_GE(ranged, 2);
  }
  if (!c.contacted) {
    EXPECT_EQ(server.ConnectionsAccepted(), 0);
    EXPECT_EQ(output.err.find('\n'), output.err.size() - 1) << "expected one line";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ZorvaneGetTest,
    ::testing::Values(
        CliCase{.name = "CompleteIntoCurrentFolder", .args = {"{url}"}, .savedAs = "data.bin"},
        CliCase{.name = "CompleteIntoNamedFile",
                .args = {"-n", "3", "-o", "{dir}/copy.bin", "{url}"},
                .savedAs = "copy.bin",
                .closedRanges = true,
                .fileSize = kLargeFileSize},
        CliCase{.name = "FixedBlocksAskOpenRanges",
                .args = {"--fixed-blocks", "-n", "3", "-o", "{dir}/copy.bin", "{url}"},
                .savedAs = "copy.bin",
                .closedRanges = false,
                .fileSize = kLargeFileSize},
        CliCase{.name = "ServerRefuses",
                .args = {"-q", "{url}"},
                .server = Server::kNotFound,
                .status = 1,
                .stderrHas = "404"},
        CliCase{.name = "RangesIgnoredOneConnection",
                .args = {"{url}"},
                .server = Server::kRangesIgnored,
                .stderrHas = "server does not support ranges: one connection",
                .savedAs = "data.bin"},
        // One line per retry without -v, a bound on them, and the reason in
        // English; the second retry waits twice as long as the first.
        CliCase{.name = "RefusedRetriedThenFails",
                .args = {"--tries", "2", "{refused}"},
                .status = 1,
                .stderrHas = "retry 2 in 2 s: connection refused by 127.0.0.1:"},
        // The user's wait between tries, and the count of tries at the end.
        CliCase{.name = "RetryWaitIsTheUsers",
                .args = {"--tries", "2", "--retry-wait", "0.25", "{refused}"},
                .status = 1,
                .stderrHas = "retry 2 in 0.25 s: connection refused by 127.0.0.1:"},
        CliCase{.name = "GivesUpAfterItsTries",
                .args = {"--tries", "2", "--retry-wait", "0.01", "{refused}"},
                .status = 1,
                .stderrHas = "(gave up after 3 tries)"},
        // Basic credentials: the password from the environment, sent after the 401.
        CliCase{.name = "BasicAuth",
                .args = {"--http-user", "user", "{url}"},
                .server = Server::kBasicAuth,
                .env = {"ZORVANE_HTTP_PASSWORD=secret"},
                .savedAs = "data.bin"},
        CliCase{.name = "BasicAuthRefused",
                .args = {"--http-user", "user", "{url}"},
                .server = Server::kBasicAuth,
                .env = {"ZORVANE_HTTP_PASSWORD=wrong"},
                .status = 1,
                .stderrHas = "the server refused the user name or password"},
        CliCase{.name = "BasicAuthNotGiven",
                .args = {"{url}"},
                .server = Server::kBasicAuth,
                .status = 1,
                .stderrHas = "401 Unauthorized (--http-user USER gives credentials)"},
        CliCase{.name = "BasicAuthNoPasswordNoTerminal",
                .args = {"--http-user", "user", "{url}"},
                .server = Server::kBasicAuth,
                .status = 2,
                .stderrHas = "no HTTP password: set ZORVANE_HTTP_PASSWORD",
                .contacted = false},
        CliCase{.name = "HttpUserWithColon",
                .args = {"--http-user", "us:er", "{url}"},
                .status = 2,
                .stderrHas = "a colon cannot be part of a Basic user name",
                .contacted = false},
        CliCase{.name = "HttpUserWithAuthorizationHeader",
                .args = {"--http-user", "user", "-H", "authorization: Bearer x", "{url}"},
                .status = 2,
                .stderrHas = "--header Authorization and --http-user cannot go together",
                .contacted = false},
        CliCase{.name = "HttpPasswordOption",
                .args = {"--http-password", "secret", "{url}"},
                .status = 2,
                .stderrHas = "not taken from the command line",
                .contacted = false},
        CliCase{.name = "ExistingRenamed",
                .args = {"{url}"},
                .existing = "old",
                .savedAs = "data(1).bin"},
        CliCase{.name = "ExistingOverwritten",
                .args = {"--on-exists", "overwrite", "{url}"},
                .existing = "old",
                .savedAs = "data.bin"},
        // A name the server chose could be any file of the folder: kept.
        CliCase{.name = "ExistingNamedByServerNotOverwritten",
                .args = {"--on-exists", "overwrite", "{url}.txt"},
                .server = Server::kNamesFile,
                .existing = "old",
                .stderrHas = "exists and the server chose its name: it is kept",
                .savedAs = "data(1).bin"},
        CliCase{.name = "ExistingAbort",
                .args = {"--on-exists=abort", "{url}"},
                .existing = "old",
                .status = 1,
                .stderrHas = "exists"},
        // --on-exists is about complete files; a partial one is continued.
        CliCase{.name = "PartialContinuedDespiteAbort",
                .args = {"--on-exists=abort", "{url}"},
                .partial = true,
                .savedAs = "data.bin"},
        CliCase{.name = "ExistingAskOverwrite",
                .args = {"--on-exists", "ask", "{url}"},
                .existing = "old",
                .input = "o\n",
                .stderrHas = "[o]verwrite",
                .savedAs = "data.bin"},
        CliCase{.name = "ExistingAskRename",
                .args = {"--on-exists", "ask", "{url}"},
                .existing = "old",
                .input = "r\n",
                .savedAs = "data(1).bin"},
        CliCase{.name = "ExistingAskNoAnswer",
                .args = {"--on-exists", "ask", "{url}"},
                .existing = "old",
                .status = 1,
                .stderrHas = "exists"},
        CliCase{.name = "CtrlC",
                .args = {"{url}"},
                .server = Server::kStall,
                .interrupt = true,
                .status = 130,
                .stderrHas = "interrupted"},
        CliCase{.name = "UnknownScheme",
                .args = {"gopher://127.0.0.1/x"},
                .status = 2,
                .stderrHas = "unsupported scheme",
                .contacted = false},
        CliCase{.name = "NoHost",
                .args = {"http:///data.bin"},
                .status = 2,
                .stderrHas = "no host",
                .contacted = false},
        CliCase{.name = "MissingFolder",
                .args = {"-o", "{dir}/nowhere/", "{url}"},
                .status = 2,
                .stderrHas = "no such folder",
                .contacted = false},
        // No one, root included, can create files at the top of /proc.
        CliCase{.name = "UnwritableFolder",
                .args = {"-o", "/proc/", "{url}"},
                .status = 2,
                .stderrHas = "cannot write in folder",
                .contacted = false},
        CliCase{.name = "RateTooLarge",
                .args = {"--limit-rate", "2G", "{url}"},
                .status = 2,
                .stderrHas = "more than the engine can hold",
                .contacted = false},
        CliCase{.name = "PasswordInAddress",
                .args = {"ftp://user:secret@127.0.0.1/x"},
                .status = 2,
                .stderrHas = "password in the address is refused",
                .contacted = false},
        CliCase{.name = "PasswordOption",
                .args = {"--ftp-password=secret", "ftp://127.0.0.1/x"},
                .status = 2,
                .stderrHas = "not taken from the command line",
                .contacted = false},
        CliCase{.name = "NoAddress", .args = {}, .status = 2, .stderrHas = "required", .contacted = false}),
    [](const ::testing::TestParamInfo<CliCase>& info) { return info.param.name; });

// -4 and -6 keep a host name's addresses of one family. The server listens
// on 127.0.0.1 only and the address names it as "localhost": IPv4 reaches
// it; IPv6 finds no address, or ::1 where nothing listens, and never reaches
// the server.
TEST(ZorvaneGetFamilyTest, KeepsOneFamilyOfTheNamesAddresses) {
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    int status;
    std::string stderrHas;
  };
  const Case cases[] = {
      {"both", {}, 0, "saved "},
      {"IPv4 only", {"-4"}, 0, "saved "},
      {"IPv4 only, long", {"--inet4-only"}, 0, "saved "},
      // Whether this machine's localhost has ::1 or not, the server is not reached.
      {"IPv6 only", {"-6"}, 1, "download failed: "},
      {"both flags", {"-4", "-6"}, 2, "excludes"},
  };
  const std::string data = RandomBytes(kFileSize, 8);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpTestServer server([&](const Request& request, int) { return ServeFile(request, data); });
    TempDir dir;
    std::vector<std::string> args = c.flags;
    for (const char* a : {"--tries", "1", "--retry-wait", "0.05"}) args.push_back(a);
    args.push_back("http://localhost:" + std::to_string(server.port()) + "/files/data.bin");
    ChildProcess child(ZORVANE_GET_PATH, args, dir.path());
    const std::optional<int> status = child.WaitForExit(kBound);
    ASSERT_TRUE(status.has_value()) << "zorvane-get did not end";
    const ChildOutput output = child.Output();
    EXPECT_EQ(*status, c.status) << output.err;
    EXPECT_NE(output.err.find(c.stderrHas), std::string::npos) << output.err;
    if (c.status == 0) {
      EXPECT_EQ(Sha256OfFile(dir.File("data.bin")), Sha256Hex(data));
    } else {
      EXPECT_EQ(server.ConnectionsAccepted(), 0);
      EXPECT_FALSE(Exists(dir.File("data.bin")));
    }
  }
}

// A listener on 127.0.0.1 whose queue of unaccepted connections is full:
// the handshake of another connection never completes, so connecting to it
// waits until the client gives up.
class FullListener {
 public:
  FullListener() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), length) != 0 ||
        listen(listener_, 0) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
      return;
    }
    port_ = ntohs(addr.sin_port);
    // Connections until one stays unanswered for a quarter second: the queue is full.
    for (int i = 0; i < 16; ++i) {
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      clients_.push_back(fd);
      connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, 250) == 0) {
        full_ = true;
        return;
      }
    }
  }
  ~FullListener() {
    for (int fd : clients_) close(fd);
    if (listener_ >= 0) close(listener_);
  }
  bool full() const { return full_; }
  int port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  bool full_ = false;
  std::vector<int> clients_;
};

// --connect-timeout bounds the connection's making, --reply-timeout the wait
// for an answer on a made one: each ends its own stall, whatever the other is.
TEST(ZorvaneGetTimeoutTest, ConnectAndReplyTimeOutsAreApart) {
  struct Case {
    const char* name;
    bool connectStalls;  // true: the connect never completes; false: no answer comes
    std::string connectTimeout;
    std::string replyTimeout;
    std::string stderrHas;
  };
  const Case cases[] = {
      {"connect stalls", true, "0.3", "60", "connecting to 127.0.0.1:{port} timed out"},
      {"reply stalls", false, "60", "0.3", "the server stopped sending (timed out)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FullListener full;
    HttpTestServer silent([](const Request&, int) { return Response::Silence(); });
    if (c.connectStalls) {
      ASSERT_TRUE(full.full()) << "the listener's queue did not fill";
    }
    const int port = c.connectStalls ? full.port() : silent.port();
    TempDir dir;
    const auto start = std::chrono::steady_clock::now();
    ChildProcess child(ZORVANE_GET_PATH,
                       {"--tries", "1", "--retry-wait", "0.05", "--connect-timeout",
                        c.connectTimeout, "--reply-timeout", c.replyTimeout,
                        "http://127.0.0.1:" + std::to_string(port) + "/x.bin"},
                       dir.path());
    const std::optional<int> status = child.WaitForExit(kBound);
    ASSERT_TRUE(status.has_value()) << "zorvane-get did not end";
    const auto took = std::chrono::steady_clock::now() - start;
    const ChildOutput output = child.Output();
    EXPECT_EQ(*status, 1);
    std::string want = c.stderrHas;
    if (const size_t at = want.find("{port}"); at != std::string::npos) {
      want.replace(at, 6, std::to_string(port));
    }
    EXPECT_NE(output.err.find(want), std::string::npos) << output.err;
    // Two tries of 0.3 s, far below the other time-out's minute.
    EXPECT_LT(took, 20s);
  }
}

}  // namespace
}  // namespace zorvane::testing
