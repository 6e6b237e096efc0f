/*
 * Maps anonymous memory aligned to 2 MiB for HugePageRegion, which owns the mapping as a data
 * pointer and a size. release() unmaps it, on destruction or move-assignment. populate() prefaults
 * parts of it. A moved-from region holds null and zero, so releasing it does nothing.
 */
#include "platform/huge_region.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/syscalls.h"

namespace zav::platform {

namespace {

#ifndef MADV_POPULATE_WRITE
// Defined only when the headers lack it, so the populate advice is still tried; a kernel that
// rejects it makes populate() fall back to writing.
constexpr int MADV_POPULATE_WRITE = 23;  // Linux 5.14
#endif

// roundUp(3 MiB, 2 MiB) is 4 MiB; exact multiples stay as they are.
size_t roundUp(size_t value, size_t unit) { return (value + unit - 1) / unit * unit; }

}  // namespace

// The kernel only backs 2 MiB-aligned ranges with huge pages, and mmap aligns
// to small pages only: one huge page more is mapped and the unaligned head
// and tail are given back.
Result<HugePageRegion> HugePageRegion::map(size_t bytes) {
  // The upper bound keeps the rounding and size + kHugePage from overflowing.
  if (bytes == 0 || bytes > SIZE_MAX / 2) return Status::error(EINVAL, "huge page region of no usable size");
  const size_t size = roundUp(bytes, kHugePage);
  // The extra huge page makes sure the mapping holds an aligned range of size bytes. If start is 1
  // MiB past a boundary and 4 MiB is asked for, 6 MiB is mapped, aligned is start + 1 MiB, and the
  // 1 MiB head and 1 MiB tail are unmapped.
  const size_t mapped = size + kHugePage;
  void* at = sys().mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (at == MAP_FAILED) return Status::sysError("mmap", std::to_string(mapped) + " bytes", errno);
  const auto start = reinterpret_cast<uintptr_t>(at);
  const uintptr_t aligned = roundUp(start, kHugePage);
  if (aligned > start) sys().munmap(at, aligned - start);
  const size_t tail = start + mapped - (aligned + size);
  if (tail > 0) sys().munmap(reinterpret_cast<void*>(aligned + size), tail);
  char* data = reinterpret_cast<char*>(aligned);
  sys().madvise(data, size, MADV_HUGEPAGE);  // refused without THP: small pages then
  return HugePageRegion(data, size);
}

HugePageRegion::HugePageRegion(HugePageRegion&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

HugePageRegion& HugePageRegion::operator=(HugePageRegion&& other) noexcept {
  if (this != &other) {
    // The old mapping is unmapped before the other's is taken over.
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

HugePageRegion::~HugePageRegion() { release(); }

void HugePageRegion::release() {
  if (data_ != nullptr) sys().munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

void HugePageRegion::populate(size_t offset, size_t length) {
  if (offset >= size_ || length == 0) return;
  // Clamps the range to the end of the region: offset 3 MiB with length 4 MiB in a 4 MiB region
  // populates only the last 1 MiB.
  if (length > size_ - offset) length = size_ - offset;
  // The advice wants whole small pages.
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t from = offset / page * page;
  // The end is clamped to size_, which is a multiple of 2 MiB and so of the small page size.
  const size_t to = roundUp(offset + length, page) < size_ ? roundUp(offset + length, page) : size_;
  if (sys().madvise(data_ + from, to - from, MADV_POPULATE_WRITE) == 0) return;
  // This fallback runs when the advice fails. A volatile read and write of one byte per small page
  // forces the write fault without changing the contents.
  for (size_t at = from; at < to; at += page) {
    volatile char* byte = data_ + at;
    *byte = *byte;
  }
}

}  // namespace zav::platform
