#include "support/nginx_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace zorvane::testing {
namespace {

constexpr const char* kNginx = "/usr/sbin/nginx";
constexpr auto kStartBound = std::chrono::seconds(10);
constexpr int kStopBoundMs = 5000;

int OpenPidFd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// A port that was free a moment ago. nginx binds it itself; a lost race shows
// as a failed start, which is retried with another port.
uint16_t FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  uint16_t port = 0;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  if (fd >= 0) close(fd);
  return port;
}

bool CanConnect(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

std::string ReadIfPresent(const std::string& path) {
  try {
    return ReadFile(path);
  } catch (const std::exception&) {
    return {};
  }
}

std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '$') throw std::invalid_argument("nginx fixture: '$' in a fixed answer");
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

NginxFixture::NginxFixture(NginxOptions options) : options_(std::move(options)) {
  std::string err;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (StartOnce(&err)) return;
  }
  throw std::runtime_error("nginx did not start: " + err + "\n" + ErrorLog());
}

NginxFixture::~NginxFixture() { Stop(); }

std::string NginxFixture::Url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::string NginxFixture::ErrorLog() const { return ReadIfPresent(dir_.File("error.log")); }

std::string NginxFixture::ReadPidFile() const { return ReadIfPresent(dir_.File("nginx.pid")); }

bool NginxFixture::StartOnce(std::string* err) {
  port_ = FreePort();
  if (port_ == 0) {
    *err = "no free port";
    return false;
  }
  const std::string& d = dir_.path();
  std::string conf;
  // Workers of a root master would otherwise run as nobody, who cannot read
  // the private temporary folders that tests serve.
  if (geteuid() == 0) conf += "user root;\n";
  conf += "worker_processes 1;\n";
  conf += "error_log " + d + "/error.log warn;\n";
  conf += "pid " + d + "/nginx.pid;\n";
  conf += "events { worker_connections 256; }\n";
  conf += "http {\n";
  conf += "  access_log off;\n";
  conf += "  default_type application/octet-stream;\n";
  for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
    conf += "  " + std::string(temp) + "_temp_path " + d + "/" + temp + ";\n";
  }
  conf += "  server {\n";
  conf += "    listen 127.0.0.1:" + std::to_string(port_) + ";\n";
  conf += "    root " + Quoted(options_.root) + ";\n";
  if (!options_.limitRate.empty()) conf += "    limit_rate " + options_.limitRate + ";\n";
  for (const auto& f : options_.fixed) {
    conf += "    location = " + Quoted(f.path) + " {\n";
    for (const auto& [name, value] : f.headers) {
      conf += "      add_header " + Quoted(name) + " " + Quoted(value) + " always;\n";
    }
    conf += "      return " + std::to_string(f.status) + " " + Quoted(f.body) + ";\n";
    conf += "    }\n";
  }
  conf += "  }\n}\n";
  WriteFile(dir_.File("nginx.conf"), conf);

  // Everything the child needs is prepared before fork: after it, only
  // async-signal-safe calls.
  const std::string confPath = dir_.File("nginx.conf");
  const std::string errorLog = dir_.File("error.log");
  const std::string outPath = dir_.File("nginx.out");
  const std::string prefix = d + "/";
  const char* argv[] = {kNginx, "-p", prefix.c_str(), "-e", errorLog.c_str(), "-c", confPath.c_str(),
                        "-g", "daemon off;", nullptr};
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    *err = "fork failed";
    return false;
  }
  if (pid == 0) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out >= 0) {
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
    }
    execv(kNginx, const_cast<char* const*>(argv));
    _exit(127);
  }
  pid_ = pid;
  pidFd_ = OpenPidFd(pid);
  if (WaitUntilAccepting(err)) return true;
  Stop();
  return false;
}

bool NginxFixture::WaitUntilAccepting(std::string* err) {
  const auto deadline = std::chrono::steady_clock::now() + kStartBound;
  while (std::chrono::steady_clock::now() < deadline) {
    // nginx writes its pid file only after binding, so a port answered by
    // someone else who won the race is not taken for ours.
    if (ReadPidFile() == std::to_string(pid_) + "\n" && CanConnect(port_)) return true;
    // Waits on the child's end, so a failed start is seen at once.
    pollfd p{pidFd_, POLLIN, 0};
    if (poll(&p, 1, 10) > 0) {
      *err = "nginx exited during start-up";
      return false;
    }
  }
  *err = "port " + std::to_string(port_) + " not accepting in time";
  return false;
}

void NginxFixture::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  pollfd p{pidFd_, POLLIN, 0};
  // The whole group, so that no worker outlives its master and keeps the port.
  if (pidFd_ < 0 || poll(&p, 1, kStopBoundMs) <= 0) kill(-pid_, SIGKILL);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  if (pidFd_ >= 0) close(pidFd_);
  pidFd_ = -1;
  pid_ = -1;
}

}  // namespace zorvane::testing
