#include "engine/events.h"

#include <gtest/gtest.h>

#include "engine/task.h"

namespace zorvane {
namespace {

std::tm At(int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = 2016 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 2;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

TEST(EventsTest, TimeStampDropsTrailingZeroUnits) {
  struct Case {
    int h, m, s;
    const char* stamp;
  } cases[] = {
      {10, 5, 7, "2016年3月2日10时5分7秒"}, {10, 5, 0, "2016年3月2日10时5分"},
      {10, 0, 0, "2016年3月2日10时"},       {10, 0, 7, "2016年3月2日10时0分7秒"},
      {0, 0, 0, "2016年3月2日"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatTimeStamp(At(c.h, c.m, c.s)), c.stamp);
}

TEST(EventsTest, LinesUpTo512CharactersStayInline) {
  std::string exact(512, 'a');
  std::string longer(513, 'b');
  auto inlineEntry = MakeLogEntry(exact.c_str(), LOG_SENT);
  auto longEntry = MakeLogEntry(longer.c_str(), LOG_ERROR);
  ASSERT_TRUE(inlineEntry && longEntry);
  EXPECT_EQ(inlineEntry->longText, nullptr);
  EXPECT_EQ(inlineEntry->text(), exact);
  EXPECT_EQ(inlineEntry->level, LOG_SENT);
  ASSERT_NE(longEntry->longText, nullptr);
  EXPECT_EQ(longEntry->text(), longer);
}

class QueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    task_.logCallback = [this](Worker*, const char*, const char* text, int level,
                               DownloadTask*) { lines_.push_back({text, level}); };
    task_.eventCallback = [this](int code, std::intptr_t p1, std::int64_t p2, std::int64_t p3, DownloadTask*) {
      events_.push_back(TaskEvent{code, p1, p2, p3});
      return 0;
    };
  }
  // What the manager's loop does with the queue, until it is empty.
  void Drain() {
    for (TaskMessage m = TakeTaskMessage(&task_); m.code != 0; m = TakeTaskMessage(&task_)) {
      if (m.code == MSG_CLOSE) {
        CloseTaskQueue(&task_);
      } else if (m.code == MSG_QUIT) {
        quit_ = true;
      } else {
        DeliverTaskMessage(&task_, m);
      }
    }
  }

  DownloadTask task_;
  std::vector<std::pair<std::string, int>> lines_;
  std::vector<TaskEvent> events_;
  bool quit_ = false;
};

TEST_F(QueueTest, ClosedQueueRefusesPosts) {
  EXPECT_FALSE(PostTaskMessage(&task_, MSG_EVENT, EVENT_WORKER_STARTED));
  OpenTaskQueue(&task_);
  EXPECT_TRUE(PostTaskMessage(&task_, MSG_EVENT, EVENT_WORKER_STARTED));
}

TEST_F(QueueTest, DeliversInOrderAndDropsWhatFollowsClose) {
  OpenTaskQueue(&task_);
  Log(&task_, nullptr, "first", LOG_INFO);
  RaiseEvent(&task_, EVENT_DATA_RECEIVED, 7, 100, 0);
  ASSERT_TRUE(PostTaskMessage(&task_, MSG_CLOSE));
  RaiseEvent(&task_, EVENT_WORKER_DONE, 7, 0, 0);  // queued behind the close: dropped
  Drain();
  EXPECT_TRUE(quit_);
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0].first, "first");
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].code, EVENT_DATA_RECEIVED);
  EXPECT_EQ(events_[0].p1, 7);
  EXPECT_EQ(events_[0].p2, 100);
  // Once closed, nothing is taken any more.
  EXPECT_FALSE(PostTaskMessage(&task_, MSG_EVENT, EVENT_WORKER_DONE));
  Log(&task_, nullptr, "after close", LOG_INFO);
  EndTaskQueue(&task_);
  EXPECT_EQ(TakeTaskMessage(&task_).code, 0);
}

TEST_F(QueueTest, LinesWithoutACallbackAreReleasedUndelivered) {
  task_.logCallback = nullptr;
  OpenTaskQueue(&task_);
  Log(&task_, nullptr, std::string(600, 'x').c_str(), LOG_INFO);
  Log(&task_, nullptr, "short", LOG_INFO);
  Drain();  // under AddressSanitizer a leaked entry fails the run
  EXPECT_TRUE(lines_.empty());
  Log(&task_, nullptr, "discarded", LOG_INFO);
  DiscardTaskMessages(&task_);
  EXPECT_EQ(TakeTaskMessage(&task_).code, 0);
}

}  // namespace
}  // namespace zorvane
