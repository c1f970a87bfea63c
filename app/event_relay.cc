/*
 * Carries the engine's callbacks from its threads to the interface thread: each event becomes a
 * closure handed to `post`, and when run that closure calls the matching DownloaderApp handler.
 * The callbacks and the closures share one State through shared_ptr, so a closure still runs
 * against live state after the relay is gone, and the closed flag then makes it do nothing.
 * EVENT_FILE_EXISTS alone blocks the engine's thread until the interface thread answers or Close
 * gives up for it.
 */
#include "app/event_relay.h"

#include <condition_variable>
#include <mutex>
#include <vector>

#include "engine/events.h"

namespace zorvane::app {

struct EventRelay::State {
  struct Question {
    bool answered = false;
    int answer = FILE_EXISTS_GIVE_UP;
  };

  std::mutex lock;
  std::condition_variable answered;
  bool closed = false;
  Post post;
  DownloaderApp* app = nullptr;
  EnginePort* engine = nullptr;
  std::vector<std::shared_ptr<Question>> open;
  bool noticeShown = false;

  bool IsClosed() {
    std::lock_guard<std::mutex> hold(lock);
    return closed;
  }

  // Blocks the calling engine thread on the condition variable until the posted closure or Close
  // marks the question answered; the wait releases the lock meanwhile.
  int Ask(const std::shared_ptr<State>& self) {
    std::unique_lock<std::mutex> hold(lock);
    if (closed) return FILE_EXISTS_GIVE_UP;
    auto question = std::make_shared<Question>();
    open.push_back(question);
    post([self, question] {
      if (self->IsClosed()) return;
      // Asked without the lock: the box runs a nested event loop.
      const int answer = self->app->AnswerFileExists();
      std::lock_guard<std::mutex> again(self->lock);
      // Close may already have answered with FILE_EXISTS_GIVE_UP; the first answer stands.
      if (!question->answered) {
        question->answered = true;
        question->answer = answer;
        self->answered.notify_all();
      }
    });
    answered.wait(hold, [&] { return question->answered; });
    std::erase(open, question);
    return question->answer;
  }

  int Deliver(const std::shared_ptr<State>& self, int event, std::int64_t p2, std::int64_t p3) {
    if (event == EVENT_FILE_EXISTS) return Ask(self);
    std::lock_guard<std::mutex> hold(lock);
    if (closed) return 0;
    if (event == EVENT_SIZE_KNOWN) {
      // Read here, on the manager thread: by the time the interface thread
      // runs, the task may have ended and left the download object.
      std::string path = engine->GetLocalFilePath();
      post([self, path = std::move(path), p2] {
        if (!self->IsClosed()) self->app->SizeKnown(path, p2);
      });
    } else if (event == EVENT_DATA_RECEIVED) {
      // Only the first data after a retry notice is posted, so a flowing download does not post a
      // closure for every chunk.
      if (p2 > 0 && noticeShown) {
        noticeShown = false;
        post([self] {
          if (!self->IsClosed()) self->app->DataFlows();
        });
      }
    } else if (event == EVENT_TASK_ENDED) {
      noticeShown = false;
      post([self, p2, p3] {
        if (!self->IsClosed()) self->app->TaskEnded(p2, static_cast<int>(p3));
      });
    }
    return 0;
  }

  void Retry(const std::shared_ptr<State>& self, const RetryReport& report) {
    std::lock_guard<std::mutex> hold(lock);
    if (closed) return;
    noticeShown = true;
    // The application adds the count of tries it allowed.
    post([self, report] {
      if (!self->IsClosed()) self->app->RetryAnnounced(report);
    });
  }
};

EventRelay::EventRelay(Post post, DownloaderApp& app, EnginePort& engine)
    : state_(std::make_shared<State>()) {
  state_->post = std::move(post);
  state_->app = &app;
  state_->engine = &engine;
}

EventRelay::~EventRelay() { Close(); }

EventCallback EventRelay::Callback() const {
  std::shared_ptr<State> state = state_;
  // Returns 0 for every event but EVENT_FILE_EXISTS, whose answer comes from the user.
  return [state](int event, std::intptr_t, std::int64_t p2, std::int64_t p3, DownloadTask*) {
    return state->Deliver(state, event, p2, p3);
  };
}

RetryCallback EventRelay::Retries() const {
  std::shared_ptr<State> state = state_;
  return [state](const RetryReport& report, DownloadTask*) { state->Retry(state, report); };
}

// Answers each open question with FILE_EXISTS_GIVE_UP so a waiting engine thread wakes, and makes
// closures still queued skip the application.
void EventRelay::Close() {
  std::lock_guard<std::mutex> hold(state_->lock);
  state_->closed = true;
  for (auto& question : state_->open) {
    if (!question->answered) {
      question->answered = true;
      question->answer = FILE_EXISTS_GIVE_UP;
    }
  }
  state_->answered.notify_all();
}

}  // namespace zorvane::app
