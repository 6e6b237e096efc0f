// HugePageRegion: private anonymous memory for a program's own large and
// long-lived use, aligned to 2 MiB and advised for transparent huge pages, so
// that filling it faults one 2 MiB page where small pages would fault 512
// times (each fault is tens of microseconds on a virtual machine). The object
// owns the mapping and unmaps it when destroyed. Nothing is touched when it
// is made: the memory costs nothing resident until written or populated.
#pragma once

#include <cstddef>

#include "platform/status.h"

namespace zav::platform {

class HugePageRegion {
 public:
  static constexpr size_t kHugePage = size_t{2} << 20;

  // At least `bytes` (rounded up to whole huge pages). The huge-page advice
  // is best effort: a kernel without transparent huge pages gives small ones.
  static Result<HugePageRegion> map(size_t bytes);

  HugePageRegion(HugePageRegion&& other) noexcept;
  HugePageRegion& operator=(HugePageRegion&& other) noexcept;
  ~HugePageRegion();

  char* data() const { return data_; }
  size_t size() const { return size_; }

  // Faults [offset, offset + length) in for writing now, so that later writes
  // there take no fault: the kernel's populate advice, else a write to each
  // small page (the memory is fresh, so it reads as zeros either way).
  void populate(size_t offset, size_t length);

 private:
  HugePageRegion(char* data, size_t size) : data_(data), size_(size) {}
  void release();
  char* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace zav::platform
