// zorvane-get over https, as a child process against nginx with TLS and
// certificates made for the test: where trust comes from, what a user is told
// about a refused certificate, and --insecure.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/opensslv.h>

#include "child_process.h"
#include "support/nginx_fixture.h"
#include "support/test_certificates.h"
#include "support/test_files.h"

namespace zorvane::testing {
namespace {

using namespace std::chrono_literals;

// Which certificate nginx presents for a case; the switch in the test maps each value to one of
// the TestCertificates accessors.
enum class Served { kGood, kExpired, kOtherHost, kSelfSigned };

struct HttpsCase {
  std::string name;
  Served served = Served::kGood;
  std::vector<std::string> args;  // before the address; "{ca}" is the test CA's file
  bool caInEnvironment = false;   // SSL_CERT_FILE names the test CA
  // Expected exit status of zorvane-get; only when it is 0 is the saved file compared with the
  // served bytes.
  int status = 0;
  // Each string must appear somewhere in standard error, in any order; an empty list checks
  // nothing.
  std::vector<std::string> stderrHas;
};

// Lets gtest print only the case's name when it reports a parameter, instead of a dump of the
// struct.
void PrintTo(const HttpsCase& c, std::ostream* os) { *os << c.name; }

class ZorvaneGetHttpsTest : public ::testing::TestWithParam<HttpsCase> {
 protected:
  // One set of certificates is made for the whole suite and shared by every parameterised case and
  // by the TEST_F below; it lives until TearDownTestSuite deletes it.
  static void SetUpTestSuite() { certificates_ = new TestCertificates(); }
  static void TearDownTestSuite() {
    delete certificates_;
    certificates_ = nullptr;
  }
  // Static and null outside the suite, so any use before SetUpTestSuite or after TearDownTestSuite
  // would dereference null.
  static TestCertificates* certificates_;
};

TestCertificates* ZorvaneGetHttpsTest::certificates_ = nullptr;

TEST_P(ZorvaneGetHttpsTest, Runs) {
  const HttpsCase& c = GetParam();
  const std::string data = RandomBytes(700 * 1024 + 3, 9);
  TempDir served;
  WriteFile(served.File("data.bin"), data);
  // Starts as the good certificate; kGood keeps it and the other cases replace it, so the switch
  // needs no default.
  const CertificateFiles* certificate = &certificates_->good();
  switch (c.served) {
    case Served::kGood: break;
    case Served::kExpired: certificate = &certificates_->expired(); break;
    case Served::kOtherHost: certificate = &certificates_->otherHost(); break;
    case Served::kSelfSigned: certificate = &certificates_->selfSigned(); break;
  }
  NginxOptions options;
  options.root = served.path();
  options.certificate = certificate->certificate;
  options.certificateKey = certificate->key;
  // nginx serves the temporary folder over TLS with the chosen certificate and key, so /data.bin
  // is the 716803-byte file written above.
  NginxFixture nginx(options);

  TempDir dir;
  // Argument order: the fixed flags, then the case's own arguments, then the address last.
  std::vector<std::string> args = {"-n", "5"};
  // Only an argument that is exactly "{ca}" is replaced; a placeholder inside a longer argument
  // stays as written.
  for (std::string a : c.args) args.push_back(a == "{ca}" ? certificates_->caFile() : a);
  args.push_back(nginx.Url("/data.bin"));
  // An empty folder of anchors keeps the machine's own store out of the test.
  std::vector<std::string> environment = {"SSL_CERT_DIR=" + dir.path()};
  // Without the test CA, SSL_CERT_FILE names a file that is never written, so with SSL_CERT_DIR
  // empty no anchor trusts the test CA; this is what makes UntrustedIssuer fail.
  environment.push_back("SSL_CERT_FILE=" +
                        (c.caInEnvironment ? certificates_->caFile() : dir.File("none.pem")));
  // The child runs in dir, so the file it saves under the address's name lands at dir/data.bin,
  // which the check below reads.
  ChildProcess child(ZORVANE_GET_PATH, args, dir.path(), "", {}, environment);
  // Nullopt means the child was still running after 30 seconds; the ASSERT then ends the case.
  const std::optional<int> status = child.WaitForExit(30s);
  ASSERT_TRUE(status.has_value()) << "zorvane-get did not end";
  const ChildOutput output = child.Output();
  // Both streams are attached to every later failure in this test, so a wrong status shows what
  // zorvane-get said.
  SCOPED_TRACE("stdout: " + output.out + "\nstderr: " + output.err);
  EXPECT_EQ(*status, c.status);
  for (const std::string& text : c.stderrHas) {
    EXPECT_NE(output.err.find(text), std::string::npos) << text;
  }
  // Failing runs are not checked for a partial file.
  if (c.status == 0) {
    EXPECT_EQ(Sha256OfFile(dir.File("data.bin")), Sha256Hex(data));
  }
}

// OpenSSL is loaded when https first needs it: with broken libraries first
// on the search path, a plain download still starts and finishes, and an
// https one fails saying why.
TEST_F(ZorvaneGetHttpsTest, OpenSslIsLoadedOnlyWhenNeeded) {
  const std::string data = RandomBytes(300 * 1024 + 5, 4);
  TempDir served;
  WriteFile(served.File("data.bin"), data);
  NginxOptions plainOptions;
  plainOptions.root = served.path();
  // Two servers share one folder: a plain one here and, with certificate and key added to a copy
  // of the same options, a TLS one.
  NginxFixture plain(plainOptions);
  NginxOptions tlsOptions = plainOptions;
  tlsOptions.certificate = certificates_->good().certificate;
  tlsOptions.certificateKey = certificates_->good().key;
  NginxFixture tls(tlsOptions);

  TempDir broken;
  // OPENSSL_VERSION_MAJOR comes from the headers the test was built with, so the file names match
  // the library versions a loader would look for; for a major version of 3 the names are
  // libcrypto.so.3 and libssl.so.3.
  const std::string version = std::to_string(OPENSSL_VERSION_MAJOR);
  WriteFile(broken.File("libcrypto.so." + version), "not a library");
  WriteFile(broken.File("libssl.so." + version), "not a library");
  // The dynamic loader searches LD_LIBRARY_PATH first, so any load of those names finds the bogus
  // files instead of the real libraries.
  const std::vector<std::string> environment = {"LD_LIBRARY_PATH=" + broken.path()};

  {
    TempDir dir;
    ChildProcess child(ZORVANE_GET_PATH, {"-n", "3", plain.Url("/data.bin")}, dir.path(), "",
                       {}, environment);
    const std::optional<int> status = child.WaitForExit(30s);
    ASSERT_TRUE(status.has_value()) << "zorvane-get did not end";
    SCOPED_TRACE("stderr: " + child.Output().err);
    // Exit 0 with the right bytes shows nothing loaded the broken libraries for a plain http
    // download; a program linked to them at start could not have run at all.
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(Sha256OfFile(dir.File("data.bin")), Sha256Hex(data));
  }
  {
    TempDir dir;
    ChildProcess child(ZORVANE_GET_PATH,
                       {"--ca-certificate", certificates_->caFile(), tls.Url("/data.bin")},
                       dir.path(), "", {}, environment);
    const std::optional<int> status = child.WaitForExit(30s);
    ASSERT_TRUE(status.has_value()) << "zorvane-get did not end";
    const std::string err = child.Output().err;
    SCOPED_TRACE("stderr: " + err);
    EXPECT_EQ(*status, 1);
    // The message must also name the folder the broken libraries came from.
    EXPECT_NE(err.find("https needs OpenSSL, which cannot be loaded: " + broken.path()),
              std::string::npos);
  }
}

// The lambda turns each name into the test's name, so names must be unique and use only letters,
// digits and underscores. Refused certificates end with 1 and an unreadable --ca-certificate file
// with 2. UntrustedIssuer has neither option nor variable, so it relies on the empty anchor setup.
// SelfSigned fails even with the test CA given. InsecureTakesAnyCertificate succeeds but must
// still print a warning.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZorvaneGetHttpsTest,
    ::testing::Values(
        HttpsCase{.name = "TrustedByOption", .args = {"--ca-certificate", "{ca}"}},
        HttpsCase{.name = "TrustedBySslCertFile", .caInEnvironment = true},
        HttpsCase{.name = "UntrustedIssuer",
                  .status = 1,
                  .stderrHas = {"certificate of 127.0.0.1 is from an untrusted issuer",
                                "--ca-certificate"}},
        HttpsCase{.name = "Expired",
                  .served = Served::kExpired,
                  .args = {"--ca-certificate", "{ca}"},
                  .status = 1,
                  .stderrHas = {"certificate of 127.0.0.1 has expired"}},
        HttpsCase{.name = "WrongHost",
                  .served = Served::kOtherHost,
                  .args = {"--ca-certificate", "{ca}"},
                  .status = 1,
                  .stderrHas = {"certificate of 127.0.0.1 is for another host"}},
        HttpsCase{.name = "SelfSigned",
                  .served = Served::kSelfSigned,
                  .args = {"--ca-certificate", "{ca}"},
                  .status = 1,
                  .stderrHas = {"self-signed", "untrusted"}},
        HttpsCase{.name = "InsecureTakesAnyCertificate",
                  .served = Served::kSelfSigned,
                  .args = {"--insecure"},
                  .stderrHas = {"warning: --insecure"}},
        HttpsCase{.name = "UnreadableCaFile",
                  .args = {"--ca-certificate", "/nonexistent/ca.pem"},
                  .status = 2,
                  .stderrHas = {"--ca-certificate: cannot read"}}),
    [](const ::testing::TestParamInfo<HttpsCase>& info) { return info.param.name; });

}  // namespace
}  // namespace zorvane::testing
