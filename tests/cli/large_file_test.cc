// zorvane-get on a 5 GiB file from nginx and from vsftpd: sizes, block
// offsets, Range and REST positions past 2^31 and 2^32. The source is sparse,
// with random regions across both limits and at the end; the copy must match
// it byte for byte. Slow (it moves 10 GiB), so it runs outside the default
// test run, from CI.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "support/ftp_fixture.h"
#include "support/nginx_fixture.h"
#include "support/test_files.h"

namespace zorvane::testing {
namespace {

constexpr std::int64_t kGiB = std::int64_t{1} << 30;
constexpr std::int64_t kFileSize = 5 * kGiB;
constexpr std::size_t kRegion = 1 << 20;
constexpr auto kBound = std::chrono::minutes(5);

// Offsets of the random regions: across 2^31 and 2^32, and the file's last bytes.
const std::int64_t kRegions[] = {0, 2 * kGiB - 4096, 4 * kGiB - 777, kFileSize - kRegion};

void MakeSparseSource(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, kFileSize), 0);
  std::uint32_t seed = 1;
  for (std::int64_t at : kRegions) {
    const std::string data = RandomBytes(kRegion, seed++);
    ASSERT_EQ(::pwrite(fd, data.data(), data.size(), at), static_cast<ssize_t>(data.size()));
  }
  ::close(fd);
}

// The first offset where the two files differ, or nullopt when they are equal
// (size included).
std::optional<std::int64_t> FirstDifference(const std::string& a, const std::string& b) {
  int fa = ::open(a.c_str(), O_RDONLY | O_CLOEXEC);
  int fb = ::open(b.c_str(), O_RDONLY | O_CLOEXEC);
  std::optional<std::int64_t> difference;
  if (fa < 0 || fb < 0) {
    difference = -1;
  } else {
    constexpr std::size_t kChunk = 4 << 20;
    std::unique_ptr<char[]> ba(new char[kChunk]);
    std::unique_ptr<char[]> bb(new char[kChunk]);
    for (std::int64_t at = 0;;) {
      const ssize_t na = ::pread(fa, ba.get(), kChunk, at);
      const ssize_t nb = ::pread(fb, bb.get(), kChunk, at);
      if (na != nb || na < 0) {
        difference = at;
        break;
      }
      if (na == 0) break;
      for (ssize_t i = 0; i < na; ++i) {
        if (ba[i] != bb[i]) {
          difference = at + i;
          break;
        }
      }
      if (difference) break;
      at += na;
    }
  }
  if (fa >= 0) ::close(fa);
  if (fb >= 0) ::close(fb);
  return difference;
}

struct LargeCase {
  const char* name;
  bool ftp;
};

class LargeFileTest : public ::testing::TestWithParam<LargeCase> {};

TEST_P(LargeFileTest, FiveGibibytesArriveByteForByte) {
  TempDir served;
  const std::string source = served.File("big.bin");
  MakeSparseSource(source);
  if (HasFatalFailure()) return;

  std::unique_ptr<NginxFixture> nginx;
  std::unique_ptr<FtpFixture> ftp;
  std::string url;
  if (GetParam().ftp) {
    ftp = std::make_unique<FtpFixture>(FtpServerOptions{.root = served.path()});
    url = ftp->Url("/big.bin");
  } else {
    nginx = std::make_unique<NginxFixture>(NginxOptions{.root = served.path()});
    url = nginx->Url("/big.bin");
  }

  TempDir dir;
  const std::string copy = dir.File("big.bin");
  ChildProcess child(ZORVANE_GET_PATH, {"-n", "5", "-q", "-o", copy, url}, dir.path());
  const std::optional<int> status = child.WaitForExit(kBound);
  ASSERT_TRUE(status.has_value()) << "zorvane-get did not end";
  const ChildOutput output = child.Output();
  ASSERT_EQ(*status, 0) << output.out << output.err;
  const std::optional<std::int64_t> difference = FirstDifference(source, copy);
  EXPECT_FALSE(difference.has_value()) << "first difference at byte " << *difference;
}

INSTANTIATE_TEST_SUITE_P(Servers, LargeFileTest,
                         ::testing::Values(LargeCase{"nginx", false}, LargeCase{"vsftpd", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorvane::testing
