// The control file: its text survives a round trip, a password never reaches
// it, and every kind of damage is refused with a reason instead of being taken
// for a record.
#include "engine/control_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_files.h"

namespace zorvane {
namespace {

using testing::TempDir;

ControlRecord Sample() {
  ControlRecord r;
  r.address = "http://127.0.0.1:8080/dir/clip%20one.mp4";
  r.size = 3000000123LL;  // past 32 bits
  r.etag = "\"5f1b-3e8\"";
  r.lastModified = "Tue, 01 Dec 2026 10:00:00 GMT";
  r.unit = 0;
  r.blocks = {{0, 1000000000, 12345}, {1000000000, 1000000000, 1000000000},
              {2000000000, 1000000123, 0}};
  return r;
}

TEST(ControlFileTest, RecordSurvivesItsText) {
  ControlRecord mms = Sample();
  mms.unit = 8000;
  mms.etag = "odd % value\twith\x7f" "bytes";
  mms.lastModified.clear();
  for (const ControlRecord& r : {Sample(), mms}) {
    ControlRecord back;
    std::string error;
    ASSERT_TRUE(DecodeControlRecord(EncodeControlRecord(r), &back, &error)) << error;
    EXPECT_EQ(back, r);
    EXPECT_EQ(ControlDoneBytes(back), ControlDoneBytes(r));
  }
}

TEST(ControlFileTest, PasswordNeverReachesTheText) {
  const struct {
    const char* address;
    const char* kept;
  } cases[] = {
      {"ftp://user:secret@host/f.bin", "ftp://user@host/f.bin"},
      {"ftp://user:se:cret@host:21/f.bin", "ftp://user@host:21/f.bin"},
      {"http://user@host/f.bin", "http://user@host/f.bin"},
      {"http://host:80/a:b@c", "http://host:80/a:b@c"},
      {"mms://host/clip.wmv", "mms://host/clip.wmv"},
      {"no scheme:pass@x", "no scheme:pass@x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AddressWithoutPassword(c.address), c.kept) << c.address;
    ControlRecord r = Sample();
    r.address = c.address;
    const std::string text = EncodeControlRecord(r);
    if (std::string(c.address).find("secret") != std::string::npos) {
      EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    }
  }
}

TEST(ControlFileTest, DamagedTextsAreRefusedWithAReason) {
  const std::string good = EncodeControlRecord(Sample());
  const struct {
    std::string text;
    const char* reason;
  } cases[] = {
      {"", "not a control file"},
      {"zorvane-control 2\n", "format version 2"},
      {"zorvane-control x\n", "no format version"},
      {good.substr(0, good.size() / 2), ""},
      {good.substr(0, good.size() - 1), "no check line"},
      {good + "x\n", "bytes after the check line"},
      {std::string(good).replace(good.find("size 3"), 6, "size 4"), "check digest"},
  };
  for (const auto& c : cases) {
    ControlRecord r;
    std::string error;
    EXPECT_FALSE(DecodeControlRecord(c.text, &r, &error)) << c.text;
    EXPECT_FALSE(error.empty());
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
  // Every shorter cut, and every single flipped byte, is refused.
  for (std::size_t n = 0; n < good.size(); ++n) {
    ControlRecord r;
    std::string error;
    EXPECT_FALSE(DecodeControlRecord(good.substr(0, n), &r, &error)) << n;
    std::string flipped = good;
    flipped[n] = static_cast<char>(flipped[n] ^ 0x04);
    EXPECT_FALSE(DecodeControlRecord(flipped, &r, &error)) << n;
  }
}

TEST(ControlFileTest, InconsistentBlockTablesAreRefusedEvenWhenSealed) {
  const struct {
    std::vector<ControlBlock> blocks;
    const char* reason;
  } cases[] = {
      {{{0, 100, 101}}, "outside the file"},
      {{{0, 3000000124LL, 0}}, "outside the file"},
      {{{3000000000LL, 124, 0}}, "outside the file"},
      {{{0, 200, 0}, {100, 200, 0}}, "overlap"},
      {{}, "block count 0"},
      // Bytes that no block fetches would stay zeros in a "complete" file.
      {{{0, 1000000000, 0}}, "no block covers bytes 1000000000 to 3000000123"},
      {{{1, 3000000122LL, 0}}, "no block covers bytes 0 to 1"},
      {{{0, 1000, 0}, {2000, 3000000123LL - 2000, 0}}, "no block covers bytes 1000 to 2000"},
      {{{0, 0, 0}}, "no block covers bytes 0 to 3000000123"},
  };
  for (const auto& c : cases) {
    ControlRecord r = Sample();
    r.blocks = c.blocks;
    ControlRecord back;
    std::string error;
    EXPECT_FALSE(DecodeControlRecord(EncodeControlRecord(r), &back, &error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

TEST(ControlFileTest, BlocksThatTileTheFileAreTaken) {
  const struct {
    std::int64_t unit;
    std::vector<ControlBlock> blocks;
  } cases[] = {
      {0, {{0, 3000000123LL, 5}}},
      // In any order, with an empty block where a split left one.
      {0, {{2000000000, 1000000123, 0}, {0, 1000000000, 7}, {1000000000, 0, 0},
           {1000000000, 1000000000, 0}}},
      // Packet blocks start after the header.
      {1000, {{123, 2000000000, 0}, {2000000123, 1000000000, 0}}},
  };
  for (const auto& c : cases) {
    ControlRecord r = Sample();
    r.unit = c.unit;
    r.blocks = c.blocks;
    ControlRecord back;
    std::string error;
    EXPECT_TRUE(DecodeControlRecord(EncodeControlRecord(r), &back, &error)) << error;
    EXPECT_EQ(back, r);
  }
  // Packet blocks still run to the end, without gaps.
  ControlRecord r = Sample();
  r.unit = 1000;
  r.blocks = {{123, 1000, 0}, {2123, 3000000123LL - 2123, 0}};
  ControlRecord back;
  std::string error;
  EXPECT_FALSE(DecodeControlRecord(EncodeControlRecord(r), &back, &error));
  EXPECT_NE(error.find("no block covers bytes 1123 to 2123"), std::string::npos) << error;
}

TEST(ControlFileTest, FileIsReplacedWholeAndLeavesNoTemporary) {
  TempDir dir;
  const std::string data = dir.File("clip.mp4");
  const std::string path = ControlFilePath(data);
  EXPECT_EQ(path, data + ".zorvane");

  ControlRecord r;
  std::string error;
  EXPECT_EQ(ReadControlFile(path, &r, &error), ControlFileRead::kMissing);
  EXPECT_FALSE(ControlFileExists(path));

  ControlRecord first = Sample();
  ASSERT_TRUE(WriteControlFile(path, first, &error)) << error;
  ControlRecord second = Sample();
  second.blocks[0].done = 999999;
  ASSERT_TRUE(WriteControlFile(path, second, &error)) << error;
  ASSERT_EQ(ReadControlFile(path, &r, &error), ControlFileRead::kRead) << error;
  EXPECT_EQ(r, second);
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

  testing::WriteFile(path, "zorvane-control 1\naddress x\n");
  EXPECT_EQ(ReadControlFile(path, &r, &error), ControlFileRead::kDamaged);
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  EXPECT_FALSE(ControlFileExists(path));
  std::filesystem::remove(path);

  ASSERT_TRUE(WriteControlFile(path, first, &error));
  RemoveControlFile(path);
  EXPECT_FALSE(ControlFileExists(path));
}

TEST(ControlFileTest, RemovingItTakesTheTemporariesAKilledWriterLeft) {
  TempDir dir;
  const std::string path = ControlFilePath(dir.File("clip.mp4"));
  ControlRecord r = Sample();
  std::string error;
  ASSERT_TRUE(WriteControlFile(path, r, &error)) << error;
  // What a process killed between creating and renaming its temporary leaves.
  testing::WriteFile(path + ".tmp.aB3dE9", "zorvane-control 1\n");
  testing::WriteFile(path + ".tmp.zzzzzz", "");
  // Names that only look alike, and what is not a regular file, stay.
  const std::string kept[] = {path + ".tmp.abc", path + ".tmp.abcdefg", path + ".tmp.ab-def",
                              dir.File("other.mp4.zorvane.tmp.abcdef")};
  for (const std::string& k : kept) testing::WriteFile(k, "mine");
  const std::string victim = dir.File("victim.txt");
  testing::WriteFile(victim, "precious");
  std::filesystem::create_symlink(victim, path + ".tmp.Link01");
  std::filesystem::create_directory(path + ".tmp.Fold01");

  RemoveControlFile(path);
  EXPECT_FALSE(ControlFileExists(path));
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp.aB3dE9"));
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp.zzzzzz"));
  for (const std::string& k : kept) EXPECT_TRUE(std::filesystem::exists(k)) << k;
  EXPECT_TRUE(std::filesystem::is_symlink(path + ".tmp.Link01"));
  EXPECT_TRUE(std::filesystem::is_directory(path + ".tmp.Fold01"));
  EXPECT_EQ(testing::ReadFile(victim), "precious");
}

}  // namespace
}  // namespace zorvane
