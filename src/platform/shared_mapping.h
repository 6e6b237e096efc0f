// SharedMapping: named shared memory, realised as a file (mode 0600) mapped
// MAP_SHARED. Every process that maps the same path sees the same bytes, so
// only offsets, never pointers, may be stored inside it. The object owns the
// mapping and unmaps it when destroyed; the file stays until someone removes
// it. Callers that must not race on first creation serialise with a LockFile.
#pragma once

#include <cstddef>
#include <string>

#include "platform/status.h"

namespace zav::platform {

class SharedMapping {
 public:
  // Opens `path`, creating it when missing, and maps max(size, current file
  // size) bytes; a file shorter than `size` is grown (new bytes are zero). The
  // space is reserved on disk at once, so a full file system reports ENOSPC
  // here rather than SIGBUS on first touch. EINVAL when both sizes are 0.
  static Result<SharedMapping> openOrCreate(const std::string& path, size_t size);
  // Maps an existing file at its current size; ENOENT when missing.
  static Result<SharedMapping> attach(const std::string& path);

  SharedMapping(SharedMapping&& other) noexcept;
  SharedMapping& operator=(SharedMapping&& other) noexcept;
  ~SharedMapping();

  void* data() const { return data_; }
  size_t size() const { return size_; }   // bytes actually mapped
  bool created() const { return created_; }  // this call made the file

 private:
  SharedMapping(void* data, size_t size, bool created)
      : data_(data), size_(size), created_(created) {}
  void release();
  void* data_ = nullptr;
  size_t size_ = 0;
  bool created_ = false;
};

}  // namespace zav::platform
