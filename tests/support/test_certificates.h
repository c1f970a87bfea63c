// Certificates for TLS tests, made with the openssl program when a test asks
// for them: a test CA, and server certificates that verify and that fail in
// each way a client must tell apart. They live in a temporary folder of their own.
#pragma once

#include <string>

#include "support/test_files.h"

namespace zorvane::testing {

struct CertificateFiles {
  std::string certificate;  // PEM
  std::string key;          // PEM
};

class TestCertificates {
 public:
  // Throws std::runtime_error, with openssl's output, when one cannot be made.
  TestCertificates();

  // The CA that issued good(), otherHost() and expired().
  const std::string& caFile() const { return ca_.certificate; }
  // For 127.0.0.1, ::1 and localhost.
  const CertificateFiles& good() const { return good_; }
  // For another host name only.
  const CertificateFiles& otherHost() const { return otherHost_; }
  // For 127.0.0.1, ::1 and localhost, expired yesterday.
  const CertificateFiles& expired() const { return expired_; }
  // For 127.0.0.1, ::1 and localhost, signed by its own key.
  const CertificateFiles& selfSigned() const { return selfSigned_; }

 private:
  CertificateFiles Issue(const std::string& name, const std::string& subjectAltName, int days,
                         int serial);

  TempDir dir_;
  CertificateFiles ca_;
  CertificateFiles good_;
  CertificateFiles otherHost_;
  CertificateFiles expired_;
  CertificateFiles selfSigned_;
};

}  // namespace zorvane::testing
