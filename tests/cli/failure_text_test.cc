// zorvane-get's English for the engine's failure codes: every cause says what
// happened, in English, with the values that go with it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/failure_text.h"
#include "net/tls.h"

namespace zorvane::cli {
namespace {

TEST(FailureTextTest, CausesAreToldInEnglish) {
  struct Case {
    Failure failure;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{.code = FailureCode::kNoSuchFile, .status = 550, .detail = "/pub/a.zip"},
       "no such file on the server"},
      {{.code = FailureCode::kFtpReply, .status = 550, .detail = "550 Permission denied."},
       "server answered 550 Permission denied."},
      {{.code = FailureCode::kTransferCut}, "the transfer was cut before the file's end"},
      {{.code = FailureCode::kHttpStatus, .status = 404, .detail = "HTTP/1.1 404 Not Found"},
       "server answered HTTP/1.1 404 Not Found"},
      {{.code = FailureCode::kHttpStatus, .status = 401, .detail = "HTTP/1.1 401 Unauthorized"},
       "server answered HTTP/1.1 401 Unauthorized (--http-user USER gives credentials)"},
      {{.code = FailureCode::kProxyRefused, .status = 403, .detail = "HTTP/1.1 403 Forbidden"},
       "the proxy refused the tunnel: HTTP/1.1 403 Forbidden"},
      {{.code = FailureCode::kConnectionRefused, .host = "127.0.0.1", .port = 9},
       "connection refused by 127.0.0.1:9"},
      {{.code = FailureCode::kConnectTimedOut, .host = "::1", .port = 80},
       "connecting to [::1]:80 timed out"},
      {{.code = FailureCode::kNameNotResolved, .host = "nowhere.invalid"},
       "no such host: nowhere.invalid"},
      {{.code = FailureCode::kProtocolError, .detail = "the chunked coding of the answer is broken"},
       "the chunked coding of the answer is broken"},
      {{.code = FailureCode::kProtocolError}, "the server broke the protocol"},
      {{.code = FailureCode::kInsecureRedirect, .detail = "http://h/f"},
       "refused a redirect from https to plain http (http://h/f); --allow-https-downgrade "
       "follows it"},
      {{.code = FailureCode::kInvalidLength,
        .detail = "the server sent Content-Length fields with different values"},
       "the server sent Content-Length fields with different values"},
      {{.code = FailureCode::kDiskFull, .need = 3 << 20, .have = 1 << 20},
       "not enough disk space: need 3.00 MiB, have 1.00 MiB"},
      {{.code = FailureCode::kDiskFull}, "no space left on device"},
      {{.code = FailureCode::kLocalFile, .systemError = 13, .detail = "/x/a.bin"},
       "the local file /x/a.bin could not be created or written: Permission denied"},
      {{.code = FailureCode::kFileChanged}, "the file changed on the server"},
      {{.code = FailureCode::kCertificateRejected,
        .host = "wrong.example",
        .certificateProblem = static_cast<int>(CertificateProblem::kWrongHost)},
       "the certificate of wrong.example is for another host (wrong host)"},
      {{.code = FailureCode::kCertificateRejected,
        .host = "self.example",
        .certificateProblem = static_cast<int>(CertificateProblem::kSelfSigned)},
       "the certificate of self.example is self-signed: its issuer is untrusted "
       "(--ca-certificate FILE trusts another CA)"},
      {{.code = FailureCode::kConnectionRefused,
        .host = "127.0.0.1",
        .port = 9,
        .retriesUsedUp = true,
        .tries = 3},
       "connection refused by 127.0.0.1:9 (gave up after 3 tries)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DescribeFailure(c.failure), c.text) << FailureCodeName(c.failure.code);
  }
}

// With -4 or -6 a name that did not resolve may have addresses of the other
// family only; other failures read as without them.
TEST(FailureTextTest, NameNotResolvedUnderAFamily) {
  struct Case {
    FailureCode code;
    int family;
    std::string text;
  };
  const Case cases[] = {
      {FailureCode::kNameNotResolved, 0, "no such host: h.test"},
      {FailureCode::kNameNotResolved, 4, "no such host, or no IPv4 address for it (-4): h.test"},
      {FailureCode::kNameNotResolved, 6, "no such host, or no IPv6 address for it (-6): h.test"},
      {FailureCode::kConnectionRefused, 6, "connection refused by h.test:9"},
  };
  for (const Case& c : cases) {
    Failure f;
    f.code = c.code;
    f.host = "h.test";
    f.port = 9;
    EXPECT_EQ(DescribeFailure(f, c.family), c.text);
  }
}

TEST(FailureTextTest, EveryCauseIsPlainAscii) {
  for (int code = 0; code <= static_cast<int>(FailureCode::kIncomplete); ++code) {
    Failure f;
    f.code = static_cast<FailureCode>(code);
    f.host = "h";
    f.status = 500;
    const std::string text = DescribeFailure(f);
    EXPECT_FALSE(text.empty()) << code;
    for (unsigned char c : text) EXPECT_LT(c, 0x80) << text;
    const std::string name = FailureCodeName(f.code);
    EXPECT_NE(name, "unknown") << code;
  }
}

}  // namespace
}  // namespace zorvane::cli
