#include "app/list_runner.h"

#include <chrono>
#include <mutex>
#include <numeric>
#include <random>

#include "app/downloader_app.h"
#include "engine/events.h"
#include "engine/platform.h"

namespace zorvane::app {
namespace {

// Draws for a free "_N" name before the file is left under the engine's.
constexpr int kNumberDraws = 8;

int DrawFromClock() {
  static std::mt19937 generator(
      static_cast<unsigned>(std::chrono::system_clock::now().time_since_epoch().count()));
  return std::uniform_int_distribution<int>(1, 1000)(generator);
}

// The folder with one separator after it ("/" stays "/").
std::string FolderPrefix(const std::string& folder) {
  if (!folder.empty() && (folder.back() == '/' || folder.back() == kPathSeparator)) return folder;
  return folder + kPathSeparator;
}

}  // namespace

// One running row's events, from the engine's threads to the interface
// thread; once closed it drops them.
struct ListRunner::Relay {
  std::mutex lock;
  bool closed = false;
  Post post;
  ListRunner* runner = nullptr;
  EnginePort* engine = nullptr;
  int id = 0;

  bool IsClosed() {
    std::lock_guard<std::mutex> hold(lock);
    return closed;
  }

  int Deliver(const std::shared_ptr<Relay>& self, int event, std::int64_t p2, std::int64_t p3) {
    // The row's own file with a control file beside it is continued; any
    // other file of that name stays, and the engine numbers the new one.
    if (event == EVENT_FILE_EXISTS) return FILE_EXISTS_AUTO_RENAME;
    std::lock_guard<std::mutex> hold(lock);
    if (closed) return 0;
    if (event == EVENT_SIZE_KNOWN) {
      std::string path = engine->GetLocalFilePath();
      post([self, path = std::move(path), p2] {
        if (!self->IsClosed()) self->runner->SizeKnown(self->id, path, p2);
      });
    } else if (event == EVENT_TASK_ENDED) {
      post([self, p2, p3] {
        if (!self->IsClosed()) self->runner->Ended(self->id, p2, static_cast<int>(p3));
      });
    }
    return 0;
  }
};

ListRunner::ListRunner(Services services, DownloadList list)
    : s_(std::move(services)), list_(std::move(list)) {
  if (!s_.drawNumber) s_.drawNumber = DrawFromClock;
}

ListRunner::~ListRunner() { Shutdown(); }

void ListRunner::Changed() {
  if (s_.store) s_.store(list_.Save());
  if (s_.changed) s_.changed();
}

int ListRunner::Add(const std::string& link, const std::string& folder,
                    const std::string& name) {
  if (shutDown_) return 0;
  const int id = list_.Add(link, folder, name);
  if (id == 0) return 0;
  Changed();
  StartWhatMay();
  return id;
}

void ListRunner::Pause(int id) {
  if (!list_.Pause(id)) return;
  Stop(id);
  Changed();
}

void ListRunner::Continue(int id) {
  if (!list_.Continue(id)) return;
  Changed();
  StartWhatMay();
}

void ListRunner::Remove(int id) {
  Stop(id);
  if (!list_.Remove(id)) return;
  Changed();
  StartWhatMay();
}

void ListRunner::SetAtOnce(int atOnce) {
  list_.SetAtOnce(atOnce);
  Changed();
  StartWhatMay();
}

bool ListRunner::OpenFile(int id) {
  const ListEntry* entry = list_.Find(id);
  if (!entry || !DownloadList::CanOpen(*entry) || !s_.files->Exists(entry->savedPath)) return false;
  // Only the videos this program saves are started; any other name came
  // from a server.
  if (!IsOpenableName(SplitPath(entry->savedPath).name)) return OpenFolder(id);
  s_.files->OpenFile(entry->savedPath);
  return true;
}

bool ListRunner::OpenFolder(int id) {
  const ListEntry* entry = list_.Find(id);
  if (!entry || !s_.files->Exists(entry->folder)) return false;
  s_.files->OpenFolder(entry->folder);
  return true;
}

void ListRunner::FrontStarted(const std::string& key) { front_ = key; }

void ListRunner::FrontEnded() {
  front_.reset();
  StartWhatMay();
}

void ListRunner::Stop(int id) {
  const auto at = running_.find(id);
  if (at == running_.end() || at->second.stopping) return;
  at->second.stopping = true;
  // The task ends on the engine's thread; its row is free once it has.
  at->second.engine->Destroy();
}

void ListRunner::StartWhatMay() {
  if (shutDown_) return;
  for (;;) {
    // Tasks that are stopping still hold their file and their place.
    std::vector<std::string> busy;
    int others = 0;
    if (front_) {
      busy.push_back(*front_);
      ++others;
    }
    for (const auto& [id, task] : running_) {
      const ListEntry* entry = list_.Find(id);
      if (!entry || entry->state != EntryState::kRunning) {
        ++others;
        if (entry) busy.push_back(EntryKey(entry->address, entry->folder));
      }
    }
    // A removed row's task has no entry left; its file is in its folder
    // under the engine's name, which a new row may share: wait for its end.
    const int next = list_.NextToStart(list_.atOnce(), others, busy);
    if (next == 0) return;
    ListEntry* entry = list_.Find(next);
    if (running_.count(next) != 0) return;  // its stopped task has not ended yet
    if (!Start(*entry)) {
      entry->state = EntryState::kFailed;
    }
    Changed();
  }
}

bool ListRunner::Start(ListEntry& entry) {
  std::unique_ptr<EnginePort> engine = s_.newEngine();
  auto relay = std::make_shared<Relay>();
  relay->post = s_.post;
  relay->runner = this;
  relay->engine = engine.get();
  relay->id = entry.id;

  TaskParam param;
  SetDownloadSettings(param, entry.stream);
  param.eventCallback = [relay](int event, std::intptr_t, std::int64_t p2, std::int64_t p3,
                                DownloadTask*) { return relay->Deliver(relay, event, p2, p3); };
  param.url = entry.address;
  // A row that has a file of its own continues it under that name.
  param.localPath = !entry.stream && !entry.enginePath.empty() ? entry.enginePath
                                                                : FolderPrefix(entry.folder);
  if (!engine->AddTask(param)) return false;
  entry.state = EntryState::kRunning;
  entry.speed = 0;
  Task task;
  task.engine = std::move(engine);
  task.relay = std::move(relay);
  running_.emplace(entry.id, std::move(task));
  return true;
}

void ListRunner::SizeKnown(int id, const std::string& path, std::int64_t size) {
  const auto at = running_.find(id);
  ListEntry* entry = list_.Find(id);
  if (at == running_.end() || !entry) return;
  at->second.sizeKnown = true;
  entry->enginePath = path;
  entry->size = size >= 0 ? size : -1;
  Changed();
}

void ListRunner::Ended(int id, std::int64_t size, int complete) {
  const auto at = running_.find(id);
  if (at == running_.end()) return;
  {
    std::lock_guard<std::mutex> hold(at->second.relay->lock);
    at->second.relay->closed = true;
  }
  at->second.engine->Destroy();
  const bool stopped = at->second.stopping;
  const bool sizeKnown = at->second.sizeKnown;
  running_.erase(at);
  ListEntry* entry = list_.Find(id);
  if (entry && !stopped && entry->state == EntryState::kRunning) {
    entry->speed = 0;
    if (complete == 1 && sizeKnown && !entry->enginePath.empty()) {
      if (size > 0) entry->size = size;
      entry->done = entry->size >= 0 ? entry->size : entry->done;
      entry->savedPath = NameFinished(*entry);
      entry->state = EntryState::kFinished;
      if (s_.finished) s_.finished(entry->savedPath);
    } else {
      entry->state = EntryState::kFailed;
    }
  }
  Changed();
  StartWhatMay();
}

std::string ListRunner::NameFinished(const ListEntry& entry) {
  const NameParts parts = SplitFileName(entry.name);
  const std::string prefix = FolderPrefix(entry.folder);
  const std::string target = prefix + FitFileName(parts.stem, parts.extension);
  if (target == entry.enginePath) return target;
  if (!s_.files->Exists(target) && s_.files->MoveNoReplace(entry.enginePath, target)) {
    return target;
  }
  // The name is taken: a numbered one, never a replaced file.
  for (int draw = 0; draw < kNumberDraws; ++draw) {
    const std::string numbered =
        prefix + FitFileName(parts.stem, "_" + std::to_string(s_.drawNumber()) + parts.extension);
    if (numbered == entry.enginePath) return numbered;
    if (!s_.files->Exists(numbered) && s_.files->MoveNoReplace(entry.enginePath, numbered)) {
      return numbered;
    }
  }
  return entry.enginePath;
}

void ListRunner::Tick() {
  for (auto& [id, task] : running_) {
    ListEntry* entry = list_.Find(id);
    if (!entry || task.stopping) continue;
    entry->done = task.engine->GetDoneLength();
    task.speeds.push_back(task.engine->GetSpeed());
    while (task.speeds.size() > kSpeedTicks) task.speeds.pop_front();
    entry->speed = std::accumulate(task.speeds.begin(), task.speeds.end(), std::int64_t{0}) /
                   static_cast<std::int64_t>(task.speeds.size());
  }
  if (s_.changed && !running_.empty()) s_.changed();
}

std::pair<std::int64_t, std::int64_t> ListRunner::RunningBytes() const {
  std::int64_t done = 0;
  std::int64_t total = 0;
  for (const auto& [id, task] : running_) {
    const ListEntry* entry = list_.Find(id);
    if (!entry || task.stopping || entry->size <= 0) continue;
    done += std::min(entry->done, entry->size);
    total += entry->size;
  }
  return {done, total};
}

void ListRunner::Shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  for (auto& [id, task] : running_) {
    {
      std::lock_guard<std::mutex> hold(task.relay->lock);
      task.relay->closed = true;
    }
    task.engine->Destroy();
  }
  // Kept as they are: running rows are kept as waiting, and run on.
  if (s_.store) s_.store(list_.Save());
  running_.clear();
}

}  // namespace zorvane::app
