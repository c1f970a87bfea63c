// A real FTP server (vsftpd) for tests: started as a child process on
// 127.0.0.1 at a free port, serving one folder to anonymous users, in passive
// mode or with passive mode refused (so that clients must use PORT). Its
// configuration and log live in a temporary folder of its own.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "support/server_process.h"
#include "support/loopback.h"
#include "support/test_files.h"

namespace zorvane::testing {

struct FtpServerOptions {
  std::string root = {};  // folder served at "/"
  bool passive = true;    // false: PASV is refused
  int maxRate = 0;        // bytes per second per session; 0: no limit
};

class FtpFixture {
 public:
  // Starts vsftpd and returns once it greets on its port. Throws
  // std::runtime_error (with its log) when it does not come up.
  // The child gets SIGTERM if the creating thread ends, so create it on the
  // thread that owns the test.
  explicit FtpFixture(FtpServerOptions options);
  ~FtpFixture();
  FtpFixture(const FtpFixture&) = delete;
  FtpFixture& operator=(const FtpFixture&) = delete;

  uint16_t port() const { return port_; }
  // "ftp://127.0.0.1:<port>" followed by path.
  std::string Url(std::string_view path) const;
  pid_t pid() const { return server_.pid(); }
  // The server's protocol log and its own output.
  std::string Log() const;

  // SIGTERM to the server and its sessions, SIGKILL when they have not ended
  // within a few seconds; reaps it. Safe to call twice.
  void Stop();

 private:
  bool StartOnce(std::string* err);
  bool WaitUntilGreeting(std::string* err);

  FtpServerOptions options_;
  TempDir dir_;
  std::string banner_;
  uint16_t port_ = 0;
  ServerProcess server_;
};

}  // namespace zorvane::testing
