/*
 * Keeps a download's list of blocks behind the table's one mutex: each public call locks once and
 * then works through unlocked helpers, and Used bounds every scan by both blockCount and the
 * vector's size. InitBlocks, InitBlocksAfterHead or RestoreBlocks fill the table.
 * NextBlockForWorker and TakeBlockForIdleWorker hand out a free block first and otherwise split
 * the block with the most left, so the taker gets its upper part. Holders then add written bytes,
 * note unwritten bytes and their recent speed, and release the entry, whose done count stays for
 * the next holder.
 */
#include "engine/block_table.h"

#include <algorithm>
#include <cstdint>

#include "engine/task_param.h"

namespace zorvane {

namespace {

// Unlocked helpers; the caller holds table.lock.

// Entries in use, never more than the array holds.
int Used(const BlockTable& table) {
  const int size = static_cast<int>(table.blocks.size());
  return table.blockCount < size ? table.blockCount : size;
}

bool InRange(const BlockTable& table, int i) { return i >= 0 && i < Used(table); }

// A block counts as finished once done reaches or passes its length.
bool Finished(const BlockEntry& e) { return e.done >= e.length; }

int FirstFreeUnlocked(const BlockTable& table) {
  for (int i = 0; i < Used(table); ++i) {
    const BlockEntry& e = table.blocks[i];
    // The lowest free index wins.
    if (e.busy == 0 && e.done < e.length) return i;
  }
  return -1;
}

// Bytes of entry e still to come; with countUnwritten, bytes its holder has
// received but not yet written count as come.
std::int64_t Remaining(const BlockEntry& e, bool countUnwritten) {
  // For length 1000, done 300 and unwritten 200: 700 still to come, or 500 with countUnwritten.
  return e.length - e.done - (countUnwritten ? e.unwritten : 0);
}

int LargestRemainingUnlocked(const BlockTable& table, bool countUnwritten = false) {
  int best = -1;
  std::int64_t bestRemaining = 0;
  for (int i = 0; i < Used(table); ++i) {
    const std::int64_t remaining = Remaining(table.blocks[i], countUnwritten);
    // Strict > keeps the lowest index on a tie; the first entry is taken even with nothing left,
    // so callers check the remainder themselves.
    if (best == -1 || remaining > bestRemaining) {
      best = i;
      bestRemaining = remaining;
    }
  }
  return best;
}

void HoldUnlocked(BlockTable& table, int i, Worker* worker, int ownerThread) {
  BlockEntry& e = table.blocks[i];
  e.busy = 1;
  e.ownerThread = ownerThread;
  e.worker = worker;
  e.recent = 0;  // a new holder: nothing known of its connection yet
}

int TableBufferSize(const BlockTable& table) {
  const int size = table.bufferSize;
  // A size of 0 or less falls back to kDefaultBufferSize.
  return size > 0 ? size : kDefaultBufferSize;
}

// Halves what remains of the entry with the most left: the entry keeps the
// lower part, a new entry (busy, no holder yet) gets the upper part. Returns
// the new entry's index, or -2 when nothing is worth splitting.
// countUnwritten: the holder's received bytes stay with it, however many it
// holds before writing them.
int SplitLargestUnlocked(BlockTable& table, int unit, bool countUnwritten = false,
                         std::int64_t takerRecent = 0) {
  if (table.blockCount + 1 > table.blockCapacity) {
    // Room for the new entry at index blockCount: with 20 entries and capacity 20, growth is
    // (21/10)*10 = 20, giving 40; below 10 it is raised to 10, so the capacity stays a multiple of
    // 10.
    int growth = ((table.blockCount + 1) / 10) * 10;
    if (growth < 10) growth = 10;
    table.blockCapacity += growth;
  }
  if (table.blocks.size() < static_cast<std::size_t>(table.blockCapacity)) {
    // The vector follows blockCapacity so that blocks[k] below exists; this growth stays even when
    // the split is then refused.
    table.blocks.resize(static_cast<std::size_t>(table.blockCapacity));
  }

  // Both callers return -1 on an empty table first, so j is a valid index here.
  const int j = LargestRemainingUnlocked(table, countUnwritten);
  const std::int64_t rem = Remaining(table.blocks[j], countUnwritten);
  if (rem <= 0) return -2;
  std::int64_t newBytes = 0;
  if (unit > 0) {
    // Unit 1000 and 4500 bytes left: 5 units, the new entry gets (5/2)*1000 = 2000 bytes and the
    // holder keeps 2500; fewer than 5 units are refused unless the unit is 4096 or more.
    const std::int64_t units = (rem + unit - 1) / unit;
    if (units < 5 && unit < 4096) return -2;
    newBytes = (units / 2) * unit;
  } else {
    const std::int64_t floor = TableBufferSize(table);
    // With a floor of 65536, 100000 bytes left is refused and 200000 gives the new entry 100000.
    if (rem < 2 * floor) return -2;
    newBytes = rem / 2;
    // A slow holder keeps what it finishes while the faster taker fetches the
    // rest: both end together. The bytes on their way to it are part of that
    // share, not more on top of it.
    const std::int64_t holderRecent = table.blocks[j].recent;
    // 200000 left, holder recent 1000, taker recent 3000: share 0.25 gives 50000, raised to the
    // 65536 floor, so the taker gets 134464; with 1000000 left the holder keeps 250000 and the
    // taker 750000.
    if (takerRecent > 0 && holderRecent > 0 && holderRecent < takerRecent) {
      const double share = static_cast<double>(holderRecent) /
                           static_cast<double>(holderRecent + takerRecent);
      const std::int64_t coming = countUnwritten ? table.blocks[j].unwritten : 0;
      const std::int64_t keep = std::max(
          floor, static_cast<std::int64_t>(static_cast<double>(rem + coming) * share) - coming);
      // The max never gives the taker less than half.
      newBytes = std::max(newBytes, rem - keep);
    }
  }
  if (newBytes <= 0) return -2;  // a unit of 4096 or more and a single unit left
  const std::int64_t keep = rem - newBytes;

  BlockEntry& old = table.blocks[j];
  // The holder's new length covers what it wrote, what it holds unwritten when counted, and its
  // kept part: done 300, unwritten 200, keep 2500 give 3000, and the new entry starts 3000 bytes
  // in.
  const std::int64_t kept = old.done + (countUnwritten ? old.unwritten : 0) + keep;
  old.length = kept;
  old.split = 1;

  const int k = table.blockCount;
  BlockEntry entry;
  // Busy with no holder, so no other worker takes it before the caller holds it or receives its
  // index.
  entry.busy = 1;
  entry.ownerThread = 0;
  entry.start = old.start + kept;
  entry.length = newBytes;
  entry.done = 0;
  entry.worker = nullptr;
  table.blocks[k] = entry;
  table.blockCount = k + 1;
  return k;
}

}  // namespace

void InitBlocks(BlockTable& table, std::int64_t total, std::int64_t first, int count, int unit) {
  std::lock_guard<std::mutex> guard(table.lock);
  // The 4096-byte floor applies to byte blocks; blocks in whole units are cut
  // as asked (100 bytes in units of 30 still make two blocks).
  if (count < 1 || (unit <= 0 && total < 4096)) count = 1;

  // Capacity rounds count up to a multiple of 10: 3 gives 10, 10 gives 10, 11 gives 20.
  table.blockCapacity = ((count + 9) / 10) * 10;
  table.blocks.assign(static_cast<std::size_t>(table.blockCapacity), BlockEntry{});
  table.blockCount = 0;

  std::int64_t size = 0;
  std::int64_t units = 0;
  if (unit > 0) {
    units = (total + unit - 1) / unit;
    // 100 bytes in units of 30, count 2: 4 units, each block 30*(4/2) = 60 bytes.
    size = static_cast<std::int64_t>(unit) * (units / count);
  } else {
    size = total / count;
  }

  for (int i = 0; i < count; ++i) {
    BlockEntry& e = table.blocks[i];
    e.start = first + i * size;
    e.length = size;
  }
  std::int64_t lastLength = size;
  if (unit > 0) {
    if (units % count > 0) lastLength += static_cast<std::int64_t>(unit) * (units % count);
    // The last block takes the leftover units, and a part unit at the end replaces a whole one: 60
    // + 10 - 30 = 40, so 60 + 40 = 100.
    if (total % unit > 0) lastLength += (total % unit) - unit;
  } else {
    // 10003 bytes in 4 blocks: three of 2500 and a last of 2503.
    lastLength += total % count;
  }
  table.blocks[count - 1].length = lastLength;
  table.blockCount = count;
}

void InitBlocksAfterHead(BlockTable& table, std::int64_t head, std::int64_t total, int count) {
  // InitBlocks takes and releases the lock itself, so the head entry is added under a second lock;
  // fewer than 4096 bytes after the head make one block.
  InitBlocks(table, total - head, head, count, 0);
  std::lock_guard<std::mutex> guard(table.lock);
  BlockEntry first;
  first.start = 0;
  first.length = head;
  // Head 1000, total 11000, count 2: blocks at 0 (1000 bytes), 1000 and 6000 (5000 each); every
  // InitBlocks index moves up by one.
  table.blocks.insert(table.blocks.begin(), first);
  table.blockCount += 1;
  table.blockCapacity = ((table.blockCount + 9) / 10) * 10;
  table.blocks.resize(static_cast<std::size_t>(table.blockCapacity));
}

int FirstFreeBlock(const BlockTable& table) {
  std::lock_guard<std::mutex> guard(table.lock);
  return FirstFreeUnlocked(table);
}

int NextBlockForWorker(BlockTable& table, int unit) {
  std::lock_guard<std::mutex> guard(table.lock);
  if (Used(table) <= 0) return -1;

  const int free = FirstFreeUnlocked(table);
  if (free != -1) {
    // Only busy is set; the caller names the holder afterwards, as through HoldBlock.
    table.blocks[free].busy = 1;
    return free;
  }
  // Workers that gather writes may hold far more than a receive buffer unwritten.
  return SplitLargestUnlocked(table, unit, table.gathersWrites);
}

int LargestRemainingBlock(const BlockTable& table) {
  std::lock_guard<std::mutex> guard(table.lock);
  return LargestRemainingUnlocked(table);
}

std::int64_t SumDone(const BlockTable& table) {
  std::lock_guard<std::mutex> guard(table.lock);
  std::int64_t sum = 0;
  // Finished blocks count too, so the sum is every byte written.
  for (int i = 0; i < Used(table); ++i) sum += table.blocks[i].done;
  return sum;
}

BlockEntry GetBlock(const BlockTable& table, int i) {
  std::lock_guard<std::mutex> guard(table.lock);
  if (!InRange(table, i)) return BlockEntry{};
  return table.blocks[i];
}

int BlockCount(const BlockTable& table) {
  std::lock_guard<std::mutex> guard(table.lock);
  return table.blockCount;
}

void HoldBlock(BlockTable& table, int i, Worker* worker, int ownerThread) {
  std::lock_guard<std::mutex> guard(table.lock);
  if (!InRange(table, i)) return;
  HoldUnlocked(table, i, worker, ownerThread);
}

void SetBlockOwner(BlockTable& table, int i, int ownerThread) {
  std::lock_guard<std::mutex> guard(table.lock);
  if (!InRange(table, i)) return;
  table.blocks[i].ownerThread = ownerThread;
}

int TakeFreeBlock(BlockTable& table, Worker* worker, int ownerThread) {
  std::lock_guard<std::mutex> guard(table.lock);
  const int i = FirstFreeUnlocked(table);
  if (i != -1) HoldUnlocked(table, i, worker, ownerThread);
  return i;
}

int BlockStartingAt(const BlockTable& table, std::int64_t offset) {
  std::lock_guard<std::mutex> guard(table.lock);
  for (int i = 0; i < Used(table); ++i) {
    if (table.blocks[i].start == offset) return i;
  }
  return -1;
}

bool TakeBlockIfFree(BlockTable& table, int i, Worker* worker, int ownerThread) {
  std::lock_guard<std::mutex> guard(table.lock);
  // Checked and taken under one lock, so two workers cannot both take the entry.
  if (!InRange(table, i) || table.blocks[i].busy != 0 || Finished(table.blocks[i])) return false;
  HoldUnlocked(table, i, worker, ownerThread);
  return true;
}

void SetBlockLength(BlockTable& table, int i, std::int64_t length) {
  std::lock_guard<std::mutex> guard(table.lock);
  if (InRange(table, i)) table.blocks[i].length = length;
}

int TakeBlockForIdleWorker(BlockTable& table, int unit, Worker* worker, int ownerThread,
                           std::int64_t takerRecent) {
  std::lock_guard<std::mutex> guard(table.lock);
  if (Used(table) <= 0) return -1;
  int i = FirstFreeUnlocked(table);
  // Here the holder's unwritten bytes always count as received.
  if (i == -1) i = SplitLargestUnlocked(table, unit, true, takerRecent);
  if (i >= 0) HoldUnlocked(table, i, worker, ownerThread);
  return i;
}

void AddBlockDone(BlockTable& table, int i, int n) {
  std::lock_guard<std::mutex> guard(table.lock);
  if (!InRange(table, i)) return;
  table.blocks[i].done += n;
}

std::int64_t ForgetBlockDone(BlockTable& table, int i) {
  std::lock_guard<std::mutex> guard(table.lock);
  if (!InRange(table, i)) return 0;
  const std::int64_t done = table.blocks[i].done;
  // The holder, if any, keeps the entry; only its progress is reset.
  table.blocks[i].done = 0;
  return done;
}

BlockEntry NoteUnwritten(BlockTable& table, int i, int unwritten, std::int64_t recent) {
  std::lock_guard<std::mutex> guard(table.lock);
  if (!InRange(table, i)) return BlockEntry{};
  table.blocks[i].unwritten = unwritten;
  // A negative recent keeps the earlier note.
  if (recent >= 0) table.blocks[i].recent = recent;
  return table.blocks[i];
}

void ReleaseBlock(BlockTable& table, int i) {
  std::lock_guard<std::mutex> guard(table.lock);
  if (!InRange(table, i)) return;
  BlockEntry& e = table.blocks[i];
  e.busy = 0;
  e.ownerThread = 0;
  // Unwritten and recent belong to the leaving holder and are cleared; start, length and done
  // stay, so the next holder resumes where it stopped.
  e.unwritten = 0;
  e.recent = 0;
  e.worker = nullptr;
}

bool AllBlocksFinished(const BlockTable& table) {
  std::lock_guard<std::mutex> guard(table.lock);
  // An empty table is never finished.
  if (Used(table) <= 0) return false;
  for (int i = 0; i < Used(table); ++i) {
    if (!Finished(table.blocks[i])) return false;
  }
  return true;
}

void RestoreBlocks(BlockTable& table, const std::vector<BlockEntry>& entries) {
  std::lock_guard<std::mutex> guard(table.lock);
  const int count = static_cast<int>(entries.size());
  // Only start, length and done are copied; busy, split, owner, unwritten and recent start at
  // zero, and no entries give capacity 0.
  table.blockCapacity = (count + 9) / 10 * 10;
  table.blocks.assign(static_cast<size_t>(table.blockCapacity), BlockEntry{});
  for (int i = 0; i < count; ++i) {
    BlockEntry& e = table.blocks[i];
    e.start = entries[i].start;
    e.length = entries[i].length;
    e.done = entries[i].done;
  }
  table.blockCount = count;
}

std::vector<BlockEntry> CopyBlocks(const BlockTable& table) {
  std::lock_guard<std::mutex> guard(table.lock);
  // Only entries in use are copied, not the capacity's padding.
  return std::vector<BlockEntry>(table.blocks.begin(), table.blocks.begin() + Used(table));
}

}  // namespace zorvane
