// zorvane-get with a .netrc, run as a child process with its own home folder:
// a server on loopback that answers 401 until it gets the right Basic
// credentials, and an FTP server that logs in one user only. Which login goes
// where, which file wins, the warning about a file others can read, and the
// password never shown, not even with -v and --json. One case per row.
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "support/ftp_test_server.h"
#include "support/http_test_server.h"
#include "support/test_files.h"

namespace zorvane::testing {
namespace {

using namespace std::chrono_literals;

// Longest wait for the child before the case fails as hung.
constexpr auto kBound = 30s;
// Neither output stream may ever contain this password; see the loop after the exit checks.
constexpr const char* kPassword = "pw-5e0a9c";
// "ann:pw-5e0a9c" in base64, as the Authorization line carries it.
constexpr const char* kAnnBasic = "YW5uOnB3LTVlMGE5Yw==";

struct NetrcCliCase {
  std::string name;
  bool ftp = false;
  std::string netrc;  // ~/.netrc; "{host}" and "{pw}" filled in; empty: none
  // Applied to ~/.netrc by chmod after it is written; ReadableByOthersWarns uses 0644 to draw the
  // warning.
  mode_t mode = 0600;
  std::string namedNetrc;  // written to other.netrc for "{netrc}"; empty: none
  std::vector<std::string> args;  // before the address
  // Added after HOME, so a case can add password variables for the child.
  std::vector<std::string> env;
  std::string user;  // in the address
  int status = 0;
  // Searched for in standard error after filling placeholders; std::string::find of an empty
  // string returns 0, so rows that leave it empty check nothing here.
  std::string stderrHas;
  // The default makes any warning a failure; rows that expect one clear it to "".
  std::string stderrLacks = "warning";
  std::string loginSent;  // FTP: the first USER and PASS lines; empty: not checked
  // When false, neither server may have accepted a connection, meaning the error came before any
  // contact.
  bool contacted = true;
};

// gtest prints only the case name for a parameter.
void PrintTo(const NetrcCliCase& c, std::ostream* os) { *os << c.name; }

std::string Fill(std::string text, const std::string& host, const std::string& home) {
  const std::pair<std::string, std::string> values[] = {
      {"{host}", host}, {"{pw}", kPassword}, {"{netrc}", home + "/other.netrc"}};
  for (const auto& [key, value] : values) {
    for (size_t at; (at = text.find(key)) != std::string::npos;) {
      text.replace(at, key.size(), value);
    }
  }
  return text;
}

class ZorvaneGetNetrcTest : public ::testing::TestWithParam<NetrcCliCase> {};

TEST_P(ZorvaneGetNetrcTest, Runs) {
  const NetrcCliCase& c = GetParam();
  const std::string data = RandomBytes(70 * 1024 + 3, 31);
  // Serves the file only for the exact Basic credentials of ann; any other or missing
  // Authorization gets 401 with a Basic challenge, so a run without the right login ends in "401
  // Unauthorized".
  HttpTestServer web([&](const Request& r, int) {
    if (r.Header("Authorization") == std::string("Basic ") + kAnnBasic) return ServeFile(r, data);
    Response answer = Response::Text(401, "Unauthorized", "who are you?");
    answer.AddHeader("WWW-Authenticate", "Basic realm=\"files\"");
    return answer;
  });
  FtpTestServer ftp;
  ftp.AddFile("pub/data.bin", data);
  // ann with the password, bob with "bobs-pw"; nobody else.
  std::mutex mu;
  // The user named by USER on each connection, keyed by connection so that separate logins do not
  // mix; mu guards it on every call.
  std::map<int, std::string> users;
  ftp.SetOverride([&](const std::string& command, int connection) -> std::optional<std::string> {
    std::lock_guard<std::mutex> hold(mu);
    if (command.starts_with("USER ")) {
      users[connection] = command.substr(5);
      return std::nullopt;
    }
    if (command.starts_with("PASS ")) {
      const std::string pass = command.substr(5);
      // operator[] makes an empty entry for a PASS with no USER before it, and that fails both
      // checks, so the reply is 530.
      const std::string& user = users[connection];
      if ((user == "ann" && pass == kPassword) || (user == "bob" && pass == "bobs-pw")) {
        return std::nullopt;
      }
      // A wrong pair, anonymous included, gets 530 in place of the server's own reply; a string
      // return replaces the reply and nullopt leaves the command to the server.
      return std::string("530 Login incorrect.\r\n");
    }
    return std::nullopt;
  });

  // HOME points the child at this folder, so the ~/.netrc read is only the one the case writes.
  TempDir home;
  TempDir dir;
  const std::string host = "127.0.0.1";
  if (!c.netrc.empty()) {
    WriteFile(home.File(".netrc"), Fill(c.netrc, host, home.path()));
    // chmod after writing sets the mode exactly, whatever mode the file was created with.
    ASSERT_EQ(chmod(home.File(".netrc").c_str(), c.mode), 0);
  }
  if (!c.namedNetrc.empty()) {
    WriteFile(home.File("other.netrc"), Fill(c.namedNetrc, host, home.path()));
    ASSERT_EQ(chmod(home.File("other.netrc").c_str(), 0600), 0);
  }
  // With the trailing slash, -o names a folder, and the file takes the address's name, data.bin,
  // read back below.
  std::vector<std::string> args = {"--tries", "1", "-o", dir.path() + "/"};
  for (const std::string& a : c.args) args.push_back(Fill(a, host, home.path()));
  // The user name goes only into the ftp address; the HTTP address never carries one.
  const std::string login = c.user.empty() ? "" : c.user + "@";
  args.push_back(c.ftp ? "ftp://" + login + host + ":" + std::to_string(ftp.port()) + "/pub/data.bin"
                       : web.Url("/data.bin"));
  std::vector<std::string> env = {"HOME=" + home.path()};
  env.insert(env.end(), c.env.begin(), c.env.end());
  ChildProcess child(ZORVANE_GET_PATH, args, dir.path(), {},
                     {"ZORVANE_FTP_PASSWORD", "ZORVANE_HTTP_PASSWORD"}, env);
  const std::optional<int> status = child.WaitForExit(kBound);
  ASSERT_TRUE(status.has_value()) << "zorvane-get did not end";
  const ChildOutput output = child.Output();
  SCOPED_TRACE("stdout: " + output.out + "\nstderr: " + output.err);

  EXPECT_EQ(*status, c.status);
  // stderrHas is filled like the .netrc, so a "{host}" in it would match 127.0.0.1.
  EXPECT_NE(output.err.find(Fill(c.stderrHas, host, home.path())), std::string::npos);
  if (!c.stderrLacks.empty()) {
    EXPECT_EQ(output.err.find(c.stderrLacks), std::string::npos);
  }
  // Both streams are checked for the raw password and its Basic form in every row, successful or
  // not.
  for (const std::string* text : {&output.out, &output.err}) {
    EXPECT_EQ(text->find(kPassword), std::string::npos) << "the password was shown";
    EXPECT_EQ(text->find(kAnnBasic), std::string::npos) << "the credentials were shown";
  }
  if (c.status == 0) {
    EXPECT_EQ(ReadFile(dir.File("data.bin")), data);
  }
  if (!c.loginSent.empty()) {
    const std::vector<std::string> transcripts = ftp.Transcripts();
    ASSERT_FALSE(transcripts.empty());
    // Only the first FTP connection's transcript is checked, and only its start, so the login
    // lines must be the first commands sent.
    EXPECT_TRUE(transcripts[0].starts_with(Fill(c.loginSent, host, home.path())))
        << transcripts[0];
  }
  if (!c.contacted) {
    EXPECT_EQ(web.ConnectionsAccepted() + ftp.ConnectionsAccepted(), 0);
  }
}

// The usual entry: ann with the right password for the loopback host.
const std::string kAnn = "machine {host} login ann password {pw}\n";

// NetrcFileOptionWins succeeds only if the named file's password, not the home file's wrong one,
// is sent. An unusable home .netrc is skipped with a message and the run meets the 401 (exit 1),
// while an unusable named file stops the run with 2 before any contact. FtpWithoutEntryAnonymous
// logs in as anonymous, which the override refuses with 530.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZorvaneGetNetrcTest,
    ::testing::Values(
        NetrcCliCase{.name = "HttpFromHomeNetrc", .netrc = kAnn},
        // Shown even with -q; the login is named with -v, the password never.
        NetrcCliCase{.name = "ReadableByOthersWarns",
                     .netrc = kAnn,
                     .mode = 0644,
                     .args = {"-q"},
                     .stderrHas = "warning: other users can read",
                     .stderrLacks = ""},
        NetrcCliCase{.name = "VerboseAndJsonShowNoPassword",
                     .netrc = kAnn,
                     .args = {"-v", "--json"},
                     .stderrHas = "login ann for 127.0.0.1 from "},
        NetrcCliCase{.name = "DefaultEntry", .netrc = "default login ann password {pw}\n"},
        NetrcCliCase{.name = "QuotedAndMacroSkipped",
                     .netrc = "macdef init\nlogin x password y\n\nmachine {host}\n"
                              "  login \"ann\" # me\n  password \"{pw}\"\n"},
        NetrcCliCase{.name = "OtherHostOnly",
                     .netrc = "machine files.test login ann password {pw}\n",
                     .status = 1,
                     .stderrHas = "401 Unauthorized"},
        NetrcCliCase{.name = "NetrcFileOptionWins",
                     .netrc = "machine {host} login ann password wrong\n",
                     .namedNetrc = kAnn,
                     .args = {"--netrc-file", "{netrc}"}},
        NetrcCliCase{.name = "NoNetrc",
                     .netrc = kAnn,
                     .args = {"--no-netrc"},
                     .status = 1,
                     .stderrHas = "401 Unauthorized"},
        NetrcCliCase{.name = "WrongPasswordRefused",
                     .netrc = "machine {host} login ann password wrong\n",
                     .status = 1,
                     .stderrHas = "the server refused the user name or password"},
        // The user's login wins; the .netrc's password goes with its own login only.
        NetrcCliCase{.name = "HttpUserWithItsNetrcPassword",
                     .netrc = kAnn,
                     .args = {"--http-user", "ann"}},
        NetrcCliCase{.name = "HttpUserOtherThanNetrcLogin",
                     .netrc = kAnn,
                     .args = {"--http-user", "bob"},
                     .status = 2,
                     .stderrHas = "no HTTP password: set ZORVANE_HTTP_PASSWORD",
                     .contacted = false},
        NetrcCliCase{.name = "EnvironmentPasswordOfUsersLogin",
                     .netrc = "machine {host} login ann password wrong\n",
                     .args = {"--http-user", "ann"},
                     .env = {std::string("ZORVANE_HTTP_PASSWORD=") + kPassword}},
        // A -H Authorization line speaks for the user; no second one from the .netrc.
        NetrcCliCase{.name = "AuthorizationHeaderKeepsNetrcOut",
                     .netrc = "machine {host} login ann password wrong\n",
                     .args = {"-H", std::string("Authorization: Basic ") + kAnnBasic}},
        NetrcCliCase{.name = "NamedFileMissing",
                     .args = {"--netrc-file", "{netrc}"},
                     .status = 2,
                     .stderrHas = "--netrc-file: cannot read ",
                     .contacted = false},
        NetrcCliCase{.name = "NamedFileBroken",
                     .namedNetrc = "machine {host} login ann password\n",
                     .args = {"--netrc-file", "{netrc}"},
                     .status = 2,
                     .stderrHas = "line 1: password without its value",
                     .contacted = false},
        NetrcCliCase{.name = "BrokenHomeNetrcPassedOver",
                     .netrc = "machine {host} login ann password {pw} port 21\n",
                     .status = 1,
                     .stderrHas = "/.netrc is not used: line 1: an unknown word",
                     .stderrLacks = ""},
        NetrcCliCase{.name = "FtpFromNetrc",
                     .ftp = true,
                     .netrc = kAnn,
                     .loginSent = "USER ann\r\nPASS {pw}\r\n"},
        NetrcCliCase{.name = "FtpUserInAddressWins",
                     .ftp = true,
                     .netrc = kAnn,
                     .env = {"ZORVANE_FTP_PASSWORD=bobs-pw"},
                     .user = "bob",
                     .loginSent = "USER bob\r\nPASS bobs-pw\r\n"},
        NetrcCliCase{.name = "FtpWithoutEntryAnonymous",
                     .ftp = true,
                     .netrc = "machine files.test login ann password {pw}\n",
                     .status = 1,
                     .stderrHas = "download failed: ",
                     .loginSent = "USER anonymous\r\n"}),
    [](const ::testing::TestParamInfo<NetrcCliCase>& info) { return info.param.name; });

}  // namespace
}  // namespace zorvane::testing
