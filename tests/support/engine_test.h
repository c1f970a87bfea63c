// Base of the tests that run downloads: a short retry wait while the test
// runs and, at its end, a wait until every task it started is released (before
// the fixture's recorders and folders go away); then the library settings
// come back as they were.
#pragma once

#include <gtest/gtest.h>

#include <chrono>

#include "download/download.h"
#include "engine/task_param.h"

namespace zorvane::testing {

template <typename Base = ::testing::Test>
class EngineTest : public Base {
 protected:
  explicit EngineTest(int retryWaitMs = 100) : saved_(Settings()) {
    ApplyLibraryDefaults();
    Settings().retryWait = retryWaitMs;
  }

  void TearDown() override {
    EXPECT_TRUE(WaitForTasksReleased(std::chrono::seconds(10)));
    Settings() = saved_;
  }

 private:
  LibrarySettings saved_;
};

}  // namespace zorvane::testing
