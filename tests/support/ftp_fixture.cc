#include "support/ftp_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <stdexcept>

namespace zorvane::testing {
namespace {

constexpr const char* kVsftpd = "/usr/sbin/vsftpd";
constexpr auto kStartBound = std::chrono::seconds(10);
// Passive data ports come from a window below the ports the system hands out
// for outgoing connections; vsftpd tries another one when a port is taken.
constexpr int kPassiveWindow = 200;
constexpr int kPassiveLow = 20000;
constexpr int kPassiveHigh = 32000;

// The first bytes the server at port sends within timeoutMs; empty when it
// cannot be reached.
std::string Greeting(uint16_t port, int timeoutMs) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  std::string text;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    pollfd p{fd, POLLIN, 0};
    char buf[512];
    if (poll(&p, 1, timeoutMs) > 0) {
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n > 0) text.assign(buf, static_cast<size_t>(n));
    }
  }
  close(fd);
  return text;
}

}  // namespace

FtpFixture::FtpFixture(FtpServerOptions options) : options_(std::move(options)) {
  std::random_device seed;
  banner_ = "Zorvane test vsftpd " + std::to_string(seed());
  std::string err;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (StartOnce(&err)) return;
  }
  throw std::runtime_error("vsftpd did not start: " + err + "\n" + Log());
}

FtpFixture::~FtpFixture() { Stop(); }

std::string FtpFixture::Url(std::string_view path) const {
  return "ftp://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::string FtpFixture::Log() const {
  return ReadIfPresent(dir_.File("vsftpd.log")) + ReadIfPresent(dir_.File("vsftpd.out"));
}

bool FtpFixture::StartOnce(std::string* err) {
  port_ = FreePort();
  if (port_ == 0) {
    *err = "no free port";
    return false;
  }
  std::random_device seed;
  const int passiveMin = kPassiveLow + static_cast<int>(seed() % (kPassiveHigh - kPassiveLow));
  const std::string empty = dir_.File("empty");
  mkdir(empty.c_str(), 0755);

  std::string conf;
  conf += "listen=YES\nlisten_ipv6=NO\nbackground=NO\n";
  conf += "listen_address=127.0.0.1\n";
  conf += "listen_port=" + std::to_string(port_) + "\n";
  // No user switch and no chroot: the same configuration works whether the
  // tests run as root or not, and the served folder needs no special owner.
  conf += "run_as_launching_user=YES\n";
  conf += "seccomp_sandbox=NO\n";
  conf += "secure_chroot_dir=" + empty + "\n";
  conf += "anonymous_enable=YES\nlocal_enable=NO\nwrite_enable=NO\n";
  conf += "anon_root=" + options_.root + "\n";
  conf += "anon_world_readable_only=NO\n";
  conf += "connect_from_port_20=NO\nport_enable=YES\n";
  conf += std::string("pasv_enable=") + (options_.passive ? "YES" : "NO") + "\n";
  conf += "pasv_min_port=" + std::to_string(passiveMin) + "\n";
  conf += "pasv_max_port=" + std::to_string(passiveMin + kPassiveWindow - 1) + "\n";
  if (options_.maxRate > 0) conf += "anon_max_rate=" + std::to_string(options_.maxRate) + "\n";
  conf += "max_clients=0\nmax_per_ip=0\n";
  conf += "ftpd_banner=" + banner_ + "\n";
  conf += "xferlog_enable=YES\nxferlog_std_format=NO\nlog_ftp_protocol=YES\n";
  conf += "vsftpd_log_file=" + dir_.File("vsftpd.log") + "\n";
  const std::string confPath = dir_.File("vsftpd.conf");
  WriteFile(confPath, conf);
  chmod(confPath.c_str(), 0600);

  if (!server_.Start({kVsftpd, confPath}, dir_.File("vsftpd.out"), err)) return false;
  if (WaitUntilGreeting(err)) return true;
  Stop();
  return false;
}

bool FtpFixture::WaitUntilGreeting(std::string* err) {
  const auto deadline = std::chrono::steady_clock::now() + kStartBound;
  while (std::chrono::steady_clock::now() < deadline) {
    // Our own banner: a server of someone else who won the race for the port
    // is not taken for ours.
    if (Greeting(port_, 1000).find(banner_) != std::string::npos) return true;
    // Waits on the child's end, so a failed start is seen at once.
    if (server_.Ended(10)) {
      *err = "vsftpd exited during start-up";
      return false;
    }
  }
  *err = "port " + std::to_string(port_) + " not greeting in time";
  return false;
}

void FtpFixture::Stop() { server_.Stop(); }

}  // namespace zorvane::testing
