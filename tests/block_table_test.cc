#include "engine/block_table.h"

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/task_param.h"

namespace zorvane {
namespace {

// Keeps the library-wide settings at known values during a test.
class BlockTableTest : public testing::Test {
 protected:
  void SetUp() override {
    saved_ = Settings();
    Settings().bufferSize = 0;  // unset: the default 20480 applies
    Settings().writeBatch = 0;
  }
  void TearDown() override { Settings() = saved_; }

  // Marks every entry busy, as when every block has a worker.
  static void HoldAll(BlockTable& t) {
    for (int i = 0; i < BlockCount(t); ++i) HoldBlock(t, i, nullptr, 100 + i);
  }

 private:
  LibrarySettings saved_;
};

void ExpectBlock(const BlockTable& t, int i, int start, int length) {
  SCOPED_TRACE(i);
  const BlockEntry e = GetBlock(t, i);
  EXPECT_EQ(e.start, start);
  EXPECT_EQ(e.length, length);
  EXPECT_EQ(e.done, 0);
  EXPECT_EQ(e.busy, 0);
  EXPECT_EQ(e.split, 0);
  EXPECT_EQ(e.ownerThread, 0);
  EXPECT_EQ(e.worker, nullptr);
}

TEST_F(BlockTableTest, MillionBytesInFiveBlocks) {
  BlockTable t;
  InitBlocks(t, 1000000, 0, 5, 0);
  EXPECT_EQ(BlockCount(t), 5);
  EXPECT_EQ(t.blockCapacity, 10);
  EXPECT_EQ(t.blocks.size(), 10u);
  for (int i = 0; i < 5; ++i) ExpectBlock(t, i, i * 200000, 200000);
}

TEST_F(BlockTableTest, RemainderGoesToTheLastBlock) {
  BlockTable t;
  InitBlocks(t, 1000003, 0, 5, 0);
  for (int i = 0; i < 4; ++i) ExpectBlock(t, i, i * 200000, 200000);
  ExpectBlock(t, 4, 800000, 200003);
}

TEST_F(BlockTableTest, FirstOffsetShiftsEveryBlock) {
  BlockTable t;
  InitBlocks(t, 10000, 500, 2, 0);
  ExpectBlock(t, 0, 500, 5000);
  ExpectBlock(t, 1, 5500, 5000);
}

TEST_F(BlockTableTest, UnitExample) {
  BlockTable t;
  InitBlocks(t, 100, 0, 2, 30);  // units 4, size 60
  EXPECT_EQ(BlockCount(t), 2);
  ExpectBlock(t, 0, 0, 60);
  ExpectBlock(t, 1, 60, 40);
}

TEST_F(BlockTableTest, UnitRemaindersEndAtTheTotal) {
  BlockTable t;
  // units = 34, size = 30 * 11 = 330; last gets 30 * (34 % 3) + (1000 % 30) - 30.
  InitBlocks(t, 1000, 7, 3, 30);
  ExpectBlock(t, 0, 7, 330);
  ExpectBlock(t, 1, 337, 330);
  ExpectBlock(t, 2, 667, 340);
  // A total in whole units.
  BlockTable w;
  InitBlocks(w, 9000, 0, 2, 1000);
  ExpectBlock(w, 0, 0, 4000);
  ExpectBlock(w, 1, 4000, 5000);
}

TEST_F(BlockTableTest, Below4096BytesMakesOneBlock) {
  BlockTable t;
  InitBlocks(t, 4095, 0, 5, 0);
  EXPECT_EQ(BlockCount(t), 1);
  EXPECT_EQ(t.blockCapacity, 10);
  ExpectBlock(t, 0, 0, 4095);

  BlockTable u;
  InitBlocks(u, 4096, 0, 5, 0);
  EXPECT_EQ(BlockCount(u), 5);
  for (int i = 0; i < 4; ++i) ExpectBlock(u, i, i * 819, 819);
  ExpectBlock(u, 4, 4 * 819, 820);
}

TEST_F(BlockTableTest, CountBelowOneMakesOneBlock) {
  BlockTable t;
  InitBlocks(t, 100000, 0, 0, 0);
  EXPECT_EQ(BlockCount(t), 1);
  EXPECT_EQ(t.blockCapacity, 10);
  ExpectBlock(t, 0, 0, 100000);
  InitBlocks(t, 100000, 0, -3, 0);
  EXPECT_EQ(BlockCount(t), 1);
}

TEST_F(BlockTableTest, CapacityIsRoundedUpToTens) {
  struct Case {
    int count;
    int capacity;
  };
  for (const Case c : {Case{1, 10}, Case{5, 10}, Case{10, 10}, Case{11, 20}, Case{20, 20},
                       Case{21, 30}}) {
    SCOPED_TRACE(c.count);
    BlockTable t;
    InitBlocks(t, 10000000, 0, c.count, 0);
    EXPECT_EQ(BlockCount(t), c.count);
    EXPECT_EQ(t.blockCapacity, c.capacity);
    EXPECT_EQ(t.blocks.size(), static_cast<std::size_t>(c.capacity));
  }
}

TEST_F(BlockTableTest, InitReplacesAnEarlierLayout) {
  BlockTable t;
  InitBlocks(t, 10000000, 0, 15, 0);
  HoldAll(t);
  InitBlocks(t, 1000000, 0, 5, 0);
  EXPECT_EQ(BlockCount(t), 5);
  EXPECT_EQ(t.blockCapacity, 10);
  EXPECT_EQ(t.blocks.size(), 10u);
  for (int i = 0; i < 5; ++i) ExpectBlock(t, i, i * 200000, 200000);
}

TEST_F(BlockTableTest, EmptyTable) {
  BlockTable t;
  EXPECT_EQ(NextBlockForWorker(t, 0), -1);
  EXPECT_EQ(FirstFreeBlock(t), -1);
  EXPECT_EQ(LargestRemainingBlock(t), -1);
  EXPECT_EQ(SumDone(t), 0);
  EXPECT_EQ(BlockCount(t), 0);
  EXPECT_FALSE(AllBlocksFinished(t));
  EXPECT_EQ(TakeFreeBlock(t, nullptr, 1), -1);
  const BlockEntry e = GetBlock(t, 0);
  EXPECT_EQ(e.length, 0);
  EXPECT_EQ(e.busy, 0);
}

TEST_F(BlockTableTest, NextBlockForWorkerTakesFreeBlocksFirst) {
  BlockTable t;
  InitBlocks(t, 1000000, 0, 5, 0);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(NextBlockForWorker(t, 0), i);
    EXPECT_EQ(GetBlock(t, i).busy, 1);
    EXPECT_EQ(GetBlock(t, i).ownerThread, 0);
  }
  EXPECT_EQ(BlockCount(t), 5);
  // A released block that is unfinished is free again and comes first.
  AddBlockDone(t, 3, 1000);
  ReleaseBlock(t, 3);
  EXPECT_EQ(NextBlockForWorker(t, 0), 3);
  EXPECT_EQ(GetBlock(t, 3).done, 1000);
  EXPECT_EQ(BlockCount(t), 5);
}

TEST_F(BlockTableTest, NextBlockForWorkerHalvesTheLargestRemainder) {
  BlockTable t;
  InitBlocks(t, 1000000, 0, 5, 0);
  HoldAll(t);
  AddBlockDone(t, 0, 50000);  // 150000 left; blocks 1 to 4 have 200000 left
  AddBlockDone(t, 2, 10);
  EXPECT_EQ(LargestRemainingBlock(t), 1);  // lowest index among the ties
  EXPECT_EQ(NextBlockForWorker(t, 0), 5);
  const BlockEntry old = GetBlock(t, 1);
  EXPECT_EQ(old.start, 200000);
  EXPECT_EQ(old.length, 100000);
  EXPECT_EQ(old.split, 1);
  EXPECT_EQ(old.busy, 1);
  EXPECT_EQ(old.ownerThread, 101);
  const BlockEntry added = GetBlock(t, 5);
  EXPECT_EQ(added.start, 300000);
  EXPECT_EQ(added.length, 100000);
  EXPECT_EQ(added.busy, 1);
  EXPECT_EQ(added.split, 0);
  EXPECT_EQ(added.ownerThread, 0);
  EXPECT_EQ(added.done, 0);
  EXPECT_EQ(added.worker, nullptr);
  EXPECT_EQ(BlockCount(t), 6);
  EXPECT_EQ(t.blockCapacity, 10);
}

TEST_F(BlockTableTest, OldBlockKeepsTheLowerPartOfWhatRemains) {
  BlockTable t;
  InitBlocks(t, 100001, 1000, 1, 0);
  EXPECT_EQ(NextBlockForWorker(t, 0), 0);
  AddBlockDone(t, 0, 1);  // 100000 left
  EXPECT_EQ(NextBlockForWorker(t, 0), 1);
  EXPECT_EQ(GetBlock(t, 0).length, 50001);
  EXPECT_EQ(GetBlock(t, 1).start, 51001);
  EXPECT_EQ(GetBlock(t, 1).length, 50000);
  // Odd remainder: the new block gets the smaller half.
  AddBlockDone(t, 0, 8999);  // done 9000: 41001 left in block 0; 50000 in block 1
  EXPECT_EQ(NextBlockForWorker(t, 0), 2);
  EXPECT_EQ(GetBlock(t, 1).length, 25000);
  EXPECT_EQ(GetBlock(t, 2).start, 51001 + 25000);
  EXPECT_EQ(GetBlock(t, 2).length, 25000);
  EXPECT_EQ(NextBlockForWorker(t, 0), 3);  // block 0: 41001 -> keeps 20501
  EXPECT_EQ(GetBlock(t, 0).length, 9000 + 20501);
  EXPECT_EQ(GetBlock(t, 3).start, 1000 + 9000 + 20501);
  EXPECT_EQ(GetBlock(t, 3).length, 20500);
}

TEST_F(BlockTableTest, NothingWorthSplittingBelowTwiceTheBufferSize) {
  BlockTable t;
  InitBlocks(t, 40959, 0, 1, 0);
  EXPECT_EQ(NextBlockForWorker(t, 0), 0);
  EXPECT_EQ(NextBlockForWorker(t, 0), -2);
  EXPECT_EQ(BlockCount(t), 1);
  EXPECT_EQ(GetBlock(t, 0).length, 40959);
  EXPECT_EQ(GetBlock(t, 0).split, 0);

  BlockTable u;
  InitBlocks(u, 40960, 0, 1, 0);
  EXPECT_EQ(NextBlockForWorker(u, 0), 0);
  EXPECT_EQ(NextBlockForWorker(u, 0), 1);
  EXPECT_EQ(GetBlock(u, 0).length, 20480);
  EXPECT_EQ(GetBlock(u, 1).start, 20480);
  EXPECT_EQ(GetBlock(u, 1).length, 20480);
  // Finished blocks have nothing left.
  AddBlockDone(u, 0, 20480);
  AddBlockDone(u, 1, 20480);
  EXPECT_EQ(NextBlockForWorker(u, 0), -2);
}

TEST_F(BlockTableTest, ThresholdFollowsTheTasksBufferSize) {
  BlockTable t;
  t.bufferSize = 1000;
  InitBlocks(t, 5000, 0, 1, 0);
  HoldAll(t);
  AddBlockDone(t, 0, 3001);  // 1999 left
  EXPECT_EQ(NextBlockForWorker(t, 0), -2);
  InitBlocks(t, 5000, 0, 1, 0);
  HoldAll(t);
  AddBlockDone(t, 0, 3000);  // 2000 left
  EXPECT_EQ(NextBlockForWorker(t, 0), 1);
  EXPECT_EQ(GetBlock(t, 1).length, 1000);
}

TEST_F(BlockTableTest, EleventhEntryGrowsTheCapacityToTwenty) {
  BlockTable t;
  InitBlocks(t, 10000000, 0, 10, 0);
  EXPECT_EQ(t.blockCapacity, 10);
  HoldAll(t);
  AddBlockDone(t, 4, 123);
  EXPECT_EQ(NextBlockForWorker(t, 0), 10);
  EXPECT_EQ(BlockCount(t), 11);
  EXPECT_EQ(t.blockCapacity, 20);
  EXPECT_EQ(t.blocks.size(), 20u);
  // The entries moved with their contents.
  EXPECT_EQ(GetBlock(t, 4).done, 123);
  EXPECT_EQ(GetBlock(t, 4).ownerThread, 104);
  for (int k = 11; k < 20; ++k) EXPECT_EQ(NextBlockForWorker(t, 0), k);
  EXPECT_EQ(t.blockCapacity, 20);
  EXPECT_EQ(NextBlockForWorker(t, 0), 20);  // 21st entry: 20 more
  EXPECT_EQ(t.blockCapacity, 40);
  EXPECT_EQ(t.blocks.size(), 40u);
  // Every byte still lies in exactly one block.
  std::vector<std::pair<int, int>> ranges;
  for (int i = 0; i < BlockCount(t); ++i) {
    const BlockEntry e = GetBlock(t, i);
    ranges.emplace_back(e.start, e.start + e.length);
  }
  std::sort(ranges.begin(), ranges.end());
  int at = 0;
  for (const auto& r : ranges) {
    EXPECT_EQ(r.first, at);
    at = r.second;
  }
  EXPECT_EQ(at, 10000000);
}

TEST_F(BlockTableTest, UnitSplitting) {
  BlockTable t;
  InitBlocks(t, 300, 0, 1, 30);  // 10 units
  HoldAll(t);
  EXPECT_EQ(NextBlockForWorker(t, 30), 1);
  EXPECT_EQ(GetBlock(t, 0).length, 150);
  EXPECT_EQ(GetBlock(t, 1).start, 150);
  EXPECT_EQ(GetBlock(t, 1).length, 150);
  AddBlockDone(t, 1, 1);  // 149 left: 5 units -> 2 units split off
  AddBlockDone(t, 0, 30);  // 120 left: 4 units
  EXPECT_EQ(NextBlockForWorker(t, 30), 2);
  EXPECT_EQ(GetBlock(t, 1).length, 1 + 89);
  EXPECT_EQ(GetBlock(t, 2).start, 150 + 1 + 89);
  EXPECT_EQ(GetBlock(t, 2).length, 60);
  // 4 units or fewer left everywhere with a unit below 4096.
  EXPECT_EQ(NextBlockForWorker(t, 30), -2);
}

TEST_F(BlockTableTest, LargeUnitsSplitBelowFiveUnitsButNeverIntoNothing) {
  BlockTable t;
  InitBlocks(t, 8192, 0, 1, 4096);  // 2 units
  HoldAll(t);
  EXPECT_EQ(NextBlockForWorker(t, 4096), 1);
  EXPECT_EQ(GetBlock(t, 0).length, 4096);
  EXPECT_EQ(GetBlock(t, 1).start, 4096);
  EXPECT_EQ(GetBlock(t, 1).length, 4096);
  // One unit left in each: the new block would get 0 bytes.
  EXPECT_EQ(NextBlockForWorker(t, 4096), -2);
  EXPECT_EQ(BlockCount(t), 2);
  EXPECT_EQ(GetBlock(t, 0).split, 1);
  EXPECT_EQ(GetBlock(t, 1).split, 0);

  BlockTable u;
  InitBlocks(u, 4097, 0, 1, 4096);  // 2 units, the last one partial
  HoldAll(u);
  EXPECT_EQ(NextBlockForWorker(u, 4096), 1);
  EXPECT_EQ(GetBlock(u, 0).length, 1);
  EXPECT_EQ(GetBlock(u, 1).start, 1);
  EXPECT_EQ(GetBlock(u, 1).length, 4096);
}

// A worker that finished its block: a free block first, else the upper half
// of the largest remainder by the manager's rule, held by the worker at once.
TEST_F(BlockTableTest, IdleWorkerTakesAFreeBlockElseTheUpperHalfOfTheLargest) {
  int holder = 0;
  Worker* const taker = reinterpret_cast<Worker*>(&holder);
  BlockTable t;
  EXPECT_EQ(TakeBlockForIdleWorker(t, 0, taker, 7), -1);  // no layout yet

  InitBlocks(t, 1000000, 0, 5, 0);
  HoldAll(t);
  ReleaseBlock(t, 3);
  EXPECT_EQ(TakeBlockForIdleWorker(t, 0, taker, 7), 3);
  EXPECT_EQ(BlockCount(t), 5);

  AddBlockDone(t, 1, 100001);  // 99999 left; blocks 0, 2, 3 and 4 have 200000
  AddBlockDone(t, 0, 200000);
  AddBlockDone(t, 3, 200000);
  AddBlockDone(t, 4, 50000);   // 150000 left
  AddBlockDone(t, 2, 10);      // 199990 left: the largest
  EXPECT_EQ(TakeBlockForIdleWorker(t, 0, taker, 7), 5);
  const BlockEntry old = GetBlock(t, 2);
  EXPECT_EQ(old.length, 10 + 99995);
  EXPECT_EQ(old.split, 1);
  EXPECT_EQ(old.ownerThread, 102);  // its holder goes on, with the shorter length
  const BlockEntry added = GetBlock(t, 5);
  EXPECT_EQ(added.start, 400000 + 10 + 99995);
  EXPECT_EQ(added.length, 99995);
  EXPECT_EQ(added.done, 0);
  EXPECT_EQ(added.busy, 1);
  EXPECT_EQ(added.ownerThread, 7);
  EXPECT_EQ(added.worker, taker);
  EXPECT_EQ(added.start + added.length, 600000);

  // Repeats while something is worth splitting, then -2 and no change.
  struct Step { int expect; int splitBlock; };
  const Step steps[] = {{6, 4}, {7, 1}, {8, 2}, {9, 5}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.expect);
    const BlockEntry before = GetBlock(t, step.splitBlock);
    EXPECT_EQ(TakeBlockForIdleWorker(t, 0, taker, 7), step.expect);
    const BlockEntry after = GetBlock(t, step.splitBlock);
    const BlockEntry upper = GetBlock(t, step.expect);
    EXPECT_EQ(after.start + after.length, upper.start);
    EXPECT_EQ(upper.start + upper.length, before.start + before.length);
  }
  for (int i = 0; i < BlockCount(t); ++i) {
    const BlockEntry e = GetBlock(t, i);
    AddBlockDone(t, i, e.length - e.done - 40959 > 0 ? e.length - e.done - 40959 : 0);
  }
  const int count = BlockCount(t);
  EXPECT_EQ(TakeBlockForIdleWorker(t, 0, taker, 7), -2);
  EXPECT_EQ(BlockCount(t), count);

  // In whole units (MMS packets): the unit rule of the manager's split.
  BlockTable u;
  InitBlocks(u, 300, 0, 1, 30);
  HoldAll(u);
  AddBlockDone(u, 0, 1);  // 299 left: 10 units, 5 split off
  EXPECT_EQ(TakeBlockForIdleWorker(u, 30, taker, 7), 1);
  EXPECT_EQ(GetBlock(u, 0).length, 1 + 149);
  EXPECT_EQ(GetBlock(u, 1).start, 150);
  EXPECT_EQ(GetBlock(u, 1).length, 150);
  AddBlockDone(u, 0, 60);  // 89 left: 3 units
  AddBlockDone(u, 1, 31);  // 119 left: 4 units
  EXPECT_EQ(TakeBlockForIdleWorker(u, 30, taker, 7), -2);
}

// A holder slower than the idle worker keeps the share it finishes while the
// taker fetches the rest; unknown speeds, or a faster holder, halve. The bytes
// on their way to a slower holder are part of its share.
TEST_F(BlockTableTest, IdleWorkerTakesMoreFromASlowerHolder) {
  struct Case {
    std::int64_t holderRecent;
    std::int64_t takerRecent;
    int unwritten;      // on their way to the holder
    std::int64_t kept;  // block 0's length after the split
  };
  const Case cases[] = {
      {100000, 900000, 0, 100000},       // a tenth of the speed: a tenth of the bytes
      {0, 900000, 0, 500000},            // the holder's speed unknown
      {100000, 0, 0, 500000},            // the taker's speed unknown
      {900000, 100000, 0, 500000},       // the holder is the faster
      {1, 1000000, 0, kDefaultBufferSize},  // never below a receive buffer
      {100000, 900000, 50000, 100000},   // on the way: within the share, not on top
      {100000, 900000, 100000, 100000 + kDefaultBufferSize},  // the share is on its way
      {100000, 900000, 300000, 300000 + kDefaultBufferSize},  // more than the share: kept
      {0, 900000, 100000, 550000},       // halving: what is still to come
  };
  int holder = 0;
  Worker* const taker = reinterpret_cast<Worker*>(&holder);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.holderRecent) + " / " + std::to_string(c.takerRecent) + " / " +
                 std::to_string(c.unwritten));
    BlockTable t;
    InitBlocks(t, 1000000, 0, 1, 0);
    HoldAll(t);
    NoteUnwritten(t, 0, c.unwritten, c.holderRecent);
    EXPECT_EQ(TakeBlockForIdleWorker(t, 0, taker, 7, c.takerRecent), 1);
    EXPECT_EQ(GetBlock(t, 0).length, c.kept);
    EXPECT_EQ(GetBlock(t, 1).start, c.kept);
    EXPECT_EQ(GetBlock(t, 1).length, 1000000 - c.kept);
    // The new holder's speed is its own, learnt on its connection.
    EXPECT_EQ(GetBlock(t, 1).recent, 0);
  }
}

// Bytes a holder received and has not yet written stay with it: the idle
// worker halves only what is still to come. The manager's split keeps its rule.
TEST_F(BlockTableTest, IdleWorkerLeavesTheHoldersUnwrittenBytes) {
  int holder = 0;
  Worker* const taker = reinterpret_cast<Worker*>(&holder);
  BlockTable t;
  InitBlocks(t, 1000000, 0, 1, 0);
  HoldAll(t);
  AddBlockDone(t, 0, 100000);
  EXPECT_EQ(NoteUnwritten(t, 0, 200000).done, 100000);
  EXPECT_EQ(TakeBlockForIdleWorker(t, 0, taker, 7), 1);  // 700000 to come: 350000 each
  EXPECT_EQ(GetBlock(t, 0).length, 650000);
  EXPECT_EQ(GetBlock(t, 1).start, 650000);
  EXPECT_EQ(GetBlock(t, 1).length, 350000);
  EXPECT_EQ(GetBlock(t, 1).unwritten, 0);
  EXPECT_EQ(NextBlockForWorker(t, 0), 2);  // block 0: 550000 left by done alone
  EXPECT_EQ(GetBlock(t, 0).length, 100000 + 275000);
  // Unwritten bytes that reach the split minimum leave nothing worth splitting.
  NoteUnwritten(t, 0, 275000 - 40959);
  NoteUnwritten(t, 1, 350000 - 40959);
  NoteUnwritten(t, 2, 275000 - 40959);
  EXPECT_EQ(TakeBlockForIdleWorker(t, 0, taker, 7), -2);
  // A released block's unwritten bytes are gone with its holder.
  ReleaseBlock(t, 0);
  EXPECT_EQ(GetBlock(t, 0).unwritten, 0);

  // Workers that gather writes may hold more than a receive buffer: then the
  // manager's split leaves the holder its unwritten bytes too.
  BlockTable m;
  m.gathersWrites = true;
  InitBlocks(m, 1000000, 0, 1, 0);
  HoldAll(m);
  NoteUnwritten(m, 0, 200000);
  EXPECT_EQ(NextBlockForWorker(m, 0), 1);
  EXPECT_EQ(GetBlock(m, 0).length, 600000);
  EXPECT_EQ(GetBlock(m, 1).start, 600000);
}

TEST_F(BlockTableTest, FirstFreeBlockSkipsBusyAndFinished) {
  BlockTable t;
  InitBlocks(t, 1000000, 0, 5, 0);
  EXPECT_EQ(FirstFreeBlock(t), 0);
  HoldBlock(t, 0, nullptr, 7);
  AddBlockDone(t, 1, 200000);  // finished, not busy
  EXPECT_EQ(FirstFreeBlock(t), 2);
  HoldBlock(t, 2, nullptr, 8);
  HoldBlock(t, 3, nullptr, 9);
  HoldBlock(t, 4, nullptr, 10);
  EXPECT_EQ(FirstFreeBlock(t), -1);
  EXPECT_EQ(TakeFreeBlock(t, nullptr, 11), -1);
  ReleaseBlock(t, 3);
  EXPECT_EQ(FirstFreeBlock(t), 3);
}

TEST_F(BlockTableTest, SumDoneCountsFinishedAndUnfinished) {
  BlockTable t;
  InitBlocks(t, 1000000, 0, 5, 0);
  AddBlockDone(t, 0, 200000);
  AddBlockDone(t, 2, 1234);
  AddBlockDone(t, 2, 1);
  AddBlockDone(t, 4, 99);
  ReleaseBlock(t, 2);
  EXPECT_EQ(SumDone(t), 201334);
  EXPECT_FALSE(AllBlocksFinished(t));
}

TEST_F(BlockTableTest, WorkerOperations) {
  int a = 0;
  int b = 0;
  Worker* wa = reinterpret_cast<Worker*>(&a);
  Worker* wb = reinterpret_cast<Worker*>(&b);
  BlockTable t;
  InitBlocks(t, 100000, 0, 2, 0);
  EXPECT_EQ(TakeFreeBlock(t, wa, 41), 0);
  BlockEntry e = GetBlock(t, 0);
  EXPECT_EQ(e.busy, 1);
  EXPECT_EQ(e.ownerThread, 41);
  EXPECT_EQ(e.worker, wa);
  SetBlockOwner(t, 0, 42);
  e = GetBlock(t, 0);
  EXPECT_EQ(e.ownerThread, 42);
  EXPECT_EQ(e.worker, wa);
  HoldBlock(t, 1, wb, 43);
  e = GetBlock(t, 1);
  EXPECT_EQ(e.busy, 1);
  EXPECT_EQ(e.ownerThread, 43);
  EXPECT_EQ(e.worker, wb);
  AddBlockDone(t, 0, 50000);
  AddBlockDone(t, 1, 49999);
  EXPECT_FALSE(AllBlocksFinished(t));
  ReleaseBlock(t, 1);
  e = GetBlock(t, 1);
  EXPECT_EQ(e.busy, 0);
  EXPECT_EQ(e.ownerThread, 0);
  EXPECT_EQ(e.worker, nullptr);
  EXPECT_EQ(e.done, 49999);
  EXPECT_EQ(TakeFreeBlock(t, wa, 44), 1);
  AddBlockDone(t, 1, 1);
  EXPECT_TRUE(AllBlocksFinished(t));
  EXPECT_EQ(SumDone(t), 100000);
  // Out of range: ignored, zero entry.
  HoldBlock(t, 5, wa, 1);
  SetBlockOwner(t, -1, 1);
  AddBlockDone(t, 2, 10);
  ReleaseBlock(t, 99);
  EXPECT_EQ(GetBlock(t, 2).length, 0);
  EXPECT_EQ(GetBlock(t, -1).start, 0);
  EXPECT_EQ(SumDone(t), 100000);
  EXPECT_EQ(BlockCount(t), 2);
}

TEST_F(BlockTableTest, ConcurrentTakersNeverShareABlock) {
  constexpr int kBlocks = 200;
  constexpr int kWorkers = 6;
  for (int round = 0; round < 5; ++round) {
    BlockTable t;
    InitBlocks(t, 200000000, 0, kBlocks, 0);
    std::atomic<bool> go{false};
    std::vector<std::vector<int>> taken(kWorkers + 1);
    std::vector<std::thread> threads;
    for (int w = 0; w < kWorkers; ++w) {
      threads.emplace_back([&, w] {
        while (!go.load()) std::this_thread::yield();
        for (;;) {
          const int i = TakeFreeBlock(t, nullptr, 1000 + w);
          if (i < 0) break;
          taken[w].push_back(i);
          AddBlockDone(t, i, 1);
          SetBlockOwner(t, i, 1000 + w);
        }
      });
    }
    // The manager hands out blocks too, splitting when none is free (which
    // grows and moves the array while the workers use it).
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      for (int n = 0; n < 300; ++n) {
        const int i = NextBlockForWorker(t, 0);
        if (i >= 0) taken[kWorkers].push_back(i);
        (void)SumDone(t);
      }
    });
    go = true;
    for (std::thread& th : threads) th.join();

    std::vector<int> all;
    for (const auto& list : taken) all.insert(all.end(), list.begin(), list.end());
    std::sort(all.begin(), all.end());
    ASSERT_EQ(static_cast<int>(all.size()), BlockCount(t));
    for (int i = 0; i < static_cast<int>(all.size()); ++i) ASSERT_EQ(all[i], i);
    EXPECT_GE(BlockCount(t), kBlocks + 1);
    EXPECT_EQ(t.blocks.size(), static_cast<std::size_t>(t.blockCapacity));
    for (int w = 0; w < kWorkers; ++w) {
      for (int i : taken[w]) EXPECT_EQ(GetBlock(t, i).ownerThread, 1000 + w);
    }
  }
}

}  // namespace
}  // namespace zorvane
