#include "platform/shared_mapping.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/file_io.h"
#include "platform/syscalls.h"

namespace zav::platform {

namespace {

// Opens the file, telling whether this call created it. O_EXCL first, so of
// two processes racing exactly one reports "created".
Result<UniqueFd> openOrMake(const std::string& path, bool& created) {
  for (;;) {
    Result<UniqueFd> fd = openFile(path, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd.ok()) {
      created = true;
      return fd;
    }
    if (fd.err() != EEXIST) return fd;
    fd = openFile(path, O_RDWR);
    if (fd.ok() || fd.err() != ENOENT) return fd;
    // Removed between the two opens: try again.
  }
}

// Makes the file at least `size` bytes, with the blocks reserved.
Status grow(int fd, size_t size, const std::string& path) {
  while (sys().ftruncate(fd, static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) return Status::sysError("ftruncate", path, errno);
  }
  int rc;
  while ((rc = sys().posix_fallocate(fd, 0, static_cast<off_t>(size))) == EINTR) {
  }
  // Some file systems cannot reserve; they still work, only later faults
  // cannot be ruled out.
  if (rc != 0 && rc != EOPNOTSUPP && rc != EINVAL) {
    return Status::sysError("posix_fallocate", path, rc);
  }
  return {};
}

}  // namespace

Result<SharedMapping> SharedMapping::openOrCreate(const std::string& path, size_t size) {
  bool created = false;
  Result<UniqueFd> fd = openOrMake(path, created);
  if (!fd.ok()) return fd.status();
  struct stat st {};
  if (sys().fstat(fd->get(), &st) != 0) return Status::sysError("fstat", path, errno);
  size_t current = static_cast<size_t>(st.st_size);
  if (current < size) {
    if (Status s = grow(fd->get(), size, path); !s.ok()) {
      if (created) sys().unlink(path.c_str());  // leave no half-made file behind
      return s;
    }
    current = size;
  }
  if (current == 0) return Status::error(EINVAL, "shared memory " + path + " has no size");
  void* data = sys().mmap(nullptr, current, PROT_READ | PROT_WRITE, MAP_SHARED, fd->get(), 0);
  if (data == MAP_FAILED) return Status::sysError("mmap", path, errno);
  // The mapping stays valid after the descriptor closes.
  return SharedMapping(data, current, created);
}

Result<SharedMapping> SharedMapping::attach(const std::string& path) {
  Result<UniqueFd> fd = openFile(path, O_RDWR);
  if (!fd.ok()) return fd.status();
  struct stat st {};
  if (sys().fstat(fd->get(), &st) != 0) return Status::sysError("fstat", path, errno);
  size_t size = static_cast<size_t>(st.st_size);
  if (size == 0) return Status::error(EINVAL, "shared memory " + path + " has no size");
  void* data = sys().mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd->get(), 0);
  if (data == MAP_FAILED) return Status::sysError("mmap", path, errno);
  return SharedMapping(data, size, false);
}

SharedMapping::SharedMapping(SharedMapping&& other) noexcept
    : data_(other.data_), size_(other.size_), created_(other.created_) {
  other.data_ = nullptr;
  other.size_ = 0;
}

SharedMapping& SharedMapping::operator=(SharedMapping&& other) noexcept {
  if (this != &other) {
    release();
    data_ = other.data_;
    size_ = other.size_;
    created_ = other.created_;
    other.data_ = nullptr;
    other.size_ = 0;
  }
  return *this;
}

SharedMapping::~SharedMapping() { release(); }

void SharedMapping::release() {
  if (data_ != nullptr) sys().munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

}  // namespace zav::platform
