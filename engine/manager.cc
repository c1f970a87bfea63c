#include "engine/manager.h"

#include <condition_variable>
#include <system_error>

#include "engine/control_file.h"
#include "engine/download_slot.h"
#include "engine/driver.h"
#include "engine/events.h"
#include "engine/platform.h"
#include "engine/task.h"
#include "engine/worker.h"

namespace zorvane {

namespace {

// The registry outlives every detached manager thread: never destroyed, and
// notified under its lock, so that a waiter that returns cannot see it go away
// while a manager is still inside notify.
struct LiveRegistry {
  std::mutex lock;
  std::condition_variable changed;
  int tasks = 0;
};

LiveRegistry& Live() {
  static LiveRegistry* registry = new LiveRegistry;
  return *registry;
}

// Starts one worker for MSG_START_WORKER; b is the thread count for the first
// worker, 1 for every further one.
void StartWorker(DownloadTask* task, int b) {
  if (task->stopping.load() != 0) return;
  bool first;
  int active;
  {
    std::lock_guard<std::mutex> hold(task->workerCountLock);
    first = task->activeWorkers <= 0 && task->workersStarted <= 0;
    active = task->activeWorkers;
  }
  Worker* worker = nullptr;
  if (first) {
    worker = CreateWorker(task, -1, b - 1);
    worker->blockIndex = 0;
  } else {
    // A stream has one worker, and helpers where the driver shares its work
    // out; blocks are shared out or split in the driver's unit.
    const Driver& driver = *task->driver;
    int index = -1;
    bool helper = false;  // a helper of the stream: no block of its own
    if (!driver.IsStream()) {
      index = NextBlockForWorker(task->blockTable, driver.PacketLength(task));
    } else if (active == 0) {
      index = 0;
    } else if (driver.SharesStreamWork()) {
      helper = true;
    } else {
      return;
    }
    if (helper) {
      worker = CreateWorker(task, 0, 0);
      worker->blockIndex = -1;
    } else {
      if (index < 0) return;
      BlockEntry entry = GetBlock(task->blockTable, index);
      worker = CreateWorker(task, entry.start, entry.length);
      worker->blockIndex = index;
      HoldBlock(task->blockTable, index, worker, 0);
    }
    if (task->speedLimit != 0) task->workerSpeedLimit = task->speedLimit / (active + 1);
  }
  // The worker counts as active from here, not from when its thread gets to
  // run: otherwise a worker that ends in between could see no other active
  // worker and finish the task under a worker that is just starting.
  {
    std::lock_guard<std::mutex> hold(task->workerCountLock);
    task->activeWorkers += 1;
    task->workersStarted += 1;
    worker->ordinal = task->activeWorkers;
  }
  try {
    worker->thread = std::thread(RunWorker, worker);
  } catch (const std::system_error&) {
    bool last;
    {
      std::lock_guard<std::mutex> hold(task->workerCountLock);
      task->activeWorkers -= 1;
      last = task->activeWorkers == 0;
    }
    if (!first && worker->blockIndex >= 0) ReleaseBlock(task->blockTable, worker->blockIndex);
    if (last) PostTaskMessage(task, MSG_FINISH);
  }
}

// MSG_FINISH: close the queue behind what is already waiting, end the workers
// and release the local file.
void Finish(DownloadTask* task) {
  PostTaskMessage(task, MSG_CLOSE);
  JoinWorkers(task);
  ReleaseLocalFile(task);
}

}  // namespace

Worker* CreateWorker(DownloadTask* task, std::int64_t blockStart, std::int64_t blockLength) {
  auto worker = std::make_unique<Worker>();
  worker->task = task;
  worker->blockStart = blockStart;
  worker->blockLength = blockLength;
  Worker* raw = worker.get();
  std::lock_guard<std::mutex> hold(task->workerListLock);
  task->workerList.insert(task->workerList.begin(), std::move(worker));
  return raw;
}

void AskWorkersToStop(DownloadTask* task) {
  std::lock_guard<std::mutex> hold(task->workerListLock);
  for (auto& worker : task->workerList) {
    WorkerState running = WorkerState::kRunning;
    worker->state.compare_exchange_strong(running, WorkerState::kStopAsked);
  }
}

void JoinWorkers(DownloadTask* task) {
  std::vector<Worker*> workers;
  {
    std::lock_guard<std::mutex> hold(task->workerListLock);
    for (auto& worker : task->workerList) {
      WorkerState running = WorkerState::kRunning;
      worker->state.compare_exchange_strong(running, WorkerState::kStopAsked);
      workers.push_back(worker.get());
    }
  }
  // Records leave the list only when the manager releases the task, so the
  // pointers stay good without the lock; joining under it would block a
  // concurrent stop.
  for (Worker* worker : workers) {
    if (worker->thread.joinable()) worker->thread.join();
  }
}

void StopTask(DownloadTask* task) {
  task->stopping = 1;
  task->stopRequested = 1;
  AskWorkersToStop(task);
  if (task->driver != nullptr) task->driver->TaskStopping(task);
  for (int round = 0; round < task->stopWait / 20; ++round) {
    {
      std::lock_guard<std::mutex> hold(task->workerCountLock);
      if (task->activeWorkers == 0) break;
    }
    SleepMs(20);
  }
  PostTaskMessage(task, MSG_FINISH);
}

void RunManager(std::shared_ptr<DownloadTask> owned, int threadCount) {
  DownloadTask* task = owned.get();
  if ((task->flags & kTaskStartMask) == kTaskStartsWorkers) {
    PostTaskMessage(task, MSG_START_WORKER, reinterpret_cast<std::intptr_t>(task), threadCount);
  }

  for (bool running = true; running;) {
    // The manager waits on its queue rather than sleeping: messages that
    // steer the task are handled as soon as they are posted, events and log
    // lines within one round.
    TaskMessage m = WaitTaskMessage(task, std::chrono::milliseconds(kManagerRoundMs));
    switch (m.code) {
      case 0: break;
      case MSG_QUIT:
        task->queueOpen = 0;
        running = false;
        break;
      case MSG_CLOSE: CloseTaskQueue(task); break;
      case MSG_START_WORKER: StartWorker(task, static_cast<int>(m.b)); break;
      case MSG_LOG:
      case MSG_RETRY:
      case MSG_EVENT: DeliverTaskMessage(task, m); break;
      case MSG_FINISH: Finish(task); break;
      default: ReleaseTaskMessage(m); break;
    }
    SaveProgressIfDue(task);
  }
  EndTaskQueue(task);
  // No worker thread may outlive the task, also when the stop came before the
  // local file existed.
  JoinWorkers(task);
  ReleaseLocalFile(task);

  std::int64_t value;
  // A stream that completed all the same (a live recording ends with a stop)
  // tells its file's size.
  if (task->stopRequested.load() == 1 && task->streamComplete.load() == 0) {
    const std::int64_t done = SumDone(task->blockTable);
    std::lock_guard<std::mutex> hold(task->counterLock);
    task->doneLength = done;
    value = done;
  } else {
    value = task->totalSize.load();
  }
  // Complete: the file was created and every one of its blocks arrived.
  int complete =
      task->streamComplete.load() == 1 ||
      (task->file.state.load() == LocalFile::kReleased && AllBlocksFinished(task->blockTable));
  // A body without a length that failed before its end has no control file
  // and cannot be continued: for today's servers (emptyFileAllowed comes with
  // them) what arrived of it is removed, so that no file is left that looks
  // like the whole one. A stop by the caller keeps it.
  if (!complete && task->sizeUnknown.load() == 1 && task->emptyFileAllowed && !task->dataSink &&
      task->stopRequested.load() == 0 && task->file.state.load() == LocalFile::kReleased) {
    control_platform::Remove(GetTaskLocalPath(task));
  }
  {
    // The outcome the caller reads from here on (LastFailure).
    std::lock_guard<std::mutex> hold(task->failureLock);
    if (complete) {
      task->failure = Failure{};
    } else if (task->stopRequested.load() == 1) {
      task->failure = Failure{.code = FailureCode::kStopped};
    } else if (task->failure.code == FailureCode::kNone) {
      task->failure.code = FailureCode::kIncomplete;
    }
  }
  if (task->eventCallback) {
    task->eventCallback(EVENT_TASK_ENDED, 0, value, complete, task);
  }

  {
    std::lock_guard<std::mutex> hold(task->workerListLock);
    task->workerList.clear();
  }
  task->alive = 0;
  if (task->ownerSlot) {
    std::lock_guard<std::mutex> hold(task->ownerSlot->lock);
    if (task->ownerSlot->task.get() == task) task->ownerSlot->task.reset();
  }
  task->ownerSlot.reset();
  owned.reset();
  TaskReleased();
}

void TaskBecameLive() {
  std::lock_guard<std::mutex> hold(Live().lock);
  ++Live().tasks;
}

void TaskReleased() {
  std::lock_guard<std::mutex> hold(Live().lock);
  --Live().tasks;
  Live().changed.notify_all();
}

int LiveTaskCount() {
  std::lock_guard<std::mutex> hold(Live().lock);
  return Live().tasks;
}

bool WaitForTasksReleased(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> hold(Live().lock);
  return Live().changed.wait_for(hold, limit, [] { return Live().tasks == 0; });
}

}  // namespace zorvane
