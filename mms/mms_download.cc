/*
 * Carries an MMS stream into an ASF file through the engine's driver interface. The probe opens a
 * session, takes the header and packet sizes the server reports, stores them in the task and lays
 * out blocks of whole packets after the header. Each later block opens its own session at the
 * packet where the block resumes, and stops if the sizes have changed. Data is then read straight
 * from the session. The probe worker's session also delivers the header, which BeforeFirstBlock
 * writes at offset 0 before any packets.
 */
#include "mms/mms_download.h"

#include <vector>

#include "engine/block_table.h"
#include "engine/events.h"
#include "engine/local_file.h"
#include "engine/task.h"
#include "engine/worker.h"
#include "mms/mms_session.h"
#include "mms/mms_state.h"
#include "mms/mms_stream.h"
#include "net/socket.h"
#include "net/url.h"

namespace zorvane {

namespace {

// Below this many packets the stream is one block, whatever was asked.
constexpr int kPacketsWorthSplitting = 10;

// Every session is made from the task's address and timeouts; a null result means the socket could
// not be created.
std::shared_ptr<MmsSession> NewSession(DownloadTask* task, Worker* worker) {
  return MmsCreateSession(MmsTask(task).mmsUrl, worker, task->connectTimeout, task->replyTimeout,
                          task->sendTimeout);
}

bool StopAsked(const Worker* worker) {
  return worker->state.load() == WorkerState::kStopAsked || worker->task->stopRequested.load() == 1;
}

DriverResult MmsProbeDriver(DownloadTask* task, Worker* worker, int furtherWanted, int threadId,
                            char*, int* carry, int* further) {
  *carry = 0;
  *further = 0;
  // Any earlier session of this worker is dropped first, so a retry always starts on a fresh
  // connection.
  MmsFreeSession(MmsWorker(worker).mmsSession);
  MmsWorker(worker).mmsSession = NewSession(task, worker);
  if (!MmsWorker(worker).mmsSession) return DriverResult::kRetry;
  MmsSession& session = *MmsWorker(worker).mmsSession;
  if (!MmsOpen(session, -1)) {
    MmsFreeSession(MmsWorker(worker).mmsSession);
    return DriverResult::kRetry;
  }
  // The session refused any file information that would not fit in 32 bits.
  const int packetLength = static_cast<int>(session.fileInfo.packetLength);
  const int packetCount = static_cast<int>(session.fileInfo.packetCount);
  const int headerLength = static_cast<int>(session.fileInfo.headerLength);
  // Example: 5 packets of 8000 bytes and a 5000-byte header give 40000 packet bytes and a total of
  // 45000.
  const int packetBytes = packetLength * packetCount;
  MmsTask(task).asfHeaderLength = headerLength;
  MmsTask(task).asfPacketLength = packetLength;
  MmsTask(task).asfPacketCount = packetCount;
  task->totalSize = packetBytes + headerLength;

  // With those numbers 45000 < 10 x 8000, so the whole stream is one block whatever furtherWanted
  // asks for.
  const bool small = task->totalSize.load() < kPacketsWorthSplitting * packetLength;
  const int count = (small || furtherWanted < 0) ? 1 : furtherWanted + 1;
  return LayOutBlocks(task, worker, threadId, packetBytes, headerLength, count, packetLength,
                      further);
}

DriverResult MmsSegmentDriver(DownloadTask* task, Worker* worker, int, char*, int* carry) {
  *carry = 0;
  MmsFreeSession(MmsWorker(worker).mmsSession);
  MmsWorker(worker).mmsSession = NewSession(task, worker);
  if (!MmsWorker(worker).mmsSession) return DriverResult::kRetry;
  MmsSession& session = *MmsWorker(worker).mmsSession;
  const BlockEntry entry = GetBlock(task->blockTable, worker->blockIndex);
  const unsigned position = static_cast<unsigned>(entry.start + entry.done);
  // This is the packet index where the block resumes: with a 5000-byte header, 8000-byte packets
  // and a block starting at 21000 with nothing done, it is (21000 - 5000) / 8000 = 2.
  const unsigned firstPacket = (position - static_cast<unsigned>(MmsTask(task).asfHeaderLength)) /
                               static_cast<unsigned>(MmsTask(task).asfPacketLength);
  if (!MmsOpen(session, static_cast<int>(firstPacket))) {
    MmsFreeSession(MmsWorker(worker).mmsSession);
    return DriverResult::kRetry;
  }
  // The packets must land where the first session's layout put them.
  if (session.fileInfo.packetLength != static_cast<std::uint32_t>(MmsTask(task).asfPacketLength) ||
      session.fileInfo.headerLength != static_cast<std::uint32_t>(MmsTask(task).asfHeaderLength)) {
    // A different packet or header length would shift every packet's file offset, so the block is
    // given up and retried.
    RecordFailure(worker, {.code = FailureCode::kFileChanged});
    Log(worker, "文件信息与首次连接时不同", LOG_ERROR);
    MmsFreeSession(MmsWorker(worker).mmsSession);
    return DriverResult::kRetry;
  }
  // Only the first worker's first block carries the header into the file.
  session.headerDelivered = session.headerLength;
  return DriverResult::kReady;
}

int MmsReceiveBlockData(Worker* worker, int ask, int, int, char* destination,
                        int* receivedBeforeFailure) {
  if (receivedBeforeFailure != nullptr) *receivedBeforeFailure = 0;
  // Once a session has been freed after a failure, every further read fails until the block is
  // opened again.
  if (!MmsWorker(worker).mmsSession) return AsResult(SocketStatus::kMmsRead);
  // The other receive arguments are not used here; MmsRead alone decides how much of ask arrives.
  const int n = MmsRead(*MmsWorker(worker).mmsSession, destination, ask);
  if (n > 0) return n;
  // A stop ends the block quietly, like a receive cut short by one.
  if (StopAsked(worker)) return 0;
  // Nothing more comes on this session; let its connection go during the
  // retry wait.
  MmsFreeSession(MmsWorker(worker).mmsSession);
  return AsResult(SocketStatus::kMmsRead);
}

bool MmsWriteHeader(Worker* worker) {
  DownloadTask* task = worker->task;
  if (!MmsWorker(worker).mmsSession) return false;
  // The worker asks again after a reconnect within its first block; that
  // session starts with packets, and the file has its header already.
  MmsSession& session = *MmsWorker(worker).mmsSession;
  // headerDelivered at or past headerLength means this session has no header left to hand over.
  if (session.headerDelivered >= session.headerLength) return true;
  const int length = MmsTask(task).asfHeaderLength;
  std::vector<char> header(static_cast<size_t>(length));
  // Exactly the task's header length must arrive; a short read fails the first block.
  if (MmsRead(session, header.data(), length) != length) return false;
  // The header is written at file offset 0 only when the task writes to a file, but its bytes are
  // counted as received either way.
  if (task->writeToFile == 1 && !WriteFileData(worker, 0, header.data(), length)) return false;
  CountReceived(task, worker, length);
  return true;
}

void MmsEndWorker(Worker* worker) { MmsFreeSession(MmsWorker(worker).mmsSession); }

class Mms final : public Driver {
 public:
  // Blocks are counted in packets, of the length the probe stored.
  BlockUnit Unit() const override { return BlockUnit::kPackets; }
  int PacketLength(const DownloadTask* task) const override {
    return MmsTask(task).asfPacketLength;
  }
  DriverResult Probe(DownloadTask* task, Worker* worker, int furtherWanted, int threadId,
                     char* buffer, int* carry, int* further) const override {
    return MmsProbeDriver(task, worker, furtherWanted, threadId, buffer, carry, further);
  }
  DriverResult OpenBlock(DownloadTask* task, Worker* worker, int threadId, char* buffer,
                         int* carry) const override {
    return MmsSegmentDriver(task, worker, threadId, buffer, carry);
  }
  int Receive(Worker* worker, int ask, int largestRead, int timeoutMs, char* destination,
              int* receivedBeforeFailure) const override {
    return MmsReceiveBlockData(worker, ask, largestRead, timeoutMs, destination,
                               receivedBeforeFailure);
  }
  bool BeforeFirstBlock(Worker* worker) const override { return MmsWriteHeader(worker); }
  void EndWorker(Worker* worker, bool) const override { MmsEndWorker(worker); }
  // The host names the file: a stream's path says little about it.
  std::string RemoteName(const DownloadTask* task) const override {
    return ParseUrl(MmsTask(task).mmsUrl.c_str()).host.value_or("");
  }
};

}  // namespace

const Driver& MmsDriver() {
  // Built on first use and shared by every MMS task.
  static const Mms driver;
  return driver;
}

}  // namespace zorvane
