// What a protocol gives the workers: the probe that learns the size and lays
// out the blocks, a connection positioned at a held block's position, receives
// into the worker's buffer, and the protocol's share of a worker's end. Each
// protocol implements it in its own folder; a task holds the one its
// address's kind maps to.
#pragma once

#include <cstdint>
#include <string>

namespace zorvane {

struct DownloadTask;
struct Worker;

enum class DriverResult {
  kReady,
  kGiveUp,
  kRetry,
  // The server answered a block request with the whole file: the worker ends
  // and leaves its block to the connection that reads the file from its start.
  kRangesRefused,
};

// What a block counts in: bytes, or whole packets of the driver's packet
// length.
enum class BlockUnit { kBytes, kPackets };

class Driver {
 public:
  virtual ~Driver() = default;

  // A stream driver runs the whole task on one worker (RunStream) and raises
  // the worker's events itself; the block calls below are never made.
  virtual bool IsStream() const { return false; }
  // The whole stream download; true when it completed.
  virtual bool RunStream(Worker*) const { return false; }
  // A stream whose work comes in many units (the segments of a playlist):
  // the worker that runs RunStream asks for further workers, each of which
  // runs HelpStream, taking units until none is left. RunStream returns only
  // once every helper has ended.
  virtual bool SharesStreamWork() const { return false; }
  virtual void HelpStream(Worker*) const {}
  // The caller stopped the task (after the workers were asked to stop).
  virtual void TaskStopping(DownloadTask*) const {}
  // For a stream whose size is known only at its end: the bytes the task
  // will have received in all, reckoned from what arrived so far; -1 while
  // there is no reckoning. *exact: every part's size is known.
  virtual std::int64_t EstimatedSize(const DownloadTask*, bool* exact) const {
    *exact = false;
    return -1;
  }

  virtual BlockUnit Unit() const { return BlockUnit::kBytes; }
  // Bytes per packet once the probe has run; 0 for byte blocks.
  virtual int PacketLength(const DownloadTask*) const { return 0; }

  // Opens the first connection, learns the size, lays out the blocks (see
  // LayOutBlocks) and holds block 0. carry: body bytes already in buffer;
  // further: workers to start.
  virtual DriverResult Probe(DownloadTask* task, Worker* worker, int furtherWanted, int threadId,
                             char* buffer, int* carry, int* further) const = 0;
  // Opens a connection that delivers the worker's held block from its position.
  virtual DriverResult OpenBlock(DownloadTask* task, Worker* worker, int threadId, char* buffer,
                                 int* carry) const = 0;
  // One receive of block data: bytes, or a negative status with what arrived
  // before the failure in *receivedBeforeFailure. Byte drivers leave the
  // counting to the engine; packet drivers count what they deliver.
  virtual int Receive(Worker* worker, int ask, int largestRead, int timeoutMs, char* destination,
                      int* receivedBeforeFailure) const = 0;
  // The socket the rest of the held block's body comes over as the file's
  // bytes themselves (no TLS, no transfer coding), right after what the
  // driver handed over: the worker may move them into the file without a
  // receive through the driver. -1: every byte goes through Receive.
  virtual int BodySocket(const Worker*) const { return -1; }
  // Before the first worker's first block; false ends the worker as failed.
  virtual bool BeforeFirstBlock(Worker*) const { return true; }
  // The protocol's share of a worker's end, after its data connection closed;
  // cleanEnd: neither failed nor stopped by the caller.
  virtual void EndWorker(Worker*, bool /*cleanEnd*/) const {}

  // A body of unknown length stopped arriving: its connection closed in order
  // (closed) or failed. kReady: the body is complete; kRetry: it was cut and
  // is fetched again from the held block's position, or from the block's start
  // where no connection can start mid-file; kGiveUp: the download fails. By
  // default an orderly close is the body's end and a failure is final.
  virtual DriverResult EndOfUnsizedBody(Worker*, bool closed) const {
    return closed ? DriverResult::kReady : DriverResult::kGiveUp;
  }

  // Whether a connection whose answer runs to the file's end (the server
  // ignores Range) may read on into the blocks after its own.
  virtual bool ReadsOnIntoNextBlocks(const DownloadTask*) const { return false; }

  // Whether a connection can start in the middle of the file; a download that
  // is continued from its control file needs it.
  virtual bool CanStartMidFile(const DownloadTask*) const { return true; }

  // The remote text a local folder path is completed from.
  virtual std::string RemoteName(const DownloadTask* task) const = 0;
};

}  // namespace zorvane
