// A task's manager thread: starts workers on request, delivers queued events
// and log lines, finishes the task, reports its end and releases it.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/live_tasks.h"

namespace zorvane {

struct DownloadTask;
struct Worker;

// Body of the manager thread; owns the task from its start.
void RunManager(std::shared_ptr<DownloadTask> task, int threadCount);
// Starts the stop of a task (caller's thread): marks it, asks the workers to
// stop, waits up to stopWait for them, then asks the manager to finish.
void StopTask(DownloadTask* task);
// A new worker record at the head of the task's list.
Worker* CreateWorker(DownloadTask* task, std::int64_t blockStart, std::int64_t blockLength);
// Every running worker gets state 0.
void AskWorkersToStop(DownloadTask* task);
// Asks every running worker to stop and waits for each worker thread to end.
// Threads are never ended by force: every wait of a worker notices the stop
// within one 10 ms slice.
void JoinWorkers(DownloadTask* task);

}  // namespace zorvane
