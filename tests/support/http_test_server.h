// A scripted HTTP/1.x server on 127.0.0.1 (or ::1) for tests. It records every request
// head byte for byte and answers each one with whatever the test's handler
// returns, including broken answers and faults (cut, reset, stalled, slow or
// split responses), so that tests can check both what a client sends and how
// it copes with what it gets back.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace zorvane::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string raw;  // the head exactly as received, up to and including CR LF CR LF
  std::string body;  // read only when the head carries Content-Length
  std::string method;
  std::string target;
  std::string version;
  HeaderList headers;  // in order, names and values as sent (values trimmed)
  int connection = -1;  // 0 for the first accepted connection, and so on
  // N of a "Range: bytes=N-" or "Range: bytes=N-M" line.
  std::optional<uint64_t> rangeStart;
  // M of a "Range: bytes=N-M" line.
  std::optional<uint64_t> rangeEnd;

  // Value of the first header with this name (case-insensitive), or nullopt.
  std::optional<std::string> Header(std::string_view name) const;
};

// What to send back, and how. The head is either built from status, reason
// and headers, or taken verbatim from rawHead. Byte counts of the faults count
// body bytes only, after the whole head has been sent.
struct Response {
  int status = 200;
  std::string reason = "OK";
  HeaderList headers;
  std::optional<std::string> rawHead;  // sent instead of the built head when set
  std::string body;

  std::optional<size_t> closeAfter;  // close (FIN) after this many body bytes
  std::optional<size_t> resetAfter;  // reset (RST) after this many body bytes
  std::optional<size_t> stallAfter;  // then send nothing until the client closes or Stop()
  std::vector<size_t> headPieces;  // send the head in pieces of these sizes, rest last
  std::chrono::milliseconds pieceGap{30};
  size_t bytesPerSecond = 0;  // body throttle; 0 sends at full speed
  bool closeWhenDone = false;  // close after the body instead of awaiting another request

  Response& AddHeader(std::string name, std::string value);
  // The head as it goes on the wire.
  std::string Head() const;

  // head and body are sent verbatim (junk, odd status lines, no Content-Length...).
  static Response Raw(std::string head, std::string body = {});
  // A status with a body and a Content-Length.
  static Response Text(int status, std::string reason, std::string body);
  // Reads the request and sends nothing, keeping the connection open.
  static Response Silence();
  // Reads the request and closes the connection without answering.
  static Response CloseWithoutAnswer();
};

// 200 with Content-Length and the whole data, or, when the request has a
// "Range: bytes=N-" line, 206 with Content-Range and Content-Length from N to
// the end, or to M of "bytes=N-M" (416 when N is past the end). honourRange
// false answers 200 always.
Response ServeFile(const Request& request, std::string_view data, bool honourRange = true);
// A redirect with Location, Content-Length: 0 and the extra headers.
Response Redirect(int status, std::string location, HeaderList extraHeaders = {});

class HttpTestServer {
 public:
  // Called on the connection's thread; may run on several threads at once.
  // requestIndex is the request's place in Requests().
  using Handler = std::function<Response(const Request&, int requestIndex)>;

  // Listens on 127.0.0.1 (or the loopback address given, such as "::1") at a
  // free port. Without a handler every request gets 404. Throws
  // std::system_error when the socket cannot be set up.
  explicit HttpTestServer(Handler handler = {}, std::string address = "127.0.0.1");
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" ("http://[::1]:<port>") followed by path.
  std::string Url(std::string_view path = "/") const;

  void SetHandler(Handler handler);
  // Connections whose index satisfies the predicate are accepted and closed at
  // once, before anything is read or sent.
  void RefuseConnections(std::function<bool(int connection)> predicate);

  std::vector<std::string> Requests() const;  // raw heads, in arrival order
  std::vector<Request> ParsedRequests() const;
  bool WaitForRequests(size_t n, std::chrono::milliseconds bound) const;

  int ConnectionsAccepted() const;
  bool WaitForConnections(int n, std::chrono::milliseconds bound) const;
  // Every byte sent so far, heads included, on all connections.
  uint64_t BytesSent() const;
  bool WaitForBytesSent(uint64_t n, std::chrono::milliseconds bound) const;
  // True once the client has closed connection `connection` (end of stream or
  // a reset seen by the server), within the bound.
  bool WaitForClientClose(int connection, std::chrono::milliseconds bound) const;

  // Closes the listener and every connection, ends stalls, joins all threads.
  void Stop();

 private:
  void AcceptLoop();
  void Serve(int fd, int index);
  bool Send(int fd, std::string_view data, size_t bytesPerSecond);
  bool SleepUnlessStopping(std::chrono::milliseconds d);
  // Waits, without sending, until the client closes or Stop(); drains input.
  void AwaitClientClose(int fd, int index);
  void MarkClientClosed(int index);

  std::string address_;
  uint16_t port_ = 0;
  int listenFd_ = -1;
  int wakePipe_[2] = {-1, -1};

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool stopping_ = false;
  Handler handler_;
  std::function<bool(int)> refuse_;
  std::vector<Request> requests_;
  int accepted_ = 0;
  uint64_t bytesSent_ = 0;
  std::set<int> clientClosed_;
  std::set<int> openFds_;
  std::vector<std::thread> connectionThreads_;
  std::thread acceptThread_;
};

}  // namespace zorvane::testing
