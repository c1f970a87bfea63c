// The engine's record of one download and of each of its worker threads.
// A task belongs to its manager thread from the moment the thread starts.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/block_table.h"
#include "engine/events.h"
#include "engine/failure.h"
#include "engine/local_file.h"
#include "engine/resume.h"
#include "engine/task_param.h"
#include "engine/protocol_state.h"
#include "net/socket.h"

namespace zorvane {

class Driver;
struct DownloadSlot;

// The longest local path the platform takes, terminating NUL included.
#ifdef _WIN32
inline constexpr int kPathLimit = 260;
#else
inline constexpr int kPathLimit = 4096;
#endif

// Where a worker's thread stands. Only a running worker is asked to stop; the
// worker leaves kStopAsked as it ends.
enum class WorkerState { kNotRunning, kRunning, kStopAsked };

struct Worker {
  int threadId = 0;
  int ordinal = 0;                // activeWorkers right after this one counted in
  std::atomic<WorkerState> state{WorkerState::kNotRunning};
  int dataSocket = kNoSocket;     // the connection the data comes over
  int controlSocket = kNoSocket;  // a control connection beside it, where the protocol has one
  int listenSocket = kNoSocket;   // waits for a data connection the server opens
  DownloadTask* task = nullptr;
  int blockIndex = 0;             // block given by the manager; 0 for the first worker
  std::int64_t blockStart = -1;   // -1 for the first worker
  std::int64_t blockLength = 0;   // first worker: further workers wanted
  std::int64_t bytesReceived = 0; // under the task's counterLock
  // The open connection's answer ends at the held block's end (a closed
  // range), not at the file's end.
  bool answerEndsAtBlock = false;
  std::unique_ptr<char[]> buffer;
  int serverRetryWaitMs = -1;     // the wait a server asked for before the next retry
  // What failed last on this worker, for the report of its next retry; under
  // the task's failureLock.
  Failure lastFailure;
  // The protocol's own state of this worker (its driver's folder reads it).
  std::unique_ptr<ProtocolState> protocol;
  std::thread thread;
};

struct DownloadTask {
  std::atomic<int> alive{0};
  std::atomic<int> stopRequested{0};
  const Driver* driver = nullptr;  // the protocol of the task's address

  std::mutex counterLock;       // doneLength, speedCounter, bytesReceived
  std::atomic<std::int64_t> totalSize{0};  // -1 or 0 until the size probe
  std::int64_t doneLength = 0;
  std::int64_t speedCounter = 0;
  std::atomic<int> sizeReported{0};
  std::atomic<int> workerSpeedLimit{0};
  int writeToFile = 1;

  int connectTimeout = 0;
  int sendTimeout = 0;
  int replyTimeout = 0;
  int stopWait = 0;
  int speedLimit = 0;
  int readChunk = 0;
  int receiveLimit = 0;
  int sendChunk = 0;

  std::mutex workerCountLock;  // activeWorkers, workersStarted
  int activeWorkers = 0;
  int workersStarted = 0;

  LogCallback logCallback;
  EventCallback eventCallback;
  RetryCallback retryCallback;

  // The settings this task was added with; read by its workers and drivers.
  LibrarySettings settings;

  // The last recorded cause of a failure; at the end, the task's outcome.
  mutable std::mutex failureLock;
  Failure failure;

  LocalFile file;
  // Takes the file's bytes instead of `file` (TaskParam::dataSink); empty: the file.
  DataSink dataSink;
  std::int64_t blockLimit = 0;  // TaskParam::blockLimit

  // The message queue.
  std::mutex queueLock;
  std::condition_variable queueWake;
  std::atomic<int> queueOpen{0};
  int queueClosed = 0;
  std::deque<TaskMessage> queue;

  BlockTable blockTable;

  std::mutex workerListLock;  // workerList
  std::vector<std::unique_ptr<Worker>> workerList;

  // Validators of the file as the probe's answer gave them; empty when absent.
  // A block answer with another one comes from another version of the file.
  std::string etag;
  std::string lastModified;
  // What block requests were answered with: their range (a 206 that fits), or
  // the whole file (the server ignores Range).
  std::atomic<int> rangesConfirmed{0};
  std::atomic<int> rangesRefused{0};
  // A block answer came from another version of the file: the task fails.
  std::atomic<int> fileChanged{0};
  // The answer gave no length: totalSize is known when the body has ended.
  std::atomic<int> sizeUnknown{0};
  // An empty file on the server is a complete download of an empty file
  // (the task's parameters ask for today's servers).
  bool emptyFileAllowed = false;

  // The protocol's own state of this task (its driver's folder reads it).
  std::unique_ptr<ProtocolState> protocol;

  // Set by a stream download that completed; block downloads are
  // complete when every block is finished.
  std::atomic<int> streamComplete{0};

  std::string serverAddress;  // numeric address (IPv4 or IPv6) tried first
  // Every address the server's name resolved to, in the resolver's order; a
  // connect falls through them when serverAddress fails. Empty for an address
  // written as such.
  std::vector<std::string> serverAddresses;
  // Family a host name's addresses are taken from: 4, 6, or 0 for both.
  int addressFamily = 0;
  std::uint16_t serverPort = 0;

  std::atomic<int> stopping{0};
  int flags = 0;

  // The local path may change while a caller reads it (EVENT_FILE_EXISTS
  // answer 2 writes it from the callback); pathLock guards it.
  mutable std::mutex pathLock;
  std::string localPath;

  std::shared_ptr<DownloadSlot> ownerSlot;

  // A fetch that a segmented stream makes on its task's behalf is a task of
  // its own that never starts a manager: its log lines go to this task's
  // queue instead. Null for every task a caller added.
  DownloadTask* logTarget = nullptr;

  ResumeState resume;
};

// Local path accessors, under the task's pathLock. A path that does not fit
// the platform's limit is refused (false).
std::string GetTaskLocalPath(const DownloadTask* task);
bool SetTaskLocalPath(DownloadTask* task, const std::string& path);

// Adds n received bytes to the task's counters and the worker's own count.
void CountReceived(DownloadTask* task, Worker* worker, int n);
// Takes n bytes that are to be fetched again off the task's done length.
void UncountDone(DownloadTask* task, std::int64_t n);

// Thread id of the calling thread.
int CurrentThreadId();

}  // namespace zorvane
