// Self-tests of the scripted HTTP server and the test file helpers, through a
// plain blocking socket client.
#include "support/http_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/test_files.h"

namespace zorvane::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto kBound = 5s;

// A minimal client: every receive is bounded by kBound so a broken server
// fails the test instead of hanging it.
class Client {
 public:
  // The connect result is only recorded in connected_, so tests check connected() before relying
  // on the socket. The receive timeout makes each recv fail after kBound instead of blocking
  // forever.
  explicit Client(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    // kBound counts 5 seconds, so tv is {5, 0}: a five-second limit on each recv.
    timeval tv{static_cast<time_t>(kBound.count()), 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  // A Client still open when it goes out of scope is closed here, and the server then sees it as a
  // client close.
  ~Client() { Close(); }

  bool connected() const { return connected_; }
  // fd_ is reset to -1, so an explicit Close followed by the destructor's Close does not close the
  // descriptor twice.
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  bool Send(std::string_view data) {
    // MSG_NOSIGNAL makes a write to a connection the server has already closed return an error
    // instead of raising SIGPIPE in the test process. A partial send counts as failure.
    return send(fd_, data.data(), data.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(data.size());
  }
  // One recv; appends to out. Returns its result and keeps errno in lastErrno.
  ssize_t RecvOnce(std::string& out, size_t max = 65536) {
    // recv writes into a buffer of max bytes, so max caps how much a single call can append.
    std::string buf(max, '\0');
    ssize_t r = recv(fd_, buf.data(), max, 0);
    // errno is captured at once, before later calls can overwrite it. It is 0 whenever recv
    // returned data or end of stream, so a nonzero value here means a timeout or a reset.
    lastErrno = r < 0 ? errno : 0;
    if (r > 0) out.append(buf.data(), static_cast<size_t>(r));
    return r;
  }
  // Reads until the server ends the connection (EOF or error, see lastErrno).
  std::string ReadToEnd() {
    std::string out;
    // The loop stops on 0 (an orderly close) or -1 (an error or the kBound timeout). Callers then
    // read lastErrno to tell a clean end (0) from ECONNRESET or a timeout.
    while (RecvOnce(out) > 0) {
    }
    return out;
  }
  std::string ReadExactly(size_t n) {
    std::string out;
    // Each call asks only for the bytes still missing, so nothing past n is consumed from the
    // socket. On a close, error or timeout the loop stops early and returns fewer than n bytes.
    while (out.size() < n && RecvOnce(out, n - out.size()) > 0) {
    }
    return out;
  }
  // True when nothing arrives and the connection stays open for d.
  bool QuietFor(std::chrono::milliseconds d) {
    pollfd p{fd_, POLLIN, 0};
    // poll returns 0 only on timeout. Arriving data, an EOF or a reset all make the socket
    // readable and give 1, so any of them makes QuietFor false.
    return poll(&p, 1, static_cast<int>(d.count())) == 0;
  }

  // Overwritten by every RecvOnce, so it describes the last call only.
  int lastErrno = 0;

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// Builds a complete GET head ending in the blank line. extra must carry its own CRLF, as in
// Get("/c", "Range: bytes=5-9\r\n").
std::string Get(std::string_view target, std::string_view extra = "") {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(extra) +
         "\r\n";
}

TEST(HttpTestServerTest, RecordsRequestsExactlyInOrderWithTheirConnection) {
  HttpTestServer server([](const Request&, int) { return Response::Text(200, "OK", "hi"); });
  // The lower-case "range" header checks that header names match regardless of case. bytes=123-
  // has no end, and it yields rangeStart 123.
  const std::string first = "GET /a?x=1 HTTP/1.1\r\nHost: h\r\nrange: bytes=123-\r\n\r\n";
  // The value "  spaced " checks that surrounding whitespace is trimmed. Content-Length 4 makes
  // the server take the "body" that follows as this request's body, not as the start of another
  // request.
  const std::string second = "POST /b HTTP/1.0\r\nX-Odd:  spaced \r\nContent-Length: 4\r\n\r\n";
  const std::string third = Get("/c", "Range: bytes=5-9\r\n");
  const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi";

  Client a(server.port());
  ASSERT_TRUE(a.connected());
  // Two requests written at once on one connection, the second with a body.
  ASSERT_TRUE(a.Send(first + second + "body"));
  // Two whole answers on one socket show that the second request on connection 0 was also served.
  EXPECT_EQ(a.ReadExactly(2 * answer.size()), answer + answer);
  Client b(server.port());
  ASSERT_TRUE(b.Send(third));
  EXPECT_EQ(b.ReadExactly(answer.size()), answer);

  // The server records requests on its own thread, so the test waits for all three before reading
  // them.
  ASSERT_TRUE(server.WaitForRequests(3, kBound));
  // Requests() keeps each head byte for byte, without the body that followed the second one.
  EXPECT_EQ(server.Requests(), (std::vector<std::string>{first, second, third}));
  std::vector<Request> parsed = server.ParsedRequests();
  ASSERT_EQ(parsed.size(), 3u);
  // connection is the zero-based order of accepts: a is 0 and b is 1.
  EXPECT_EQ(parsed[0].connection, 0);
  EXPECT_EQ(parsed[0].method, "GET");
  EXPECT_EQ(parsed[0].target, "/a?x=1");
  EXPECT_EQ(parsed[0].version, "HTTP/1.1");
  EXPECT_EQ(parsed[0].Header("HOST"), "h");
  EXPECT_EQ(parsed[0].rangeStart, 123u);
  EXPECT_EQ(parsed[1].connection, 0);
  EXPECT_EQ(parsed[1].method, "POST");
  EXPECT_EQ(parsed[1].Header("x-odd"), "spaced");
  EXPECT_EQ(parsed[1].body, "body");
  // A missing header gives nullopt, not an empty string, and no Range header leaves rangeStart
  // empty.
  EXPECT_EQ(parsed[1].Header("Range"), std::nullopt);
  EXPECT_EQ(parsed[1].rangeStart, std::nullopt);
  EXPECT_EQ(parsed[2].connection, 1);
  EXPECT_EQ(parsed[2].rangeStart, 5u);
  // Two Client objects give two accepts; the pipelined second request added none.
  EXPECT_EQ(server.ConnectionsAccepted(), 2);
}

TEST(HttpTestServerTest, HandlerSeesTheRequestIndex) {
  HttpTestServer server([](const Request&, int index) {
    // index counts requests over the server's life from 0. The three connections therefore get the
    // bodies "0", "1" and "2", each with Content-Length 1.
    return Response::Text(200, "OK", std::to_string(index));
  });
  for (int i = 0; i < 3; ++i) {
    Client c(server.port());
    ASSERT_TRUE(c.Send(Get("/")));
    std::string expected = "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n" + std::to_string(i);
    EXPECT_EQ(c.ReadExactly(expected.size()), expected);
  }
}

TEST(HttpTestServerTest, ServeFileAnswersWithTheWholeFileOrFromTheRangeStart) {
  const std::string data = RandomBytes(1000, 7);
  HttpTestServer server([&](const Request& r, int) {
    // With honourRange false, ServeFile ignores the Range header and sends the whole file with
    // 200, as the "/ignore" case expects.
    return ServeFile(r, data, /*honourRange=*/r.target != "/ignore");
  });
  struct Case {
    std::string target;
    std::string range;
    std::string expected;
  };
  const Case cases[] = {
      {"/f", "", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + data},
      {"/f", "Range: bytes=0-\r\n",
       "HTTP/1.1 206 Partial Content\r\nContent-Length: 1000\r\nContent-Range: bytes 0-999/1000\r\n\r\n" +
           data},
      {"/f", "Range: bytes=100-\r\n",
       "HTTP/1.1 206 Partial Content\r\nContent-Length: 900\r\nContent-Range: bytes 100-999/1000\r\n\r\n" +
           data.substr(100)},
      {"/f", "Range: bytes=999-\r\n",
       "HTTP/1.1 206 Partial Content\r\nContent-Length: 1\r\nContent-Range: bytes 999-999/1000\r\n\r\n" +
           data.substr(999)},
      {"/f", "Range: bytes=1000-\r\n",
       "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */1000\r\nContent-Length: 0\r\n\r\n"},
      {"/ignore", "Range: bytes=100-\r\n", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + data},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target + " " + c.range);
    // Each case uses a fresh connection carrying a single request.
    Client client(server.port());
    ASSERT_TRUE(client.Send(Get(c.target, c.range)));
    EXPECT_EQ(client.ReadExactly(c.expected.size()), c.expected);
  }
}

TEST(HttpTestServerTest, BuiltAndRawHeadsGoOutExactly) {
  struct Case {
    std::string name;
    Response response;
    std::string expected;
  };
  Response withHeaders = Response::Text(200, "OK", "abc");
  // AddHeader returns the Response, so the calls chain. Added headers go out after Content-Length,
  // in the order they were added.
  withHeaders.AddHeader("Set-Cookie", "sid=1; path=/").AddHeader("Content-Disposition",
                                                                  "attachment; filename=a.mp4");
  // Raw sends the head string exactly as given, with no Content-Length, so malformed heads can be
  // served; "no length" is the body.
  Response junk = Response::Raw("junk\r\nHTTP/1.1 200 OK\r\nServer: x\r\n\r\n", "no length");
  junk.closeWhenDone = true;
  const Case cases[] = {
      {"redirect", Redirect(302, "http://127.0.0.1:1/next", {{"Set-Cookie", "sid=2"}}),
       "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/next\r\nSet-Cookie: sid=2\r\n"
       "Content-Length: 0\r\n\r\n"},
      {"301", Redirect(301, "/moved"),
       "HTTP/1.1 301 Moved Permanently\r\nLocation: /moved\r\nContent-Length: 0\r\n\r\n"},
      {"headers", withHeaders,
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nSet-Cookie: sid=1; path=/\r\n"
       "Content-Disposition: attachment; filename=a.mp4\r\n\r\nabc"},
      {"raw", junk, "junk\r\nHTTP/1.1 200 OK\r\nServer: x\r\n\r\nno length"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy is taken because cases is const and closeWhenDone must be set on it.
    Response response = c.response;
    response.closeWhenDone = true;  // lets the client read to the end
    // A server is built for each case. The handler captures response by reference, and that copy
    // lives for the whole iteration while the server runs.
    HttpTestServer server([&](const Request&, int) { return response; });
    Client client(server.port());
    ASSERT_TRUE(client.Send(Get("/")));
    // The raw case has no length, so only the close ends it. ReadToEnd therefore both collects
    // every byte and proves the server closed.
    EXPECT_EQ(client.ReadToEnd(), c.expected);
    EXPECT_EQ(client.lastErrno, 0);
  }
}

TEST(HttpTestServerTest, FaultsCutTheBodyAfterTheGivenBytes) {
  // 100000 bytes cannot go out in a single send, so each cut point falls inside the body.
  const std::string body = RandomBytes(100000, 3);
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n";
  enum class Fault { kClose, kReset, kStall };
  struct Case {
    const char* name;
    Fault fault;
    size_t after;
  };
  // Each fault is tried at 0, right after the head, and part way through the body. 70000 is more
  // than the 65536 bytes a single RecvOnce takes, so the stall case needs several reads.
  const Case cases[] = {
      {"close at 0", Fault::kClose, 0},      {"close at 1000", Fault::kClose, 1000},
      {"reset at 0", Fault::kReset, 0},      {"reset at 5000", Fault::kReset, 5000},
      {"stall at 0", Fault::kStall, 0},      {"stall at 70000", Fault::kStall, 70000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpTestServer server([&](const Request& r, int) {
      Response resp = ServeFile(r, body);
      // closeAfter, resetAfter and stallAfter count body bytes only, so the head always goes out
      // whole, as expected shows.
      if (c.fault == Fault::kClose) resp.closeAfter = c.after;
      if (c.fault == Fault::kReset) resp.resetAfter = c.after;
      if (c.fault == Fault::kStall) resp.stallAfter = c.after;
      return resp;
    });
    Client client(server.port());
    ASSERT_TRUE(client.Send(Get("/")));
    // For example, "close at 1000" expects the head plus body bytes 0 to 999.
    const std::string expected = head + body.substr(0, c.after);
    switch (c.fault) {
      case Fault::kClose:
        EXPECT_EQ(client.ReadToEnd(), expected);
        EXPECT_EQ(client.lastErrno, 0);  // a clean end of stream
        break;
      case Fault::kReset:
        EXPECT_EQ(client.ReadToEnd(), expected);
        // After the bytes sent before it, the reset makes recv fail with ECONNRESET.
        EXPECT_EQ(client.lastErrno, ECONNRESET);
        break;
      case Fault::kStall:
        // A stalled connection stays open, so ReadToEnd would only end at the kBound timeout. The
        // test reads just the known count instead.
        EXPECT_EQ(client.ReadExactly(expected.size()), expected);
        EXPECT_TRUE(client.QuietFor(200ms));
        // A 0ms wait only checks the current state: connection 0 is still open on the client side.
        EXPECT_FALSE(server.WaitForClientClose(0, 0ms));
        client.Close();
        // The server notices the client's close even while it is stalled in the middle of a
        // response.
        EXPECT_TRUE(server.WaitForClientClose(0, kBound));
        break;
    }
  }
}

TEST(HttpTestServerTest, SendsTheHeadInPieces) {
  // The head is 428 bytes. Pieces of 100, 50 and 200 cover its first 350 bytes, and the last 78
  // bytes go out with "tail".
  const std::string head = "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(400, 'p') + "\r\n\r\n";
  HttpTestServer server([&](const Request&, int) {
    Response r = Response::Raw(head, "tail");
    r.headPieces = {100, 50, 200};
    // A 300ms gap between pieces puts each piece in its own recv. The running totals after the
    // first three reads are then 100, 150 and 350.
    r.pieceGap = 300ms;
    r.closeWhenDone = true;
    return r;
  });
  Client client(server.port());
  ASSERT_TRUE(client.Send(Get("/")));
  // Each piece is readable on its own before the next one is sent.
  std::vector<size_t> boundaries;
  std::string got;
  while (client.RecvOnce(got) > 0) boundaries.push_back(got.size());
  EXPECT_EQ(got, head + "tail");
  // At least one more read carries the rest of the head and the body.
  ASSERT_GE(boundaries.size(), 4u);
  EXPECT_EQ(boundaries[0], 100u);
  EXPECT_EQ(boundaries[1], 150u);
  EXPECT_EQ(boundaries[2], 350u);
}

TEST(HttpTestServerTest, ThrottledBodyKeepsToTheRate) {
  const std::string body = RandomBytes(50000, 5);
  HttpTestServer server([&](const Request& r, int) {
    Response resp = ServeFile(r, body);
    // 100000 bytes per second puts the ideal time for the 50000-byte body at 500ms.
    resp.bytesPerSecond = 100000;
    return resp;
  });
  Client client(server.port());
  // The clock starts before the request is sent, so the timing covers the whole exchange.
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(client.Send(Get("/")));
  const std::string expected = "HTTP/1.1 200 OK\r\nContent-Length: 50000\r\n\r\n" + body;
  EXPECT_EQ(client.ReadExactly(expected.size()), expected);
  auto elapsed = std::chrono::steady_clock::now() - start;
  // 50000 bytes at 100000 bytes per second cannot arrive in much under half a second.
  EXPECT_GE(elapsed, 400ms);
}

TEST(HttpTestServerTest, RefusedConnectionIsClosedWithoutAnAnswer) {
  HttpTestServer server([](const Request&, int) { return Response::Text(200, "OK", "x"); });
  // The predicate receives the zero-based index of each accepted connection. Only connection 0 is
  // refused.
  server.RefuseConnections([](int connection) { return connection == 0; });
  Client refused(server.port());
  ASSERT_TRUE(refused.connected());
  // A refused connection closes without a single byte, which the client sees as a clean EOF with
  // lastErrno 0.
  EXPECT_EQ(refused.ReadToEnd(), "");
  EXPECT_EQ(refused.lastErrno, 0);

  Client served(server.port());
  ASSERT_TRUE(served.Send(Get("/")));
  const std::string expected = "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx";
  EXPECT_EQ(served.ReadExactly(expected.size()), expected);
  // The refused connection still counts as accepted. That gives two connections but only one
  // parsed request, from connection 1.
  EXPECT_TRUE(server.WaitForConnections(2, kBound));
  std::vector<Request> parsed = server.ParsedRequests();
  ASSERT_EQ(parsed.size(), 1u);
  EXPECT_EQ(parsed[0].connection, 1);
}

TEST(HttpTestServerTest, CloseWithoutAnswerAndSilenceAfterTheRequest) {
  HttpTestServer server([](const Request& r, int) {
    // CloseWithoutAnswer ends the connection after the request has been read; Silence keeps it
    // open and sends nothing.
    return r.target == "/close" ? Response::CloseWithoutAnswer() : Response::Silence();
  });
  Client closing(server.port());
  ASSERT_TRUE(closing.Send(Get("/close")));
  EXPECT_EQ(closing.ReadToEnd(), "");
  EXPECT_EQ(closing.lastErrno, 0);

  Client silent(server.port());
  ASSERT_TRUE(silent.Send(Get("/silent")));
  // Waiting until both requests are recorded ensures the silent one was read. The quiet that
  // follows then comes from the handler, not from a slow server.
  ASSERT_TRUE(server.WaitForRequests(2, kBound));
  EXPECT_TRUE(silent.QuietFor(200ms));
}

TEST(HttpTestServerTest, ClientCloseIsSeenWhileIdleAndWhileSending) {
  // 8 << 20 is 8 MiB, far more than the socket buffers hold, so the server is still sending when
  // the reader closes.
  const std::string big = RandomBytes(8 << 20, 9);
  HttpTestServer server([&](const Request& r, int) { return ServeFile(r, big); });
  Client idle(server.port());
  // The test waits for the accept, so the close lands on server-side connection 0, which has no
  // request.
  ASSERT_TRUE(server.WaitForConnections(1, kBound));
  idle.Close();
  EXPECT_TRUE(server.WaitForClientClose(0, kBound));

  // The client gives up in the middle of a body larger than the socket buffers.
  Client reader(server.port());
  ASSERT_TRUE(reader.Send(Get("/")));
  // Only the first 1000 bytes of the response are read, and the rest of the send stays pending on
  // the server.
  EXPECT_EQ(reader.ReadExactly(1000).size(), 1000u);
  reader.Close();
  // Connection 1 is the reader. The server must see its close while a send is in progress.
  EXPECT_TRUE(server.WaitForClientClose(1, kBound));
}

TEST(HttpTestServerTest, StopEndsStallsAndBlockedSendsAndRefusesNewConnections) {
  // 32 << 20 is 33554432 bytes, the Content-Length in stallExpected.
  const std::string big = RandomBytes(32 << 20, 11);
  // The server is held in a unique_ptr so the test can destroy it at a chosen point after Stop.
  auto server = std::make_unique<HttpTestServer>([&](const Request& r, int) {
    Response resp = ServeFile(r, big);
    if (r.target == "/stall") resp.stallAfter = 10;
    // At 10 bytes per second the slow response would last far longer than the test.
    if (r.target == "/slow") resp.bytesPerSecond = 10;
    return resp;
  });
  const uint16_t port = server->port();
  // idle connects but never sends a request.
  Client stalled(port), blocked(port), slow(port), idle(port);
  ASSERT_TRUE(stalled.Send(Get("/stall")));
  ASSERT_TRUE(blocked.Send(Get("/big")));  // never read: the server's send blocks
  ASSERT_TRUE(slow.Send(Get("/slow")));
  const std::string stallExpected =
      "HTTP/1.1 200 OK\r\nContent-Length: 33554432\r\n\r\n" + big.substr(0, 10);
  // The stall prefix and the first byte of the slow answer show that both handlers are running
  // before Stop.
  EXPECT_EQ(stalled.ReadExactly(stallExpected.size()), stallExpected);
  EXPECT_EQ(slow.ReadExactly(1), "H");
  ASSERT_TRUE(server->WaitForRequests(3, kBound));
  // With four connections and three requests, Stop meets a stall, a blocked send, a throttled send
  // and an idle connection.
  ASSERT_TRUE(server->WaitForConnections(4, kBound));
  server->Stop();
  // blocked and slow still have unread bytes buffered. Only stalled and idle can show at once
  // whether Stop ended them with a clean close and no further data.
  for (Client* c : {&stalled, &idle}) {
    EXPECT_EQ(c->ReadToEnd(), "");
    EXPECT_EQ(c->lastErrno, 0);
  }
  server.reset();  // a second stop from the destructor is harmless
  // Once the server is destroyed nothing listens on the port, so the connect fails.
  Client late(port);
  EXPECT_FALSE(late.connected());
}

TEST(HttpTestServerTest, DefaultHandlerAnswers404) {
  // Without a handler, the server answers every request with 404 and an empty body.
  HttpTestServer server;
  Client c(server.port());
  ASSERT_TRUE(c.Send(Get("/")));
  const std::string expected = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
  EXPECT_EQ(c.ReadExactly(expected.size()), expected);
  // Url joins the loopback address, the port and the given path.
  EXPECT_EQ(server.Url("/x"), "http://127.0.0.1:" + std::to_string(server.port()) + "/x");
}

TEST(TestFilesTest, DigestsRandomBytesAndTempDir) {
  // These are the standard SHA-256 test vectors for "" and "abc", in lowercase hex.
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // RandomBytes is fixed for a given seed and differs between seeds. A shorter call is a prefix of
  // a longer one with the same seed.
  EXPECT_EQ(RandomBytes(1001, 1), RandomBytes(1001, 1));
  EXPECT_NE(RandomBytes(1001, 1), RandomBytes(1001, 2));
  EXPECT_EQ(RandomBytes(1001, 1).substr(0, 500), RandomBytes(500, 1));
  std::string folder;
  {
    TempDir dir;
    folder = dir.path();
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    const std::string data = RandomBytes(70000, 4);
    // The subdirectory is created before WriteFile is given a path inside it.
    std::filesystem::create_directory(dir.File("sub"));
    WriteFile(dir.File("sub/f.bin"), data);
    EXPECT_EQ(ReadFile(dir.File("sub/f.bin")), data);
    EXPECT_EQ(Sha256OfFile(dir.File("sub/f.bin")), Sha256Hex(data));
    // A missing file raises std::runtime_error rather than returning an empty string.
    EXPECT_THROW(ReadFile(dir.File("missing")), std::runtime_error);
  }
  // Leaving the scope removes the temporary directory together with its subdirectory and file.
  EXPECT_FALSE(std::filesystem::exists(folder));
}

}  // namespace
}  // namespace zorvane::testing
