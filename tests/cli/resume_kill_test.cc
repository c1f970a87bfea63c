// zorvane-get killed outright (SIGKILL) at moments of a paced download with
// several workers, then run again with the same command: the file comes out
// byte for byte, alone in its folder, and the server sends the file once plus
// about a second of data per kill. A file changed on the server, or a control
// file cut short, starts over with a message.
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "support/ftp_test_server.h"
#include "support/http_test_server.h"
#include "support/test_files.h"

namespace zorvane::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto kBound = 60s;
constexpr std::uint64_t kSize = 6 * 1024 * 1024;
constexpr std::uint64_t kRatePerConnection = 150 * 1024;
constexpr int kWorkers = 4;
// What a kill may cost: the control file lags the data by at most about a
// second, each worker may hold what it gathers for one write (zorvane-get
// writes in batches of up to 256 KiB) not yet written, and the next run's
// first answer starts at the file's first byte until the worker drops it.
constexpr std::uint64_t kLossPerKill =
    kRatePerConnection * kWorkers * 5 / 4 + kWorkers * 256 * 1024 + 64 * 1024;

enum class Between { kNothing, kServerFileChanged, kControlFileCutShort };

struct KillCase {
  std::string name;
  bool ftp = false;
  // Each run but the last is killed once the server has sent this share of
  // the file in that run.
  std::vector<double> killAt;
  Between between = Between::kNothing;
  std::string lastRunSays = "continuing: ";
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

// One server of either protocol, paced per connection.
class PacedServer {
 public:
  PacedServer(bool ftp, const std::string& data) {
    if (ftp) {
      ftp_ = std::make_unique<FtpTestServer>();
      ftp_->SetDataRate(kRatePerConnection);
    } else {
      http_ = std::make_unique<HttpTestServer>();
    }
    Serve(data, "\"first\"");
  }

  void Serve(const std::string& data, const std::string& etag) {
    if (ftp_) {
      ftp_->AddFile("data.bin", data);
      return;
    }
    http_->SetHandler([data, etag](const Request& r, int) {
      Response response = ServeFile(r, data);
      response.AddHeader("ETag", etag);
      response.bytesPerSecond = kRatePerConnection;
      return response;
    });
  }

  std::string Url() const { return ftp_ ? ftp_->Url("/data.bin") : http_->Url("/data.bin"); }
  std::uint64_t Sent() const { return ftp_ ? ftp_->DataBytesSent() : http_->BytesSent(); }
  bool WaitForSent(std::uint64_t n) const {
    return ftp_ ? ftp_->WaitForDataBytesSent(n, kBound) : http_->WaitForBytesSent(n, kBound);
  }

 private:
  std::unique_ptr<HttpTestServer> http_;
  std::unique_ptr<FtpTestServer> ftp_;
};

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class ResumeKillTest : public ::testing::TestWithParam<KillCase> {};

TEST_P(ResumeKillTest, SameCommandAgainFinishesTheFile) {
  const KillCase& c = GetParam();
  std::string data = RandomBytes(kSize, 23);
  PacedServer server(c.ftp, data);
  TempDir dir;
  const std::vector<std::string> args = {"-n", std::to_string(kWorkers), "-o", dir.path() + "/",
                                         server.Url()};

  for (size_t run = 0; run < c.killAt.size(); ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1));
    const std::uint64_t before = server.Sent();
    ChildProcess child(ZORVANE_GET_PATH, args, dir.path());
    ASSERT_TRUE(server.WaitForSent(before + static_cast<std::uint64_t>(c.killAt[run] * kSize)));
    child.Signal(SIGKILL);
    ASSERT_TRUE(child.WaitForExit(kBound).has_value());
    // A kill while the control file's new text was being written leaves that
    // temporary; the run that finishes takes it away.
    std::vector<std::string> files = FilesIn(dir.path());
    std::erase_if(files,
                  [](const std::string& f) { return f.starts_with("data.bin.zorvane.tmp."); });
    EXPECT_EQ(files, (std::vector<std::string>{"data.bin", "data.bin.zorvane"}))
        << child.Output().err;
    if (run > 0) {
      EXPECT_NE(child.Output().err.find("continuing: "), std::string::npos);
    }
  }
  switch (c.between) {
    case Between::kNothing: break;
    case Between::kServerFileChanged:
      data = RandomBytes(kSize, 24);
      server.Serve(data, "\"second\"");
      break;
    case Between::kControlFileCutShort: {
      const std::string control = dir.File("data.bin.zorvane");
      std::filesystem::resize_file(control, std::filesystem::file_size(control) - 30);
      break;
    }
  }

  ChildProcess last(ZORVANE_GET_PATH, args, dir.path());
  const std::optional<int> status = last.WaitForExit(kBound);
  ASSERT_TRUE(status.has_value()) << "zorvane-get did not end";
  const ChildOutput output = last.Output();
  SCOPED_TRACE("stdout: " + output.out + "\nstderr: " + output.err);
  EXPECT_EQ(*status, 0);
  EXPECT_NE((output.out + output.err).find(c.lastRunSays), std::string::npos);
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"data.bin"});
  EXPECT_EQ(Sha256OfFile(dir.File("data.bin")), Sha256Hex(data));
  if (c.between == Between::kNothing) {
    EXPECT_LE(server.Sent(), kSize + c.killAt.size() * kLossPerKill)
        << "bytes counted in an earlier run were fetched again";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResumeKillTest,
    ::testing::Values(
        KillCase{.name = "HttpEarly", .killAt = {0.05}},
        KillCase{.name = "HttpHalfway", .killAt = {0.5}},
        KillCase{.name = "HttpNearTheEnd", .killAt = {0.85}},
        KillCase{.name = "HttpThreeKills", .killAt = {0.2, 0.2, 0.2}},
        KillCase{.name = "FtpHalfway", .ftp = true, .killAt = {0.5}},
        KillCase{.name = "FtpTwoKills", .ftp = true, .killAt = {0.25, 0.35}},
        KillCase{.name = "HttpFileChangedOnServer",
                 .killAt = {0.3},
                 .between = Between::kServerFileChanged,
                 .lastRunSays = "changed since the last run; starting over"},
        KillCase{.name = "HttpControlFileCutShort",
                 .killAt = {0.3},
                 .between = Between::kControlFileCutShort,
                 .lastRunSays = "is damaged or unreadable; starting over"}),
    [](const ::testing::TestParamInfo<KillCase>& info) { return info.param.name; });

}  // namespace
}  // namespace zorvane::testing
