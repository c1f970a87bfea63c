/*
 * Runs nginx as a child process for tests. The constructor tries StartOnce up to three times. Each
 * try takes a FreePort and writes nginx.conf into the fixture's TempDir from the options. It then
 * starts the binary through ServerProcess with that prefix, error log and config, and waits until
 * the pid file names the child and the port accepts. A lost port race or an early exit leads to
 * Stop and another try. After three failures the last error and the error log are thrown.
 */
#include "support/nginx_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace zorvane::testing {
namespace {

constexpr const char* kNginx = "/usr/sbin/nginx";
constexpr auto kStartBound = std::chrono::seconds(10);

// Double-quotes the text and escapes quotes and backslashes: a"b becomes "a\"b". A '$' throws
// invalid_argument out of the constructor.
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
  // Only the most recent attempt's failure reason is kept.
  std::string err;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (StartOnce(&err)) return;
  }
  throw std::runtime_error("nginx did not start: " + err + "\n" + ErrorLog());
}

NginxFixture::~NginxFixture() { Stop(); }

std::string NginxFixture::Url(std::string_view path) const {
  // The scheme depends only on whether a certificate is set.
  const char* scheme = options_.certificate.empty() ? "http" : "https";
  return std::string(scheme) + "://" + UrlHost(options_.address) + ":" + std::to_string(port_) +
         std::string(path);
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
  // Each temporary path points into the fixture's folder, for example d/proxy.
  for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
    conf += "  " + std::string(temp) + "_temp_path " + d + "/" + temp + ";\n";
  }
  conf += "  server {\n";
  const std::string listen = "    listen " + UrlHost(options_.address) + ":" + std::to_string(port_);
  if (options_.certificate.empty()) {
    conf += listen + ";\n";
  } else {
    conf += listen + " ssl;\n";
    conf += "    ssl_certificate " + Quoted(options_.certificate) + ";\n";
    conf += "    ssl_certificate_key " + Quoted(options_.certificateKey) + ";\n";
    conf += "    ssl_protocols TLSv1.2 TLSv1.3;\n";
  }
  conf += "    root " + Quoted(options_.root) + ";\n";
  if (!options_.limitRate.empty()) conf += "    limit_rate " + options_.limitRate + ";\n";
  for (const auto& f : options_.fixed) {
    // An exact-match location for each fixed answer. add_header ... always also applies the
    // headers to error statuses.
    conf += "    location = " + Quoted(f.path) + " {\n";
    for (const auto& [name, value] : f.headers) {
      conf += "      add_header " + Quoted(name) + " " + Quoted(value) + " always;\n";
    }
    conf += "      return " + std::to_string(f.status) + " " + Quoted(f.body) + ";\n";
    conf += "    }\n";
  }
  conf += "  }\n}\n";
  WriteFile(dir_.File("nginx.conf"), conf);

  const std::vector<std::string> argv = {
      kNginx, "-p", d + "/", "-e", dir_.File("error.log"), "-c", dir_.File("nginx.conf"),
      "-g", "daemon off;"};
  if (!server_.Start(argv, dir_.File("nginx.out"), err)) return false;
  if (WaitUntilAccepting(err)) return true;
  // A port that never answered is released before the next attempt picks another.
  Stop();
  return false;
}

bool NginxFixture::WaitUntilAccepting(std::string* err) {
  const auto deadline = std::chrono::steady_clock::now() + kStartBound;
  while (std::chrono::steady_clock::now() < deadline) {
    // nginx writes its pid file only after binding, so a port answered by
    // someone else who won the race is not taken for ours.
    if (ReadPidFile() == std::to_string(server_.pid()) + "\n" &&
        Accepts(port_, options_.address)) {
      return true;
    }
    // Waits on the child's end, so a failed start is seen at once.
    if (server_.Ended(10)) {
      *err = "nginx exited during start-up";
      return false;
    }
  }
  *err = "port " + std::to_string(port_) + " not accepting in time";
  return false;
}

void NginxFixture::Stop() { server_.Stop(); }

}  // namespace zorvane::testing
