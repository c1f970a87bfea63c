#include "app/event_relay.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "app_fakes.h"
#include "engine/events.h"

namespace zorvane::app {
namespace {

using namespace std::chrono_literals;
using testing::FakeEngine;
using testing::FakeFiles;
using testing::FakeWindow;

// Stands in for the interface thread's event queue: engine threads post,
// the test thread runs what was posted.
class PostedCalls {
 public:
  void Post(std::function<void()> call) {
    std::lock_guard<std::mutex> hold(lock_);
    calls_.push_back(std::move(call));
    arrived_.notify_all();
  }
  // Waits (bounded) for one call and runs it; false when none came.
  bool RunOne(std::chrono::milliseconds limit = 10s) {
    std::unique_lock<std::mutex> hold(lock_);
    if (!arrived_.wait_for(hold, limit, [&] { return !calls_.empty(); })) return false;
    auto call = std::move(calls_.front());
    calls_.pop_front();
    hold.unlock();
    call();
    return true;
  }
  // Waits (bounded) until `count` calls wait to be run.
  bool WaitFor(std::size_t count, std::chrono::milliseconds limit = 10s) {
    std::unique_lock<std::mutex> hold(lock_);
    return arrived_.wait_for(hold, limit, [&] { return calls_.size() >= count; });
  }
  std::size_t Waiting() {
    std::lock_guard<std::mutex> hold(lock_);
    return calls_.size();
  }

 private:
  std::mutex lock_;
  std::condition_variable arrived_;
  std::deque<std::function<void()>> calls_;
};

class EventRelayTest : public ::testing::Test {
 protected:
  EventRelayTest()
      : app_({&window_, &files_, &engine_, [] { return true; }, [] { return 1; }, {}, {}}),
        relay_(std::make_unique<EventRelay>(
            [this](std::function<void()> call) { posted_.Post(std::move(call)); }, app_,
            engine_)) {
    app_.SetEventCallback(relay_->Callback());
    app_.SetRetryCallback(relay_->Retries());
    window_.texts[Control::编辑框_分享链接] = "http://host/a.swf";
    window_.chosenFolder = "/v";
    app_.ChooseFolderClicked();
    window_.texts[Control::编辑框_文件名] = "a";
    app_.StartDownloadClicked();
  }

  // The callback as the engine holds it: a copy inside the task's parameters.
  EventCallback Engine() { return engine_.added.at(0).eventCallback; }
  RetryCallback EngineRetry() { return engine_.added.at(0).retryCallback; }

  FakeWindow window_;
  FakeFiles files_;
  FakeEngine engine_;
  DownloaderApp app_;
  PostedCalls posted_;
  std::unique_ptr<EventRelay> relay_;
};

TEST_F(EventRelayTest, FileExistsHoldsTheWorkerUntilTheUserAnswers) {
  for (const auto& [answer, result] :
       {std::pair{kAnswerYes, FILE_EXISTS_AUTO_RENAME}, std::pair{kAnswerNo, FILE_EXISTS_GIVE_UP}}) {
    window_.answers = {answer};
    auto worker = std::async(std::launch::async, [callback = Engine()] {
      return callback(EVENT_FILE_EXISTS, 0, 100, 200, nullptr);
    });
    // The worker cannot have an answer before the interface thread asked.
    ASSERT_TRUE(posted_.RunOne());
    ASSERT_EQ(worker.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(worker.get(), result);
    EXPECT_EQ(window_.boxes.back().text, "文件已存在,继续下载吗?");
  }
}

TEST_F(EventRelayTest, ClosingAnswersAWaitingQuestionWithGiveUp) {
  auto worker = std::async(std::launch::async, [callback = Engine()] {
    return callback(EVENT_FILE_EXISTS, 0, 100, 200, nullptr);
  });
  // The question is on its way to the interface thread when the window closes.
  ASSERT_TRUE(posted_.WaitFor(1));
  relay_->Close();
  ASSERT_EQ(worker.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(worker.get(), FILE_EXISTS_GIVE_UP);
  // The question already posted is not shown any more.
  ASSERT_TRUE(posted_.RunOne(0ms));
  EXPECT_TRUE(window_.boxes.empty());
}

TEST_F(EventRelayTest, EventsAfterCloseOrAfterTheRelayIsGoneAreIgnored) {
  EventCallback callback = Engine();
  relay_.reset();
  EXPECT_EQ(callback(EVENT_FILE_EXISTS, 0, 1, 2, nullptr), FILE_EXISTS_GIVE_UP);
  EXPECT_EQ(callback(EVENT_SIZE_KNOWN, 0, 2048, 0, nullptr), 0);
  EXPECT_EQ(callback(EVENT_TASK_ENDED, 0, 2048, 1, nullptr), 0);
  EXPECT_EQ(posted_.Waiting(), 0u);
  EXPECT_TRUE(app_.running());
}

TEST_F(EventRelayTest, SizeKnownCarriesThePathReadOnTheEnginesThread) {
  engine_.localPath = "/v/clip.mp4";
  std::thread manager([callback = Engine()] {
    EXPECT_EQ(callback(EVENT_SIZE_KNOWN, 0, 3670016, 0, nullptr), 0);
    EXPECT_EQ(callback(EVENT_DATA_RECEIVED, 0, 1, 0, nullptr), 0);
    EXPECT_EQ(callback(EVENT_TASK_ENDED, 0, 3670016, 1, nullptr), 0);
  });
  manager.join();
  // By now the engine has emptied its download object.
  engine_.localPath.clear();
  files_.files["/v/clip.mp4"] = "new";
  EXPECT_EQ(posted_.Waiting(), 2u);

  ASSERT_TRUE(posted_.RunOne());
  EXPECT_EQ(app_.engineFilePath(), "/v/clip.mp4");
  EXPECT_EQ(window_.status[1], "3.5Mb");
  ASSERT_TRUE(posted_.RunOne());
  EXPECT_FALSE(app_.running());
  EXPECT_EQ(files_.files, (std::map<std::string, std::string>{{"/v/a.mp4", "new"}}));
}

TEST_F(EventRelayTest, AReportedRetryShowsUntilDataArrives) {
  RetryReport refused;
  refused.waitMs = 5000;
  refused.attempt = 1;
  refused.cause = {.code = FailureCode::kConnectionRefused, .host = "127.0.0.1", .port = 80};
  // As the manager thread delivers them: retries and events in one order.
  std::thread manager([retry = EngineRetry(), event = Engine(), refused] {
    event(EVENT_DATA_RECEIVED, 0, 100, 0, nullptr);  // nothing to clear yet
    retry(refused, nullptr);
    event(EVENT_DATA_RECEIVED, 0, 0, 0, nullptr);  // no bytes: not yet
    event(EVENT_DATA_RECEIVED, 0, 512, 0, nullptr);
    event(EVENT_DATA_RECEIVED, 0, 512, 0, nullptr);  // cleared once only
  });
  manager.join();
  EXPECT_EQ(posted_.Waiting(), 2u);
  ASSERT_TRUE(posted_.RunOne());
  EXPECT_EQ(window_.notice, "连接 [127.0.0.1:80]失败，5秒后重试 (第1次，共20次)");
  ASSERT_TRUE(posted_.RunOne());
  EXPECT_EQ(window_.notice, "");

  // After close, a retry reaches nobody.
  relay_->Close();
  EngineRetry()(refused, nullptr);
  EXPECT_EQ(posted_.Waiting(), 0u);
}

}  // namespace
}  // namespace zorvane::app
