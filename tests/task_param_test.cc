/*
 * Checks the starting values of a fresh task parameter record, and checks that filling in the
 * process-wide library defaults sets only the settings that are still unset while keeping a value
 * already chosen.
 */
#include "engine/task_param.h"

#include <gtest/gtest.h>

namespace zorvane {
namespace {

TEST(TaskParamTest, FreshRecordHoldsTheDefaults) {
  TaskParam p;
  EXPECT_EQ(p.mode, 1);
  EXPECT_EQ(p.url, "");
  EXPECT_EQ(p.localPath, "");
  EXPECT_EQ(p.ftpUser, "anonymous");
  EXPECT_EQ(p.ftpPassword, kAnonymousFtpPassword);
  EXPECT_EQ(p.threadCount, 1);
  EXPECT_EQ(p.speedLimit, 0);
  EXPECT_EQ(p.connectTimeout, 20000);
  EXPECT_EQ(p.sendTimeout, 20000);
  EXPECT_EQ(p.replyTimeout, 20000);
  EXPECT_EQ(p.stopWait, 1000);
  EXPECT_EQ(p.readChunk, 20480);
  EXPECT_EQ(p.sendChunk, 1024);
  EXPECT_FALSE(p.logCallback);
  EXPECT_FALSE(p.eventCallback);
  EXPECT_EQ(p.uploadName, "");
  EXPECT_EQ(p.transferType, 1);
  EXPECT_EQ(p.binaryExtensions, ".exe|.rar|.zip|.gif|.jpg|.mp3|.rm");
  EXPECT_FALSE(p.proxy.has_value());
  EXPECT_FALSE(p.referer.has_value());
  EXPECT_FALSE(p.userAgent.has_value());
  EXPECT_TRUE(p.extraHeaders.empty());
}

TEST(TaskParamTest, LibraryDefaultsFillOnlyUnsetSettings) {
  // The process-wide settings are saved and reset to a fresh record, then restored at the end.
  // Non-fatal EXPECTs never return early, so later tests in the same process see the settings
  // unchanged.
  LibrarySettings saved = Settings();
  Settings() = LibrarySettings{};
  Settings().retryWait = 250;
  ApplyLibraryDefaults();
  EXPECT_EQ(Settings().bufferSize, 20480);
  EXPECT_EQ(Settings().retryWait, 250);
  EXPECT_EQ(Settings().retryCount, 999);
  Settings() = saved;
}

}  // namespace
}  // namespace zorvane
