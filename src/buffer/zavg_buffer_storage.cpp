// ZAV_BufferStorage: regions grow geometrically (2 MiB, then as much again as
// is mapped, at most 64 MiB a step), so a small queue maps little and a large
// one few regions.
#include "buffer/zavg_buffer_storage.h"

#include <algorithm>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZAV_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ZAV_ASAN 1
#endif
#ifdef ZAV_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {

constexpr size_t kLargestStep = size_t{64} << 20;
constexpr size_t kBlockAlign = 64;  // a cache line: texts never share one

void markUsable(char* block, size_t used, size_t size) {
#ifdef ZAV_ASAN
  ASAN_UNPOISON_MEMORY_REGION(block, used);
  ASAN_POISON_MEMORY_REGION(block + used, size - used);
#else
  (void)block, (void)used, (void)size;
#endif
}

}  // namespace

ZAV_BufferStorage::ZAV_BufferStorage(int maxBufferSize)
    : blockSize_((static_cast<size_t>(std::max(maxBufferSize, 1)) + kBlockAlign - 1) / kBlockAlign * kBlockAlign) {}

size_t ZAV_BufferStorage::mappedBytes() const {
  size_t total = 0;
  for (const auto& region : regions_) total += region.size();
  return total;
}

bool ZAV_BufferStorage::addRegion(size_t bytes, bool populate) {
  const size_t step = std::clamp(mappedBytes(), zav::platform::HugePageRegion::kHugePage, kLargestStep);
  auto region = zav::platform::HugePageRegion::map(std::max(bytes, step));
  if (!region.ok()) return false;
  // The previous region's blocks not handed out yet stay available.
  for (; next_ + blockSize_ <= end_; next_ += blockSize_) free_.push_back(next_);
  next_ = region->data();
  end_ = next_ + region->size() / blockSize_ * blockSize_;
  // Faulted in before it is marked unusable: populating may write to it.
  if (populate) region->populate(0, static_cast<size_t>(end_ - next_));
  markUsable(next_, 0, static_cast<size_t>(end_ - next_));
  regions_.push_back(std::move(*region));
  return true;
}

char* ZAV_BufferStorage::acquire(size_t used) {
  char* block = nullptr;
  if (!free_.empty()) {
    block = free_.back();
    free_.pop_back();
  } else {
    if (next_ == end_ && !addRegion(blockSize_, false)) return nullptr;
    block = next_;
    next_ += blockSize_;
  }
  fit(block, std::min(used, blockSize_));
  return block;
}

void ZAV_BufferStorage::release(char* block) {
  if (block == nullptr) return;
  fit(block, 0);
  free_.push_back(block);
}

void ZAV_BufferStorage::fit(char* block, size_t used) const { markUsable(block, used, blockSize_); }

void ZAV_BufferStorage::reserve(size_t blocks) {
  if (blocks <= freeBlocks()) return;
  // Only the new region is faulted in: the free blocks were touched when used.
  addRegion((blocks - freeBlocks()) * blockSize_, true);
}
