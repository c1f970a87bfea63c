/*
 * Builds the certificate set by running the openssl program through the shell: a CA first, then
 * three server certificates it signs, then one that signs itself. Each run sends its output to
 * openssl.log in the temporary folder and throws with that output when openssl fails, so a
 * half-made set never leaves the constructor.
 */
#include "support/test_certificates.h"

#include <sys/wait.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "support/server_process.h"

namespace zorvane::testing {
namespace {

constexpr const char* kOpenssl = "/usr/bin/openssl";
constexpr const char* kLoopbackNames = "subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost";
// P-256 keys are made in a moment, where RSA keys of a safe size take a while.
constexpr const char* kKeyOptions = "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";

// Wraps text in single quotes for the shell, writing each embedded quote as close, escaped quote,
// reopen: it's becomes 'it'\''s'.
std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

void Run(const std::string& command, const std::string& log) {
  // The single > truncates the log on each run, so an exception carries only the failing command's
  // output.
  const std::string full = command + " >" + Quote(log) + " 2>&1";
  int status = std::system(full.c_str());
  // -1 means no shell could be started; an openssl ended by a signal or with a nonzero status
  // counts as failure too.
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("openssl failed: " + command + "\n" + ReadIfPresent(log));
  }
}

}  // namespace

TestCertificates::TestCertificates() {
  const std::string log = dir_.File("openssl.log");
  ca_ = {dir_.File("ca.pem"), dir_.File("ca.key")};
  Run(std::string(kOpenssl) + " req -x509 " + kKeyOptions + " -keyout " + Quote(ca_.key) +
          " -out " + Quote(ca_.certificate) +
          " -days 2 -subj '/CN=Zorvane Test CA'"
          " -addext basicConstraints=critical,CA:TRUE"
          " -addext keyUsage=critical,keyCertSign,cRLSign",
      log);
  // Each issued certificate gets its own serial under the CA.
  good_ = Issue("good", kLoopbackNames, 2, 2);
  otherHost_ = Issue("other", "subjectAltName=DNS:other.example", 2, 3);
  // A negative number of days gives a certificate that ended before now.
  expired_ = Issue("expired", kLoopbackNames, -1, 4);
  selfSigned_ = {dir_.File("self.pem"), dir_.File("self.key")};
  Run(std::string(kOpenssl) + " req -x509 " + kKeyOptions + " -keyout " +
          Quote(selfSigned_.key) + " -out " + Quote(selfSigned_.certificate) +
          " -days 2 -subj /CN=127.0.0.1 -addext " + kLoopbackNames,
      log);
}

CertificateFiles TestCertificates::Issue(const std::string& name,
                                         const std::string& subjectAltName, int days,
                                         int serial) {
  CertificateFiles files{dir_.File(name + ".pem"), dir_.File(name + ".key")};
  const std::string request = dir_.File(name + ".csr");
  const std::string extensions = dir_.File(name + ".ext");
  const std::string log = dir_.File("openssl.log");
  // The subjectAltName line in this file is the extension the signing step adds through -extfile.
  WriteFile(extensions, subjectAltName + "\n");
  Run(std::string(kOpenssl) + " req -new " + kKeyOptions + " -keyout " + Quote(files.key) +
          " -out " + Quote(request) + " -subj /CN=" + name,
      log);
  Run(std::string(kOpenssl) + " x509 -req -in " + Quote(request) + " -CA " +
          Quote(ca_.certificate) + " -CAkey " + Quote(ca_.key) + " -set_serial " +
          std::to_string(serial) + " -days " + std::to_string(days) + " -extfile " +
          Quote(extensions) + " -out " + Quote(files.certificate),
      log);
  return files;
}

}  // namespace zorvane::testing
