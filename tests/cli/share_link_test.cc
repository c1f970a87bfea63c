// zorvane-get --share-link against the offline demo's server: the desktop
// program's link check and address rules pick the video, saved as NAME.mp4.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "demo/demo_server.h"
#include "support/test_files.h"

namespace zorvane::testing {
namespace {

using namespace std::chrono_literals;

// Limit for each wait on the child; a run still going after it leaves the optional empty, and the
// test fails instead of hanging.
constexpr auto kBound = 30s;

// One row of the table. For status, stderrHas and savedAs, a value left out means exit 0, no check
// on stderr, and nothing saved.
struct ShareLinkCase {
  std::string name;
  std::string link;    // "{link}" is the demo's share link
  std::string output;  // under the test's folder
  int status = 0;
  // An empty value always matches, because find("") returns 0, so success rows put no condition on
  // stderr.
  std::string stderrHas;
  std::string savedAs;  // empty: nothing may be saved
};

// Makes gtest print only the row's name when it reports a parameter.
void PrintTo(const ShareLinkCase& c, std::ostream* os) { *os << c.name; }

class ShareLinkTest : public ::testing::TestWithParam<ShareLinkCase> {};

TEST_P(ShareLinkTest, Runs) {
  const ShareLinkCase& c = GetParam();
  // Fixed-seed random bytes, so the saved file can be compared byte for byte with what the server
  // held.
  const std::string clip = RandomBytes(300 * 1024, 11);
  demo::DemoServer server;
  // Only the derived address has the clip; the share link itself is not served.
  server.AddFile(demo::kDemoClipPath, clip);
  ASSERT_TRUE(server.Start());
  TempDir dir;

  // Only the first "{link}" is replaced, and 6 is its length. Rows without it, such as the bad and
  // empty links, reach the program unchanged.
  std::string link = c.link;
  if (const size_t at = link.find("{link}"); at != std::string::npos) {
    link.replace(at, 6, server.Url(demo::kDemoShareLinkPath));
  }
  // The child's working folder is the test folder, so anything it saves there shows up in the
  // listing below.
  ChildProcess child(ZORVANE_GET_PATH, {"-q", "--share-link", link, "-o", dir.File(c.output)},
                     dir.path());
  const std::optional<int> status = child.WaitForExit(kBound);
  ASSERT_TRUE(status.has_value()) << "zorvane-get did not end";
  const ChildOutput output = child.Output();
  // Attaches both streams to every failure from here to the end of the test.
  SCOPED_TRACE("stdout: " + output.out + "\nstderr: " + output.err);

  EXPECT_EQ(*status, c.status);
  EXPECT_NE(output.err.find(c.stderrHas), std::string::npos);
  // Lists the folder without recursing. Its order is unspecified, but it is only compared when it
  // should be empty or hold one name.
  std::vector<std::string> saved;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    saved.push_back(entry.path().filename().string());
  }
  // A refused link must save nothing and cause no request at the demo server, so the link is
  // rejected before any connection.
  if (c.savedAs.empty()) {
    EXPECT_TRUE(saved.empty());
    EXPECT_EQ(server.Requests(), 0);
  } else {
    // Exactly one file, with the expected name, holding the clip unchanged.
    EXPECT_EQ(saved, std::vector<std::string>{c.savedAs});
    EXPECT_EQ(ReadFile(dir.File(c.savedAs)), clip);
  }
}

// Test names come from the case names, so each must be unique and a valid gtest name.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShareLinkTest,
    ::testing::Values(
        ShareLinkCase{.name = "SavedAsNameMp4",
                      .link = "{link}",
                      .output = "演示视频",
                      .savedAs = "演示视频.mp4"},
        ShareLinkCase{.name = "BlanksAroundTheLink",
                      .link = "  {link} \xE3\x80\x80",
                      .output = "clip",
                      .savedAs = "clip.mp4"},
        // A folder keeps the server's name for the file.
        ShareLinkCase{.name = "IntoAFolder",
                      .link = "{link}",
                      .output = "",
                      .savedAs = "zorvane-demo.mp4"},
        ShareLinkCase{.name = "NotAShareLink",
                      .link = "ftp://127.0.0.1/v/e/1/zorvane-demo.swf",
                      .output = "clip",
                      .status = 2,
                      .stderrHas = "网址错误，请输入swf分享链接"},
        // The share page's query and fragment stay with the page.
        ShareLinkCase{.name = "QueryAndFragment",
                      .link = "\t{link}?from=share#t=1\n",
                      .output = "clip",
                      .savedAs = "clip.mp4"},
        ShareLinkCase{.name = "SwfNotAtTheEndOfThePath",
                      .link = "http://127.0.0.1/a.swf.txt",
                      .output = "clip",
                      .status = 2,
                      .stderrHas = "网址错误，请输入swf分享链接"},
        ShareLinkCase{.name = "EmptyLink",
                      .link = "",
                      .output = "clip",
                      .status = 2,
                      .stderrHas = "请先输入网址"}),
    [](const ::testing::TestParamInfo<ShareLinkCase>& info) { return info.param.name; });

// A positional address next to --share-link is a usage error, exit 2, and stderr names the
// exclusion.
TEST(ShareLinkOptionTest, TakesNoAddressBesideIt) {
  TempDir dir;
  ChildProcess child(ZORVANE_GET_PATH,
                     {"--share-link", "http://127.0.0.1/a.swf", "http://127.0.0.1/a.mp4"},
                     dir.path());
  const std::optional<int> status = child.WaitForExit(kBound);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 2);
  EXPECT_NE(child.Output().err.find("excludes"), std::string::npos) << child.Output().err;
}

}  // namespace
}  // namespace zorvane::testing
