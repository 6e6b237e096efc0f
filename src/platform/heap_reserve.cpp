// The heap grows once by the room asked for: glibc's top padding makes one
// block's growth that large, the new range is advised for huge pages, and
// the block is freed into the top of the heap, which is not trimmed.
#include "platform/heap_reserve.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "platform/syscalls.h"

namespace zav::platform {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPlainHeap = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kPlainHeap = false;
#else
constexpr bool kPlainHeap = true;
#endif
#else
constexpr bool kPlainHeap = true;
#endif

constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
// Blocks up to this size stay on the heap (glibc's largest mmap threshold).
constexpr int kHeapBlockLimit = 32 << 20;
// The block whose growth makes the room: below the threshold, so it is
// taken from the heap.
constexpr size_t kGrowingBlock = 1 << 20;

}  // namespace

bool reserveHugeHeap(size_t bytes) {
  static std::mutex lock;
  static size_t reserved = 0;
  if (!kPlainHeap) return false;
  std::lock_guard<std::mutex> hold(lock);
  if (bytes <= reserved) return true;
  if (bytes > static_cast<size_t>(INT32_MAX) - reserved) bytes = static_cast<size_t>(INT32_MAX) - reserved;
  // Freed memory stays with the process; large blocks come from the heap.
  if (mallopt(M_TRIM_THRESHOLD, INT32_MAX) != 1 || mallopt(M_MMAP_THRESHOLD, kHeapBlockLimit) != 1) return false;
  const auto before = reinterpret_cast<uintptr_t>(sbrk(0));
  // The top padding makes the heap's next growth that much larger; a block
  // larger than what is left at the top makes it grow now.
  if (mallopt(M_TOP_PAD, static_cast<int>(bytes - reserved)) != 1) return false;
  struct mallinfo2 info = mallinfo2();
  void* block = std::malloc(info.keepcost + kGrowingBlock);
  mallopt(M_TOP_PAD, 0);
  const auto after = reinterpret_cast<uintptr_t>(sbrk(0));
  std::free(block);
  const uintptr_t from = (before + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t to = after & ~(kHugePage - 1);
  if (block == nullptr || to <= from) return false;
  if (sys().madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE) != 0) return false;
  reserved = bytes;
  return true;
}

}  // namespace zav::platform
