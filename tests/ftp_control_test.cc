// The FTP control connection on a real loopback socket pair: replies read in
// pieces, multi-line and over-long replies, login, the restart probe, the size
// query, and the pure rules of task creation and the data channel.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/events.h"
#include "engine/task.h"
#include "engine/task_param.h"
#include "ftp/ftp_control.h"
#include "ftp/ftp_data.h"
#include "ftp/ftp_state.h"
#include "ftp/ftp_task_setup.h"
#include "support/loopback.h"

namespace zorvane {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

struct Line {
  std::string text;
  int level;
  bool operator==(const Line&) const = default;
};

void PrintTo(const Line& line, std::ostream* os) {
  *os << "{\"" << line.text << "\", " << line.level << "}";
}

// A worker whose control connection is one end of a loopback TCP pair; the
// test plays the server on the other end.
class ControlPair {
 public:
  ControlPair() {
    uint16_t port = 0;
    int listener = testing::ListenOnLoopback(1, &port);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    worker_.controlSocket = socket(AF_INET, SOCK_STREAM, 0);
    connect(worker_.controlSocket, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    server_ = accept(listener, nullptr, nullptr);
    close(listener);
    int one = 1;
    setsockopt(server_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    task_.replyTimeout = 2000;
    task_.connectTimeout = 2000;
    task_.logCallback = [this](Worker*, const char*, const char* text, int level, DownloadTask*) {
      logs_.push_back({text, level});
    };
    OpenTaskQueue(&task_);
    worker_.task = &task_;
    worker_.state = WorkerState::kRunning;
  }
  ~ControlPair() {
    EndTaskQueue(&task_);
    if (server_ >= 0) close(server_);
    if (worker_.controlSocket >= 0) close(worker_.controlSocket);
  }

  Worker* worker() { return &worker_; }
  void Feed(const std::string& bytes) {
    ASSERT_EQ(send(server_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  void CloseServer() {
    close(server_);
    server_ = -1;
  }
  // Everything the client has sent so far (the calls under test have returned).
  std::string Sent() {
    std::string out;
    char buf[4096];
    pollfd p{server_, POLLIN, 0};
    while (poll(&p, 1, 0) > 0) {
      ssize_t n = recv(server_, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }
  // The log lines written so far, in order.
  std::vector<Line> Logs() {
    for (TaskMessage m = TakeTaskMessage(&task_); m.code != 0; m = TakeTaskMessage(&task_)) {
      DeliverTaskMessage(&task_, m);
    }
    return logs_;
  }
  std::string LogText() {
    std::string all;
    for (const Line& l : Logs()) all += l.text + "\n";
    return all;
  }

 private:
  DownloadTask task_;
  Worker worker_;
  int server_ = -1;
  std::vector<Line> logs_;
};

struct ReplyCase {
  const char* name;
  std::string bytes;
  int code;
  std::string text;
  std::vector<std::string> logged;  // level 2 lines, in order
};

TEST(FtpControlTest, RepliesAreReadLineByLine) {
  const std::string longText(6000, 'x');
  const std::vector<ReplyCase> cases = {
      {"single line", "230 Logged in.\r\n", 230, "230 Logged in.\r\n", {"230 Logged in.\r\n"}},
      {"multi-line welcome", "220-Hello\r\n220 Ready\r\n", 220, "220 Ready\r\n",
       {"220-Hello\r\n", "220 Ready\r\n"}},
      {"free text inside a reply", "211-Features:\r\n SIZE\r\n REST STREAM\r\n211 End\r\n", 211,
       "211 End\r\n", {"211-Features:\r\n", " SIZE\r\n", " REST STREAM\r\n", "211 End\r\n"}},
      {"bare line feed", "200 OK\n", 200, "200 OK\n", {"200 OK\n"}},
      {"line longer than the line buffer", "213 " + longText + "\r\n", 213,
       ("213 " + longText).substr(0, kSetupReplySize - 1),
       {("213 " + longText).substr(0, kFtpLineSize - 1),
        ("213 " + longText).substr(kFtpLineSize - 1) + "\r\n"}},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    ControlPair pair;
    pair.Feed(c.bytes);
    FtpReply reply(kSetupReplySize);
    EXPECT_EQ(FtpReadReply(pair.worker(), &reply, 2000), c.code);
    EXPECT_EQ(reply.text, c.text);
    std::vector<Line> expected;
    for (const std::string& l : c.logged) expected.push_back({l, LOG_RECEIVED});
    EXPECT_THAT(pair.Logs(), ElementsAreArray(expected));
  }
}

TEST(FtpControlTest, ReaderWaitsForTheRestOfALineThatArrivesInPieces) {
  ControlPair pair;
  std::thread server([&] {
    for (const char* piece : {"22", "0-Wel", "come\r", "\n220", " Ready\r", "\n"}) {
      pair.Feed(piece);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  FtpReply reply(kSetupReplySize);
  EXPECT_EQ(FtpReadReply(pair.worker(), &reply, 2000), 220);
  server.join();
  EXPECT_EQ(reply.text, "220 Ready\r\n");
  EXPECT_THAT(pair.Logs(), ElementsAre(Line{"220-Welcome\r\n", LOG_RECEIVED},
                                       Line{"220 Ready\r\n", LOG_RECEIVED}));
}

TEST(FtpControlTest, NoReplyGivesZeroAndSaysSo) {
  {
    SCOPED_TRACE("server closes");
    ControlPair pair;
    pair.Feed("220-Hello\r\n");
    pair.CloseServer();
    FtpReply reply(kSetupReplySize);
    reply.text = "stale";
    EXPECT_EQ(FtpReadReply(pair.worker(), &reply, 2000), 0);
    EXPECT_EQ(reply.text, "");
    EXPECT_THAT(pair.Logs(), ElementsAre(Line{"220-Hello\r\n", LOG_RECEIVED},
                                         Line{"有错误发生", LOG_ERROR},
                                         Line{"获得返回命令失败", LOG_ERROR}));
  }
  {
    SCOPED_TRACE("server is silent");
    ControlPair pair;
    FtpReply reply(kSetupReplySize);
    EXPECT_EQ(FtpReadReply(pair.worker(), &reply, 50), 0);
    EXPECT_THAT(pair.Logs(), ElementsAre(Line{"接收数据超时", LOG_ERROR},
                                         Line{"获得返回命令失败", LOG_ERROR}));
  }
}

TEST(FtpControlTest, CommandsEndInCrLfAndOverlongOnesAreNotSent) {
  ControlPair pair;
  pair.Feed("200 NOOP ok.\r\n");
  FtpReply reply(kSetupReplySize);
  EXPECT_EQ(FtpCommand(pair.worker(), "NOOP", &reply, 2000), 200);
  EXPECT_EQ(pair.Sent(), "NOOP\r\n");

  // 1021 characters go out; 1022 do not.
  EXPECT_EQ(FtpCommand(pair.worker(), "SIZE " + std::string(1017, 'a'), &reply, 2000), -1);
  EXPECT_EQ(pair.Sent(), "");
  pair.Feed("213 1\r\n");
  EXPECT_EQ(FtpCommand(pair.worker(), "SIZE " + std::string(1016, 'a'), &reply, 2000), 213);
  EXPECT_EQ(pair.Sent(), "SIZE " + std::string(1016, 'a') + "\r\n");
}

struct LoginCase {
  const char* name;
  std::string user;
  std::string password;
  std::string replies;
  bool result;
  std::string sent;
  std::vector<Line> logs;  // without the received lines
};

TEST(FtpControlTest, LoginSendsUserThenPassWhenAsked) {
  const std::string longName(251, 'u');
  const std::vector<LoginCase> cases = {
      {"password asked", "bob", "s3cret!", "331 Password please.\r\n230 Welcome.\r\n", true,
       "USER bob\r\nPASS s3cret!\r\n",
       {{"USER bob", LOG_SENT}, {"PASS ******", LOG_SENT}}},
      {"230 right after USER", "anonymous", "x@y", "230 No password needed.\r\n", true,
       "USER anonymous\r\n", {{"USER anonymous", LOG_SENT}}},
      {"wrong password", "bob", "bad", "331 Password please.\r\n530 Login incorrect.\r\n", false,
       "USER bob\r\nPASS bad\r\n",
       {{"USER bob", LOG_SENT}, {"PASS ******", LOG_SENT}, {"出现错误", LOG_ERROR}}},
      {"odd answer to PASS", "bob", "pw", "331 Password please.\r\n332 Need account.\r\n", false,
       "USER bob\r\nPASS pw\r\n",
       {{"USER bob", LOG_SENT}, {"PASS ******", LOG_SENT}, {"暂时不支持的回应", LOG_ERROR}}},
      {"user refused", "bob", "pw", "530 Not you.\r\n", false, "USER bob\r\n",
       {{"USER bob", LOG_SENT}}},
      {"user name too long", longName, "pw", "", false, "", {}},
      {"password too long", "bob", std::string(251, 'p'), "331 Password please.\r\n", false,
       "USER bob\r\n", {{"USER bob", LOG_SENT}}},
  };
  for (const LoginCase& c : cases) {
    SCOPED_TRACE(c.name);
    ControlPair pair;
    if (!c.replies.empty()) pair.Feed(c.replies);
    EXPECT_EQ(FtpLogin(pair.worker(), c.user, c.password, 2000), c.result);
    EXPECT_EQ(pair.Sent(), c.sent);
    std::vector<Line> logs;
    for (const Line& l : pair.Logs()) {
      if (l.level != LOG_RECEIVED) logs.push_back(l);
    }
    EXPECT_THAT(logs, ElementsAreArray(c.logs));
    if (c.password.size() > 3) {
      EXPECT_THAT(pair.LogText(), Not(HasSubstr(c.password)));
    }
  }
}

TEST(FtpControlTest, RestartProbeNeedsA350ThatSaysRestart) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"350 Restarting at 100. Send STORE or RETRIEVE.\r\n", 1},
      {"350 Restart position accepted (100).\r\n", 1},
      {"350 restart ok\r\n", 1},
      {"350 OK\r\n", 0},
      {"502 REST not implemented.\r\n", 0},
      {"200 Restarting at 100.\r\n", 0},
  };
  for (const auto& [reply, expected] : cases) {
    SCOPED_TRACE(reply);
    ControlPair pair;
    pair.Feed(reply);
    FtpReply text(kSetupReplySize);
    int code = -5;
    EXPECT_EQ(FtpProbeRestart(pair.worker(), &text, 2000, &code), expected);
    EXPECT_EQ(code, std::stoi(reply.substr(0, 3)));
    EXPECT_EQ(pair.Sent(), "REST 100\r\n");
  }
}

struct SizeCase {
  std::string path;
  std::string reply;
  std::string sent;
  std::int64_t size;
};

TEST(FtpControlTest, SizeQueryDropsOneLeadingSlash) {
  const std::vector<SizeCase> cases = {
      {"/pub/a.zip", "213 1048576\r\n", "SIZE pub/a.zip\r\n", 1048576},
      {"//pub/a.zip", "213 4096\r\n", "SIZE /pub/a.zip\r\n", 4096},
      {"a.zip", "213 0\r\n", "SIZE a.zip\r\n", 0},
      {"/a b.zip", "550 No such file.\r\n", "SIZE a b.zip\r\n", -1},
      {"/a.zip", "500 SIZE not understood.\r\n", "SIZE a.zip\r\n", -1},
      // Sizes past 32 bits are read whole; past 2^63-1, or no number: unknown.
      {"/big.iso", "213 3000000000\r\n", "SIZE big.iso\r\n", 3000000000LL},
      {"/huge.iso", "213 5368709120\r\n", "SIZE huge.iso\r\n", 5368709120LL},
      {"/wild.iso", "213 9223372036854775808\r\n", "SIZE wild.iso\r\n", -1},
      {"/a.zip", "213 \r\n", "SIZE a.zip\r\n", -1},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.path + " " + c.reply);
    ControlPair pair;
    pair.Feed(c.reply);
    FtpReply reply(kSetupReplySize);
    EXPECT_EQ(FtpQuerySize(pair.worker(), c.path, &reply, 2000), c.size);
    EXPECT_EQ(pair.Sent(), c.sent);
    std::vector<Line> logs = pair.Logs();
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(logs[0], (Line{c.sent.substr(0, c.sent.size() - 2), LOG_RECEIVED}));
    EXPECT_EQ(pair.LogText().find("文件不存在") != std::string::npos,
              c.reply.starts_with("550"));
  }
}

TEST(FtpControlTest, SizeRefusedIsAskedOnceWithoutTheSetting) {
  ControlPair pair;
  pair.Feed("550 SIZE not allowed in ASCII mode.\r\n");
  FtpReply reply(kSetupReplySize);
  int code = 0;
  EXPECT_EQ(FtpQuerySizeInBinary(pair.worker(), "/a.zip", &reply, 2000, &code), -1);
  EXPECT_EQ(code, 550);
  EXPECT_EQ(pair.Sent(), "SIZE a.zip\r\n");
}

TEST(FtpControlTest, SizeRefusedInThisTypeIsAskedAgainAfterTypeI) {
  struct Case {
    std::string replies;
    std::string sent;
    std::int64_t size;
    int code;  // the last SIZE reply
  };
  const std::string size = "SIZE a.zip\r\n";
  const std::string again = size + "TYPE I\r\n" + size;
  const std::vector<Case> cases = {
      {"213 5\r\n", size, 5, 213},
      {"550 SIZE not allowed in ASCII mode.\r\n200 Type set to I.\r\n213 7\r\n", again, 7, 213},
      {"501 Not in this mode.\r\n200 OK\r\n213 9\r\n", again, 9, 213},
      // Unknown to the server: no other type makes it known.
      {"502 SIZE not implemented.\r\n", size, -1, 502},
      {"500 SIZE not understood.\r\n", size, -1, 500},
      {"550 No such file.\r\n200 OK\r\n550 No such file.\r\n", again, -1, 550},
      // TYPE I refused: SIZE is not asked again.
      {"550 No such file.\r\n504 Type not supported.\r\n", size + "TYPE I\r\n", -1, 550},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.replies);
    ControlPair pair;
    FtpTask(pair.worker()->task).modernFtp = true;  // the engine's own FTP asks once
    pair.Feed(c.replies);
    FtpReply reply(kSetupReplySize);
    int code = 0;
    EXPECT_EQ(FtpQuerySizeInBinary(pair.worker(), "/a.zip", &reply, 2000, &code), c.size);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(pair.Sent(), c.sent);
    const std::string log = pair.LogText();
    // A missing file is reported once, after the last answer.
    const std::size_t missing = log.find("文件不存在");
    EXPECT_EQ(missing != std::string::npos, c.code == 550);
    if (missing != std::string::npos) {
      EXPECT_EQ(log.find("文件不存在", missing + 1), std::string::npos);
    }
    EXPECT_EQ(log.find("服务器拒绝SIZE命令, 改用TYPE I重试") != std::string::npos,
              c.sent != size);
  }
}

struct CredentialCase {
  const char* address;
  std::string user;  // what the caller gave
  std::string password;
  bool result;
  std::string wantUser;
  std::string wantPassword;
  std::string wantHost;
};

TEST(FtpTaskSetupTest, CredentialsComeFromTheParametersOrTheAddress) {
  const std::string max(255, 'p');
  const std::vector<CredentialCase> cases = {
      {"ftp://host/a.zip", "", "", false, "anonymous", kAnonymousFtpPassword, "host"},
      {"ftp://host/a.zip", "bob", "pw", false, "bob", "pw", "host"},
      {"ftp://bob:s3cret@files.example:2121/pub/a.zip", "", "", true, "bob", "s3cret",
       "files.example"},
      {"FTP://bob:s3cret@10.0.0.1/a.zip", "x", "y", true, "bob", "s3cret", "10.0.0.1"},
      {"ftp://bob:@host/a.zip", "", "", true, "bob", "", "host"},
      {"ftp://bob@host/a.zip", "", "", false, "anonymous", kAnonymousFtpPassword, "host"},
      {"ftp://host:21@x/a.zip", "", "", true, "host", "21", "x"},
      {"ftp://u:p@host", "", "", true, "u", "p", "host"},
      {"fxp://bob:pw@host/a.zip", "", "", false, "anonymous", kAnonymousFtpPassword, "host"},
  };
  for (const CredentialCase& c : cases) {
    SCOPED_TRACE(c.address);
    std::string user = c.user;
    std::string password = c.password;
    std::string host = "host";
    EXPECT_EQ(ParseFtpCredentials(c.address, &user, &password, &host), c.result);
    EXPECT_EQ(user, c.wantUser);
    EXPECT_EQ(password, c.wantPassword);
    EXPECT_EQ(host, c.wantHost);
  }
  // 255 characters fit; 256 leave everything as it was.
  std::string user, password, host = "h";
  EXPECT_TRUE(ParseFtpCredentials("ftp://u:" + max + "@x/a", &user, &password, &host));
  EXPECT_EQ(password, max);
  user = password = "";
  host = "h";
  EXPECT_FALSE(ParseFtpCredentials("ftp://u:" + max + "p@x/a", &user, &password, &host));
  EXPECT_EQ(user, "anonymous");
  EXPECT_EQ(host, "h");
}

TEST(FtpTaskSetupTest, TransferTypeFollowsTheParameterOrTheExtension) {
  struct Case {
    const char* address;
    int parameter;
    const char* extensions;
    int type;
  };
  const Case cases[] = {
      {"ftp://h/a.txt", 1, ".zip", 1},
      {"ftp://h/a.zip", 2, ".zip", 2},
      {"ftp://h/a.zip", 0, ".zip", 2},
      {"ftp://h/a.zip", 3, ".zip.rar", 1},
      {"ftp://h/a.txt", 3, ".zip.rar", 2},
      {"ftp://h/a.zi", 3, ".zip.rar", 1},  // a plain substring search
      {"ftp://h/a.ZIP", 3, ".zip.rar", 2},
      {"ftp://h/readme", 3, ".zip", 1},   // no extension: bytes kept as they are
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(ChooseTransferType(c.address, c.parameter, c.extensions), c.type);
  }
}

TEST(FtpDataTest, PassiveReplyGivesAddressAndPort) {
  struct Case {
    const char* reply;
    bool ok;
    const char* address;
    int port;
  };
  const Case cases[] = {
      {"227 Entering Passive Mode (10,1,2,3,19,136).\r\n", true, "10.1.2.3", 5000},
      {"227 =(127,0,0,1,0,21)\r\n", true, "127.0.0.1", 21},
      {"227 (1, 2, 3, 4, 255, 255)\r\n", true, "1.2.3.4", 65535},
      {"227 Entering Passive Mode 10,1,2,3,19,136\r\n", false, "", 0},
      {"227 Entering Passive Mode (10,1,2,3,19)\r\n", false, "", 0},
      {"227 Entering Passive Mode (10,1,2,3,19,136\r\n", false, "", 0},
      {"227 Entering Passive Mode (10,1,2,300,19,136)\r\n", false, "", 0},
      {"227 Entering Passive Mode (10,1,2,3,19,x)\r\n", false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    PassiveAddress passive;
    EXPECT_EQ(ParsePassiveReply(c.reply, &passive), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(passive.address, c.address);
    EXPECT_EQ(passive.port, c.port);
  }
}

TEST(FtpDataTest, ExtendedPassiveReplyGivesThePort) {
  struct Case {
    const char* reply;
    bool ok;
    int port;
  };
  const Case cases[] = {
      {"229 Entering Extended Passive Mode (|||6446|)\r\n", true, 6446},
      {"229 EPSV ok (!!!1!)\r\n", true, 1},
      {"229 (|||65535|)", true, 65535},
      {"229 Entering Extended Passive Mode (|||65536|)\r\n", false, 0},
      {"229 Entering Extended Passive Mode (|||0|)\r\n", false, 0},
      {"229 Entering Extended Passive Mode (|||)\r\n", false, 0},
      {"229 Entering Extended Passive Mode (||6446|)\r\n", false, 0},
      {"229 Entering Extended Passive Mode (|1|::1|6446|)\r\n", false, 0},
      {"229 Entering Extended Passive Mode (|||6446!)\r\n", false, 0},
      {"229 Entering Extended Passive Mode (|||64x6|)\r\n", false, 0},
      {"229 Entering Extended Passive Mode |||6446|\r\n", false, 0},
      {"229 Entering Extended Passive Mode (|||6446|\r\n", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    std::uint16_t port = 0;
    EXPECT_EQ(ParseExtendedPassiveReply(c.reply, &port), c.ok);
    if (c.ok) {
      EXPECT_EQ(port, c.port);
    }
  }
}

TEST(FtpDataTest, PortCommandCarriesAddressAndPortBytes) {
  EXPECT_EQ(PortCommand("10.1.2.3", 5000), "PORT 10,1,2,3,19,136");
  EXPECT_EQ(PortCommand("127.0.0.1", 65535), "PORT 127,0,0,1,255,255");
  EXPECT_EQ(PortCommand("127.0.0.1", 255), "PORT 127,0,0,1,0,255");
}

TEST(FtpDataTest, OverlongPassiveReplyIsNotLookedInto) {
  ControlPair pair;
  pair.Feed("227 " + std::string(5200, ' ') + "(127,0,0,1,19,136)\r\n");
  PassiveAddress passive;
  FtpReply reply(kTransferReplySize);
  EXPECT_EQ(FtpEnterPassive(pair.worker(), &passive, &reply, 2000), -1);
  EXPECT_EQ(pair.Sent(), "PASV\r\n");
}

}  // namespace
}  // namespace zorvane
