// The blocks of a download: how a file of known size is cut, which block a new
// worker gets, how a large remainder is halved, which unfinished block a free
// worker takes over, and the bytes done. One lock guards every access, so the
// manager and the workers can use the table at the same time; callers never
// keep a pointer into the entries.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace zorvane {

struct Worker;

struct BlockEntry {
  int busy = 0;         // 1 while a worker holds or has been given the block
  int split = 0;        // 1 once a part of it was given to a new block
  int ownerThread = 0;  // thread id of the holder; 0 when none
  std::int64_t start = 0;   // file offset of the first byte
  std::int64_t length = 0;  // bytes in the block
  std::int64_t done = 0;    // bytes already written into the local file
  int unwritten = 0;        // bytes its holder received after done, not yet written
  std::int64_t recent = 0;  // bytes its holder's connection brought in its last moment; 0: unknown
  Worker* worker = nullptr;
};

struct BlockTable {
  mutable std::mutex lock;
  int blockCount = 0;
  int blockCapacity = 0;           // always a multiple of 10
  std::vector<BlockEntry> blocks;  // blocks.size() == blockCapacity
  // The task's receive buffer (0: the default) and whether its workers gather
  // writes, set when the task is made.
  int bufferSize = 0;
  bool gathersWrites = false;
};

// Cuts `total` bytes starting at `first` into `count` blocks, in whole units of
// `unit` bytes when unit > 0.
void InitBlocks(BlockTable& table, std::int64_t total, std::int64_t first, int count, int unit);
// Block 0 is the first `head` bytes; the bytes from `head` to `total` follow
// in `count` blocks cut as InitBlocks cuts them (byte blocks).
void InitBlocksAfterHead(BlockTable& table, std::int64_t head, std::int64_t total, int count);
// First entry that is not busy and not finished; -1 when none.
int FirstFreeBlock(const BlockTable& table);
// Block for a new worker, marked busy: a free one, else a half of the largest
// remainder (with a write batch set, of what remains to be received). -1 when
// the table is empty, -2 when nothing is worth splitting.
int NextBlockForWorker(BlockTable& table, int unit);
// Entry with the most bytes still to come (lowest index on a tie); -1 when empty.
int LargestRemainingBlock(const BlockTable& table);
// Sum of done over all entries.
std::int64_t SumDone(const BlockTable& table);

// Operations for the workers, each one step under the table's lock.

// A copy of entry i; a zero entry when i is out of range.
BlockEntry GetBlock(const BlockTable& table, int i);
int BlockCount(const BlockTable& table);
// Marks entry i as held by worker (busy 1, owner thread, worker).
void HoldBlock(BlockTable& table, int i, Worker* worker, int ownerThread);
// Sets only the owner thread of entry i.
void SetBlockOwner(BlockTable& table, int i, int ownerThread);
// FirstFreeBlock and HoldBlock in one step; -1 when none.
int TakeFreeBlock(BlockTable& table, Worker* worker, int ownerThread);
// The entry that starts at `offset`; -1 when none does.
int BlockStartingAt(const BlockTable& table, std::int64_t offset);
// HoldBlock on entry i when it is neither busy nor finished; false otherwise.
bool TakeBlockIfFree(BlockTable& table, int i, Worker* worker, int ownerThread);
// Sets the length of entry i (a body whose end was not known before).
void SetBlockLength(BlockTable& table, int i, std::int64_t length);
// For a worker that finished its block: a free block, else the upper half of
// what remains to be received of the block with the most left (the rule of
// NextBlockForWorker, with the holder's unwritten bytes counted as received;
// the holder keeps the lower half), held by worker at once. -1 when the table
// is empty, -2 when nothing is worth splitting. takerRecent: the bytes the
// taker's last connection brought in the same moment that a holder's recent
// counts; when both are known and the holder is the slower, the holder keeps
// the share its speed finishes in the time the taker needs for the rest
// (never less than a receive buffer), not half.
int TakeBlockForIdleWorker(BlockTable& table, int unit, Worker* worker, int ownerThread,
                           std::int64_t takerRecent = 0);
// Adds n written bytes to entry i.
void AddBlockDone(BlockTable& table, int i, int n);
// Sets the done count of entry i back to 0, its bytes to be fetched again;
// returns the count it had.
std::int64_t ForgetBlockDone(BlockTable& table, int i);
// The holder of entry i notes the bytes it received and has not yet written;
// returns a copy of the entry.
// recent (>= 0): what its connection brought in its last moment (see
// TakeBlockForIdleWorker); -1 leaves the note as it is.
BlockEntry NoteUnwritten(BlockTable& table, int i, int unwritten, std::int64_t recent = -1);
// Frees entry i; its done count stays.
void ReleaseBlock(BlockTable& table, int i);
// True when the table has entries and every one is finished.
bool AllBlocksFinished(const BlockTable& table);

// Replaces the whole table with these entries, all free, done counts kept (a
// download continued from its control file).
void RestoreBlocks(BlockTable& table, const std::vector<BlockEntry>& entries);
// A copy of the entries in use.
std::vector<BlockEntry> CopyBlocks(const BlockTable& table);

}  // namespace zorvane
