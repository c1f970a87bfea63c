// The local file on Windows: created new only at its full size, written at
// offsets by several threads, UTF-8 names, and the path rules with "\".
#include "engine/local_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "download/download.h"
#include "engine/control_file.h"
#include "engine/stream_file.h"
#include "engine/task.h"
#include "http/http_state.h"
#include "net/url.h"

namespace zorvane {
namespace {

namespace fs = std::filesystem;

// UTF-8 texts and paths; the engine's paths are UTF-8.
fs::path PathOf(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }
// Gives a path back as the UTF-8 bytes the engine's calls take.
std::string Utf8Of(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// A fresh folder of the test's own; its path as UTF-8 with a trailing "\".
class Win32LocalFileTest : public testing::Test {
 protected:
  // The folder name joins the test's name as a narrow string; Path() then adds names to it as
  // UTF-8.
  void SetUp() override {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    folder_ = fs::temp_directory_path() / (std::string("zorvane-") + info->name());
    // Removing leftovers first makes the file-exists checks in these tests start from an empty
    // folder.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // With the default empty name, folder_ / "" yields the folder with a trailing separator, so
  // Path() is the folder as the engine expects a folder path.
  std::string Path(const std::string& name = "") const {
    return Utf8Of(folder_ / PathOf(name));
  }
  // Binary mode returns the bytes exactly as stored, with no line-end translation; the stream-file
  // test relies on this.
  std::string ReadAll(const std::string& path) const {
    std::ifstream in(PathOf(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path folder_;
};

// A partial file is opened again as it is, or emptied and sized anew; its
// control file is replaced over the old one, under a UTF-8 name.
TEST_F(Win32LocalFileTest, PartialFileAndControlFileAreReopenedAndReplaced) {
  const std::string path = Path("片段.mp4");
  // The new file is made at its full 1000 bytes before anything is written, so writing at offset
  // 10 needs no growth.
  int fd = file_platform::CreateFull(path, 1000);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(file_platform::WriteAt(fd, 10, "abc", 3));
  EXPECT_TRUE(file_platform::SyncData(fd));
  file_platform::Close(fd);

  // Reopening keeps the earlier bytes: writing "d" at 13 extends "abc" at 10..12 to "abcd", and
  // the size stays 1000.
  fd = file_platform::OpenExisting(path);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(file_platform::WriteAt(fd, 13, "d", 1));
  file_platform::Close(fd);
  EXPECT_EQ(ReadAll(path).substr(10, 4), "abcd");
  EXPECT_EQ(LocalFileSize(path), 1000);

  // StartOver discards the old content and gives 2000 zero bytes, as the ReadAll comparison
  // checks.
  fd = file_platform::StartOver(path, 2000);
  ASSERT_GE(fd, 0);
  file_platform::Close(fd);
  EXPECT_EQ(ReadAll(path), std::string(2000, '\0'));
  EXPECT_LT(file_platform::OpenExisting(Path("missing.mp4")), 0);

  ControlRecord first;
  first.address = "http://host/x";
  first.size = 2000;
  // One block covering all 2000 bytes; the second record differs only in that block's done count,
  // 1500 instead of 0.
  first.blocks = {{0, 2000, 0}};
  ControlRecord second = first;
  second.blocks[0].done = 1500;
  const std::string control = ControlFilePath(path);
  std::string error;
  ASSERT_TRUE(WriteControlFile(control, first, &error)) << error;
  // The second write goes over an existing control file, and reading it back must give the second
  // record.
  ASSERT_TRUE(WriteControlFile(control, second, &error)) << error;
  ControlRecord back;
  ASSERT_EQ(ReadControlFile(control, &back, &error), ControlFileRead::kRead) << error;
  EXPECT_EQ(back, second);
  // The replacement goes through a ".tmp" file that must be gone once the write returns.
  EXPECT_FALSE(fs::exists(PathOf(control + ".tmp")));
  RemoveControlFile(control);
  EXPECT_FALSE(ControlFileExists(control));
}

TEST_F(Win32LocalFileTest, CreatesNewOnlyAtFullSize) {
  const std::string path = Path("clip.mp4");
  // 3 << 20 is 3145728 bytes, and the size is checked both while open and after Close.
  const int fd = file_platform::CreateFull(path, 3 << 20);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(LocalFileSize(path), 3 << 20);
  // An existing file is never opened again, not even by the same program.
  EXPECT_LT(file_platform::CreateFull(path, 100), 0);
  file_platform::Close(fd);
  EXPECT_EQ(fs::file_size(PathOf(path)), 3u << 20);
  // Even after its own handle is closed, CreateFull still refuses a name that exists.
  EXPECT_LT(file_platform::CreateFull(path, 100), 0);
}

TEST_F(Win32LocalFileTest, AnEmptySizeFailsAndLeavesTheEmptyFile) {
  const std::string path = Path("empty.bin");
  // A size of 0 is refused, yet the file it created stays behind with length 0 rather than -1 for
  // a missing name.
  EXPECT_LT(file_platform::CreateFull(path, 0), 0);
  EXPECT_EQ(LocalFileSize(path), 0);
}

TEST_F(Win32LocalFileTest, ThreadsWriteTheirBlocksAtTheirOffsets) {
  const std::string path = Path("blocks.bin");
  constexpr int kBlock = 256 * 1024;
  constexpr int kThreads = 5;
  // Five blocks of 262144 bytes give a file of 1310720 bytes, made at full size before any thread
  // starts.
  const int fd = file_platform::CreateFull(path, kBlock * kThreads);
  ASSERT_GE(fd, 0);
  std::vector<std::thread> writers;
  std::vector<bool> ok(kThreads, false);
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      // Each block is written back to front in small pieces, so that a write
      // that went to the handle's position instead of its offset shows.
      const std::string piece(4096, static_cast<char>('a' + t));
      bool all = true;
      // The pieces run from offset kBlock - 4096 down to 0, 64 writes of 4096 bytes per thread.
      for (int at = kBlock - 4096; at >= 0; at -= 4096) {
        // WriteAt comes before "&& all" so every piece is still written after one has failed.
        all = file_platform::WriteAt(fd, static_cast<std::int64_t>(t) * kBlock + at, piece.data(),
                                     4096) && all;
      }
      ok[t] = all;
    });
  }
  for (std::thread& w : writers) w.join();
  file_platform::Close(fd);
  const std::string data = ReadAll(path);
  ASSERT_EQ(data.size(), static_cast<size_t>(kBlock * kThreads));
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_TRUE(ok[t]);
    // Block t must hold only its own letter up to the next block's start. For t = 1 the first
    // other byte is at 524288; for the last block there is none, so npos.
    EXPECT_EQ(data.find_first_not_of(static_cast<char>('a' + t), t * kBlock),
              static_cast<size_t>(t + 1 == kThreads ? std::string::npos : (t + 1) * kBlock))
        << "block " << t;
  }
}

TEST_F(Win32LocalFileTest, SizesOfFilesFoldersAndMissingNames) {
  // -1 stands for both a missing name and a folder; only a regular file gives its byte count, 5
  // here.
  EXPECT_EQ(LocalFileSize(Path("missing.bin")), -1);
  fs::create_directories(folder_ / "sub.mp4");
  EXPECT_EQ(LocalFileSize(Path("sub.mp4")), -1);
  std::ofstream(folder_ / "five.txt", std::ios::binary) << "12345";
  EXPECT_EQ(LocalFileSize(Path("five.txt")), 5);
}

TEST_F(Win32LocalFileTest, Utf8NamesAreWindowsNames) {
  const std::string name = "下载 视频.mp4";
  const int fd = file_platform::CreateFull(Path(name), 10);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(file_platform::WriteAt(fd, 0, "0123456789", 10));
  file_platform::Close(fd);
  // The file is found under the same Unicode name through std::filesystem, so the UTF-8 given to
  // CreateFull became that name.
  EXPECT_TRUE(fs::exists(folder_ / PathOf(name)));
  EXPECT_EQ(LocalFileSize(Path(name)), 10);
  EXPECT_EQ(ReadAll(Path(name)), "0123456789");
}

TEST_F(Win32LocalFileTest, AFolderPathEndsInBackslash) {
  DownloadTask task;
  task.driver = DriverFor(URL_HTTP);
  // The request target's "%20" is decoded, and the name is added after the folder's trailing
  // backslash.
  HttpTask(&task).requestTarget = "/p/my%20clip.mp4";
  task.localPath = "C:\\v\\";
  ASSERT_TRUE(CompleteLocalPath(&task));
  EXPECT_EQ(task.localPath, "C:\\v\\my clip.mp4");
  // A slash does not end a folder here: the path is taken as a file's.
  task.localPath = "C:\\v/";
  ASSERT_TRUE(CompleteLocalPath(&task));
  EXPECT_EQ(task.localPath, "C:\\v/");
}

TEST_F(Win32LocalFileTest, AnEncodedBackslashNeverLeavesTheFolder) {
  DownloadTask task;
  task.driver = DriverFor(URL_HTTP);
  // The escaped backslashes and ".." pieces give no folder steps: only the last name is kept,
  // inside the given folder.
  HttpTask(&task).requestTarget = "/a%5C..%5C..%5Cevil.exe";
  task.localPath = "C:\\v\\";
  ASSERT_TRUE(CompleteLocalPath(&task));
  EXPECT_EQ(task.localPath, "C:\\v\\evil.exe");
}

TEST_F(Win32LocalFileTest, ACompletedPathMustFitTheLimitOf260) {
  DownloadTask task;
  task.driver = DriverFor(URL_HTTP);
  // "C:\" (3), 190 letters and "\" (1) make 194 characters. With 60 letters plus ".mp4" the name
  // adds 64, giving 258, which fits. With 70 letters it adds 74, giving 268, past 260.
  HttpTask(&task).requestTarget = "/" + std::string(60, 'n') + ".mp4";
  task.localPath = "C:\\" + std::string(190, 'f') + "\\";
  EXPECT_TRUE(CompleteLocalPath(&task));
  HttpTask(&task).requestTarget = "/" + std::string(70, 'n') + ".mp4";
  task.localPath = "C:\\" + std::string(190, 'f') + "\\";
  EXPECT_FALSE(CompleteLocalPath(&task));
}

TEST_F(Win32LocalFileTest, ASameNameClashIsRenamedInTheSameFolder) {
  // Both clip.mp4 and clip(1).mp4 are taken, so the next free number, 2, is chosen.
  std::ofstream(folder_ / "clip.mp4", std::ios::binary) << "old";
  std::ofstream(folder_ / "clip(1).mp4", std::ios::binary) << "old";
  DownloadTask task;
  task.localPath = Path("clip.mp4");
  // Makes sure the path really uses backslashes, so the new name is built in that folder and not
  // beside it.
  ASSERT_NE(task.localPath.find('\\'), std::string::npos);
  ASSERT_TRUE(ResolveSameName(&task, nullptr));
  EXPECT_EQ(task.localPath, Path("clip(2).mp4"));
}

TEST_F(Win32LocalFileTest, StreamFilesTakeUtf8Names) {
  const std::string path = Path("流 文件.rm");
  std::FILE* out = StreamOpen(path.c_str(), "!b");
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(StreamWrite(out, "\n.RMF", 5));
  StreamClose(out);
  EXPECT_TRUE(fs::exists(folder_ / PathOf("流 文件.rm")));
  // Binary mode: the line end stays one byte.
  EXPECT_EQ(ReadAll(path), "\n.RMF");
  // Opened again with "!b<", the file keeps its content and the new byte is added at the end.
  std::FILE* again = StreamOpen(path.c_str(), "!b<");
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(StreamWrite(again, "!", 1));
  StreamClose(again);
  EXPECT_EQ(ReadAll(path), "\n.RMF!");
  // With ">!" a name that does not exist gives no stream.
  EXPECT_EQ(StreamOpen(Path("missing.rm").c_str(), ">!"), nullptr);
}

}  // namespace
}  // namespace zorvane
