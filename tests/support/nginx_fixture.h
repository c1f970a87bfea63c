// A real nginx for tests: started as a child process on 127.0.0.1 (or ::1)
// at a free port, serving one folder with byte ranges, optionally rate-limited per
// connection and with fixed answers at chosen paths. Its files (configuration,
// error log, pid) live in a temporary folder of its own.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/server_process.h"
#include "support/loopback.h"
#include "support/test_files.h"

namespace zorvane::testing {

struct NginxOptions {
  std::string root = {};  // folder served at "/"
  std::string address = "127.0.0.1";  // loopback address listened on, "::1" for IPv6
  std::string limitRate = {};  // nginx limit_rate per connection, e.g. "1m"; empty: no limit

  // An exact path answered with a fixed status and body (no "$" in the body:
  // nginx would read it as a variable) plus extra headers.
  struct FixedAnswer {
    std::string path;
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  std::vector<FixedAnswer> fixed = {};

  // Set both for https: the server's certificate (its chain, leaf first) and key.
  std::string certificate = {};
  std::string certificateKey = {};
};

class NginxFixture {
 public:
  // Starts nginx and returns once its port accepts connections. Throws
  // std::runtime_error (with the error log) when it does not come up.
  // The child gets SIGTERM if the creating thread ends, so create it on the
  // thread that owns the test.
  explicit NginxFixture(NginxOptions options);
  ~NginxFixture();
  NginxFixture(const NginxFixture&) = delete;
  NginxFixture& operator=(const NginxFixture&) = delete;

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" (https:// with a certificate; "[::1]" for
  // IPv6) followed by path.
  std::string Url(std::string_view path = "/") const;
  pid_t pid() const { return server_.pid(); }
  std::string ErrorLog() const;

  // SIGTERM to nginx and its workers, SIGKILL to what is left of them after a
  // few seconds; reaps it. Safe to call twice.
  void Stop();

 private:
  bool StartOnce(std::string* err);
  bool WaitUntilAccepting(std::string* err);
  std::string ReadPidFile() const;

  NginxOptions options_;
  TempDir dir_;
  uint16_t port_ = 0;
  ServerProcess server_;
};

}  // namespace zorvane::testing
