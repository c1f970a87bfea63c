// zorvane-get's Windows parts: -o with "\" and "/", UTF-8 folders, removing files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "cli/address.h"
#include "cli/options.h"
#include "cli/system.h"

namespace zorvane::cli {
namespace {

namespace fs = std::filesystem;

// UTF-8 texts and paths; the engine's paths are UTF-8.
fs::path PathOf(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }
// Turns a path back into the UTF-8 bytes the engine takes by copying the char8_t units of
// u8string() into a std::string.
std::string Utf8Of(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

class Win32CliTest : public testing::Test {
 protected:
  // Each test gets its own folder under the temp directory. Its name holds a space, non-ASCII
  // characters and the test's name, so every call below meets a UTF-8 path that is not plain
  // ASCII.
  void SetUp() override {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    folder_ = fs::temp_directory_path() / PathOf(std::string("zorvane 下载-") + info->name());
    // Clearing first keeps files left by an earlier run from changing counts such as the one-entry
    // check in PathKindsAndRemovingFiles.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  std::string Folder() const { return Utf8Of(folder_); }

  fs::path folder_;
};

// Uses EXPECT rather than ASSERT because ASSERT cannot be used in a function that returns a value.
// On failure the default CheckedAddress is returned and the test goes on.
CheckedAddress Address(const std::string& url) {
  CheckedAddress address;
  std::string why;
  EXPECT_TRUE(CheckAddress(url, &address, &why)) << why;
  return address;
}

TEST_F(Win32CliTest, AFolderGivesTheEngineAPathEndingInBackslash) {
  std::string path;
  std::string error;
  // Three spellings of the folder must all come out as the folder plus one backslash: no
  // separator, a trailing backslash and a trailing slash.
  for (const std::string& output : {Folder(), Folder() + "\\", Folder() + "/"}) {
    ASSERT_TRUE(ResolveOutput(output, Address("http://127.0.0.1/a.bin"), &path, &error))
        << output << ": " << error;
    EXPECT_EQ(path, Folder() + "\\") << output;
  }
  // A URL ending in "/" names no file, so the folder is completed with index.html.
  ASSERT_TRUE(ResolveOutput(Folder() + "/", Address("http://127.0.0.1/d/"), &path, &error));
  EXPECT_EQ(path, Folder() + "\\index.html");
}

TEST_F(Win32CliTest, AFilePathTakesBackslashesAndItsFolderMustExist) {
  std::string path;
  std::string error;
  ASSERT_TRUE(ResolveOutput(Folder() + "/out.bin", Address("http://127.0.0.1/a.bin"), &path,
                            &error))
      << error;
  EXPECT_EQ(path, Folder() + "\\out.bin");
  // The missing subfolder is the parent of the named file, so resolving fails and the error says
  // so.
  EXPECT_FALSE(ResolveOutput(Folder() + "\\missing\\out.bin", Address("http://127.0.0.1/a.bin"),
                             &path, &error));
  EXPECT_NE(error.find("no such folder"), std::string::npos) << error;
}

TEST_F(Win32CliTest, PathKindsAndRemovingFiles) {
  const std::string file = Folder() + "\\f.txt";
  std::ofstream(PathOf(file)) << "x";
  EXPECT_EQ(KindOfPath(Folder()), PathKind::kFolder);
  EXPECT_EQ(KindOfPath(file), PathKind::kOther);
  std::string reason;
  EXPECT_TRUE(CanCreateFileIn(Folder(), &reason)) << reason;
  // Only f.txt is left, so CanCreateFileIn leaves nothing of its own in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
  EXPECT_TRUE(RemoveFile(file, &reason)) << reason;
  EXPECT_EQ(KindOfPath(file), PathKind::kMissing);
  // Removing the same file a second time fails, and the reason is still filled.
  EXPECT_FALSE(RemoveFile(file, &reason));
  EXPECT_FALSE(reason.empty());
}

// A timeout of 0 only polls. With nothing raised the call succeeds and clears both flags, which
// start as true so a flag left untouched would show. After Raise, the wait with -1 returns with
// just the raised source ready. Drain makes it not ready again.
TEST(Win32WakeupTest, ARaisedWakeupIsReadyUntilDrained) {
  Wakeup first;
  Wakeup second;
  ASSERT_TRUE(first.ok() && second.ok());
  const Waitable sources[2] = {first.waitable(), second.waitable()};
  bool ready[2] = {true, true};
  ASSERT_TRUE(WaitForAny(sources, ready, 2, 0));
  EXPECT_FALSE(ready[0] || ready[1]);
  second.Raise();
  ASSERT_TRUE(WaitForAny(sources, ready, 2, -1));
  EXPECT_FALSE(ready[0]);
  EXPECT_TRUE(ready[1]);
  second.Drain();
  ASSERT_TRUE(WaitForAny(sources, ready, 2, 0));
  EXPECT_FALSE(ready[1]);
}

}  // namespace
}  // namespace zorvane::cli
