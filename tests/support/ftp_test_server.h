// A scripted FTP server on 127.0.0.1 (or ::1) for tests. It records every
// byte each control connection sends, serves files from memory in passive
// mode (a data listener on a free port per PASV or EPSV) or active mode (it connects back to the
// PORT address), honours REST, and lets a test replace any reply or cut a
// data connection, so that tests can check both the exact commands a client
// sends and how it copes with odd or failing servers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zorvane::testing {

class FtpTestServer {
 public:
  // Called for every command (the line without CR LF) of control connection
  // `connection` (0 for the first accepted, and so on). A value is sent as
  // the whole reply, CR LF included, instead of the server's own, and the
  // command has no other effect, except REST, which moves the restart marker
  // whenever the reply sent starts with "350".
  using Override =
      std::function<std::optional<std::string>(const std::string& command, int connection)>;
  // Bytes after which the data connection of a RETR on control connection
  // `connection` is closed; none to send the whole rest of the file.
  using Cut = std::function<std::optional<std::size_t>(int connection)>;
  // How SIZE is answered for a file the server has.
  enum class SizeAnswer {
    kSize,            // "213 <size>"
    kBinaryOnly,      // "550 SIZE not allowed in ASCII mode." until TYPE I on that connection
    kNotImplemented,  // "502 SIZE not implemented.", as for any unknown command
  };

  // Listens on 127.0.0.1 (or the loopback address given, such as "::1") at a
  // free port; so do its data listeners. Throws std::system_error when the
  // socket cannot be set up.
  explicit FtpTestServer(std::string address = "127.0.0.1");
  ~FtpTestServer();
  FtpTestServer(const FtpTestServer&) = delete;
  FtpTestServer& operator=(const FtpTestServer&) = delete;

  uint16_t port() const { return port_; }
  // "ftp://127.0.0.1:<port>" ("ftp://[::1]:<port>") followed by path.
  std::string Url(std::string_view path) const;
  // "ftp://<authority>@127.0.0.1:<port>" followed by path.
  std::string UrlWithLogin(std::string_view authority, std::string_view path) const;

  // A file, named as SIZE and RETR name it (no leading "/").
  void AddFile(std::string name, std::string data);
  // The whole welcome, CR LF included; "220 Zorvane test server ready.\r\n" by default.
  void SetWelcome(std::string text);
  void SetOverride(Override answer);
  void SetCut(Cut cut);
  void SetSizeAnswer(SizeAnswer answer);
  // Data connections send at most this many bytes per second; 0: no limit.
  void SetDataRate(std::size_t bytesPerSecond);
  // The address that PASV answers name, as "a,b,c,d"; the data listener
  // itself stays on the server's address.
  void SetPassiveAddress(std::string numbers);

  // Bytes received on each control connection, in the order of connection.
  std::vector<std::string> Transcripts() const;
  int ConnectionsAccepted() const;
  bool WaitForConnections(int n, std::chrono::milliseconds bound) const;
  // Data connections the server made to PORT addresses.
  int ActiveConnectionsMade() const;
  // File bytes sent so far on all data connections.
  std::uint64_t DataBytesSent() const;
  bool WaitForDataBytesSent(std::uint64_t n, std::chrono::milliseconds bound) const;

  // Closes the listener and every connection, joins all threads.
  void Stop();

 private:
  struct Session;

  void AcceptLoop();
  void Serve(int fd, int index);
  std::string Answer(Session& session, const std::string& command);
  // A new data listener for the session; its port, 0 when none.
  uint16_t OpenPassiveListener(Session& session);
  std::string Passive(Session& session);
  std::string ExtendedPassive(Session& session);
  std::string Retrieve(Session& session, const std::string& name);
  int OpenDataConnection(Session& session);
  bool SendData(int fd, std::string_view data);
  bool SendText(int fd, std::string_view text);
  bool Stopping() const;
  void Track(int fd);
  void Untrack(int fd);

  std::string address_;
  uint16_t port_ = 0;
  int listenFd_ = -1;
  int wakePipe_[2] = {-1, -1};

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool stopping_ = false;
  std::map<std::string, std::string> files_;
  std::string welcome_ = "220 Zorvane test server ready.\r\n";
  Override override_;
  Cut cut_;
  SizeAnswer sizeAnswer_ = SizeAnswer::kSize;
  std::size_t dataRate_ = 0;
  std::string passiveAddress_ = "127,0,0,1";
  std::vector<std::string> transcripts_;
  int accepted_ = 0;
  int activeConnections_ = 0;
  std::uint64_t dataBytesSent_ = 0;
  std::set<int> openFds_;
  std::vector<std::thread> connectionThreads_;
  std::thread acceptThread_;
};

}  // namespace zorvane::testing
