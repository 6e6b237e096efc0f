// zavg_buffer_storage.h - ZAV_BufferStorage, the text blocks of one queue
// manager's buffers.
//
// Every block is as large as a buffer of the queue may grow, so growth never
// moves a text. Blocks are carved from huge-page regions, and a block given
// back is kept for the next buffer: a queue's first fill faults a few 2 MiB
// pages instead of thousands of small ones, and later fills fault none. The
// storage's resident size therefore stays at the most its queues ever held.
//
// The storage owns its regions; buffers borrow blocks and give them back
// before it is destroyed. Single-threaded, like the queue manager.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/huge_region.h"

class ZAV_BufferStorage {
 public:
  // Blocks of at least `maxBufferSize` bytes.
  explicit ZAV_BufferStorage(int maxBufferSize);
  ZAV_BufferStorage(const ZAV_BufferStorage&) = delete;
  ZAV_BufferStorage& operator=(const ZAV_BufferStorage&) = delete;

  size_t blockSize() const { return blockSize_; }

  // A block, or null when no memory could be mapped (the buffer then
  // allocates its own). Only its first `used` bytes may be touched (checked
  // under AddressSanitizer; see fit).
  char* acquire(size_t used);
  void release(char* block);
  // Marks how much of a block its buffer uses now (the rest is out of bounds
  // under AddressSanitizer, as behind a heap block of that size).
  void fit(char* block, size_t used) const;

  // Makes sure `blocks` blocks can be handed out without a new mapping:
  // what is missing is mapped and faulted in at once, so that a fill of that
  // size later takes no page fault. For a moment of the program's choosing,
  // off the path of a request; best effort.
  void reserve(size_t blocks);

  size_t mappedBytes() const;
  size_t freeBlocks() const { return free_.size() + static_cast<size_t>(end_ - next_) / blockSize_; }

 private:
  bool addRegion(size_t bytes, bool populate);

  size_t blockSize_;
  std::vector<zav::platform::HugePageRegion> regions_;
  std::vector<char*> free_;  // given back; the last one given back is reused first
  char* next_ = nullptr;     // the newest region's part not handed out yet
  char* end_ = nullptr;
};
