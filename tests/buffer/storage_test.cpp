// Buffer texts in storage blocks: the same bytes and sizes as texts on the
// heap, growth without moving, blocks reused by later buffers and a queue's
// refills, reserved room used first, and the heap when blocks fail.
#include <sys/mman.h>

#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "buffer_fixture.h"
#include "buffer/zavg_buffer_storage.h"
#include "buffer/zavgbqm.h"
#include "platform/syscalls.h"

namespace {

// Constructed at namespace scope, so it exists before any test in this file runs.
QuietDiagnostics quiet;

// Fields of varying length until the buffer refuses one; the sizes it went
// through, then a rollback and a re-initialisation to a smaller size.
std::vector<int> fillAndReuse(ZAV_Buffer& b) {
  // The entries are the starting size, each new size reached, and finally the offset after the
  // rollback.
  std::vector<int> sizes{b.querySize()};
  // Lengths run 300, 337, 374 and so on; i = 25 gives 300 + 925 % 900 = 325. Growth therefore
  // lands at varied offsets, and the loop stops at the first nonzero return.
  for (int i = 0; addFieldOfLength(b, 300 + (i * 37) % 900) == 0; ++i) {
    if (b.querySize() != sizes.back()) sizes.push_back(b.querySize());
    // After the fourth field a CN field is added with last argument 2, the same 2 the rollback
    // below uses.
    if (i == 3) b.addField("CN", "00", "0812", 2);
  }
  b.returnToLastCheckpoint(2);
  sizes.push_back(b.queryOffset());
  return sizes;
}

TEST(BufferStorage, BlockTextMatchesAHeapTextByteForByte) {
  ZAV_BufferStorage storage(26000);
  buffer_domains d = domainsOf({{"NETA", 7}});
  ZAV_Buffer onHeap(4000, 4000, 26000, &d);
  // Same sizes and domains as onHeap; only where the text lives differs.
  ZAV_Buffer inBlock(4000, 4000, 26000, &d, &storage);
  const char* text = inBlock.queryText();
  EXPECT_EQ(fillAndReuse(inBlock), fillAndReuse(onHeap));
  // The text pointer is unchanged after all the growth, so the block text grew in place.
  EXPECT_EQ(inBlock.queryText(), text);  // grown in place
  EXPECT_EQ(finishedText(inBlock.finishBuffer(2, "NETA", "BUILD", 0)),
            finishedText(onHeap.finishBuffer(2, "NETA", "BUILD", 0)));

  buffer_domains e = domainsOf({{"NETB", 3}});
  // Reinitialised to 1000 with a 2000 maximum and another domain; the block text must take the
  // requested size just as the heap one does.
  inBlock.reinitBuffer(1000, 2000, &e);
  onHeap.reinitBuffer(1000, 2000, &e);
  EXPECT_EQ(inBlock.querySize(), 1000);
  EXPECT_EQ(fillAndReuse(inBlock), fillAndReuse(onHeap));
  EXPECT_EQ(finishedText(inBlock.finishBuffer(2, "NETB")), finishedText(onHeap.finishBuffer(2, "NETB")));
}

TEST(BufferStorage, BlocksOfDestroyedBuffersServeTheNextOnes) {
  ZAV_BufferStorage storage(26000);
  buffer_domains d = domainsOf({{"D", 1}});
  std::set<const char*> first;
  {
    // Leaving this scope destroys all 200 buffers, which returns their blocks to the storage.
    std::vector<std::unique_ptr<ZAV_Buffer>> buffers;
    for (int i = 0; i < 200; ++i) {
      buffers.push_back(std::make_unique<ZAV_Buffer>(4000, 4000, 26000, &d, &storage));
      first.insert(buffers.back()->queryText());
    }
  }
  const size_t mapped = storage.mappedBytes();
  // At least one block per buffer was mapped.
  EXPECT_GE(mapped, 200 * storage.blockSize());
  std::vector<std::unique_ptr<ZAV_Buffer>> again;
  for (int i = 0; i < 200; ++i) {
    // Even starting at 26000, each new buffer gets one of the earlier blocks, and nothing new is
    // mapped.
    again.push_back(std::make_unique<ZAV_Buffer>(26000, 4000, 26000, &d, &storage));
    EXPECT_EQ(first.count(again.back()->queryText()), 1u);
  }
  EXPECT_EQ(storage.mappedBytes(), mapped);
}

TEST(BufferStorage, ReservedRoomServesAFillWithoutNewMappings) {
  ZAV_BufferStorage storage(26000);
  storage.reserve(300);
  EXPECT_GE(storage.freeBlocks(), 300u);
  const size_t mapped = storage.mappedBytes();
  std::vector<char*> blocks;
  for (int i = 0; i < 300; ++i) blocks.push_back(storage.acquire(26000));
  EXPECT_EQ(storage.mappedBytes(), mapped);
  // Only the missing blocks are mapped; the growth must stay under 64 blocks plus 4 MiB (size_t{4}
  // << 20).
  storage.reserve(10);  // what is missing only
  EXPECT_GE(storage.freeBlocks(), 10u);
  EXPECT_LT(storage.mappedBytes() - mapped, 64 * storage.blockSize() + (size_t{4} << 20));
  for (char* block : blocks) storage.release(block);
  // After the releases 300 blocks are free again, so this reserve needs no more mapping.
  storage.reserve(300);  // enough is free already
  EXPECT_LT(storage.mappedBytes() - mapped, 64 * storage.blockSize() + (size_t{4} << 20));
}

TEST(BufferStorage, ReservingWorksWithoutTheKernelsAdvice) {
  zav::platform::SysCalls table = zav::platform::realSysCalls();
  // Every madvise call in this scope fails with EINVAL.
  table.madvise = [](void*, size_t, int) {
    errno = EINVAL;
    return -1;
  };
  zav::platform::ScopedSysCalls scoped(table);
  ZAV_BufferStorage storage(26000);
  storage.reserve(20);  // every page touched by hand instead
  buffer_domains d = domainsOf({{"D", 1}});
  ZAV_Buffer onHeap(4000, 4000, 26000, &d);
  ZAV_Buffer inBlock(4000, 4000, 26000, &d, &storage);
  EXPECT_EQ(fillAndReuse(inBlock), fillAndReuse(onHeap));
}

TEST(BufferStorage, TextsGoToTheHeapWhenNoBlockCanBeHad) {
  zav::platform::SysCalls table = zav::platform::realSysCalls();
  // Every mmap fails with ENOMEM, so the storage can map nothing.
  table.mmap = [](void*, size_t, int, int, int, off_t) {
    errno = ENOMEM;
    return MAP_FAILED;
  };
  zav::platform::ScopedSysCalls scoped(table);
  ZAV_BufferStorage storage(26000);
  buffer_domains d = domainsOf({{"D", 1}});
  ZAV_Buffer onHeap(4000, 4000, 26000, &d);
  ZAV_Buffer fallback(4000, 4000, 26000, &d, &storage);
  // The buffer falls back to a heap text and goes through the same sizes.
  EXPECT_EQ(fillAndReuse(fallback), fillAndReuse(onHeap));
  EXPECT_EQ(storage.mappedBytes(), 0u);
}

TEST(BufferStorage, TextOutgrowingItsBlockMovesToTheHeap) {
  ZAV_BufferStorage storage(5000);
  buffer_domains d = domainsOf({{"D", 1}});
  ZAV_Buffer b(4000, 1000, 5000, &d, &storage);
  b.addField("NAME", "00", "kept", 0);
  const int larger = static_cast<int>(storage.blockSize()) + 3000;
  // Reinitialised above the block size, so the text must leave its block.
  b.reinitBuffer(larger, 1000, &d);
  EXPECT_EQ(b.querySize(), larger);
  EXPECT_EQ(addFieldOfLength(b, 7000), 0);
  const size_t allBlocks = storage.mappedBytes() / storage.blockSize();
  // Every mapped block is free again, including the one this buffer held.
  EXPECT_EQ(storage.freeBlocks(), allBlocks);  // its block went back
  // A maximum larger than a block never takes one.
  ZAV_Buffer large(4000, 4000, 26000, &d, &storage);
  // rbegin()[1] is the last size before the rollback entry: this buffer reached its 26000 maximum
  // without taking a block.
  EXPECT_EQ(fillAndReuse(large).rbegin()[1], 26000);
  EXPECT_EQ(storage.freeBlocks(), allBlocks);
}

TEST(QueueStorage, RefillsOfAQueueMapNothingNew) {
  ZAV_BufferQueueManager m(-1, 26000);
  domain_list list = listOf({"NETA"});
  auto fill = [&] {
    for (int i = 0; i < 150; ++i) {
      ZAV_Buffer* b = m.getNewBuffer(&list, 1);
      while (addFieldOfLength(*b, 1000) == 0) {
      }
    }
  };
  // Reserves room for 150 buffers at the maximum before the first fill.
  m.reserveStorage(150 * 26000);
  const size_t reserved = m.queryStorage().mappedBytes();
  fill();
  EXPECT_EQ(m.queryStorage().mappedBytes(), reserved);
  for (int round = 0; round < 2; ++round) {
    // reset hands the buffers back for reuse, so each refill must map nothing new.
    m.reset(list.domainName[0]);
    fill();
    EXPECT_EQ(m.queryStorage().mappedBytes(), reserved);
  }
}

}  // namespace
