/*
 * Implements LockFile with flock. The three factories differ only in their open flags. The lock
 * calls loop on flock, retrying EINTR, and record in held_ whether this object holds the lock;
 * unlock() consults held_.
 */
#include "platform/lock_file.h"

#include <sys/file.h>

#include <algorithm>
#include <cerrno>

#include "platform/file_io.h"
#include "platform/syscalls.h"

namespace zav::platform {

Result<LockFile> LockFile::create(const std::string& path) {
  Result<UniqueFd> fd = openFile(path, O_RDWR | O_CREAT, 0600);
  if (!fd.ok()) return fd.status();
  return LockFile(std::move(*fd), path);
}

Result<LockFile> LockFile::open(const std::string& path) {
  Result<UniqueFd> fd = openFile(path, O_RDWR);
  if (!fd.ok()) return fd.status();
  return LockFile(std::move(*fd), path);
}

Result<LockFile> LockFile::openDirectory(const std::string& path) {
  Result<UniqueFd> fd = openFile(path, O_RDONLY | O_DIRECTORY);
  if (!fd.ok()) return fd.status();
  return LockFile(std::move(*fd), path);
}

Status LockFile::lock() {
  // A blocking exclusive lock: the call returns only once the lock is taken or flock fails with
  // something other than EINTR.
  while (sys().flock(fd_.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return Status::sysError("flock", path_, errno);
  }
  held_ = true;
  return {};
}

Status LockFile::lockUntil(std::chrono::steady_clock::time_point deadline) {
  // The pauses run 0.1, 0.2, 0.4, 0.8, 1.6 and 3.2 ms, then stay at 4 ms, the doubling being
  // capped at kLockRetryMax. Each sleep is also cut to the time left.
  std::chrono::nanoseconds pause = std::chrono::microseconds(100);
  for (;;) {
    Result<bool> taken = tryLock();
    if (!taken.ok()) return taken.status();
    if (*taken) return {};
    const auto left = deadline - std::chrono::steady_clock::now();
    // One try always happens first, even when the deadline has already passed.
    if (left <= std::chrono::nanoseconds::zero()) {
      return Status::error(ETIMEDOUT, "flock " + path_ + ": still held by another when the time limit passed");
    }
    sys().sleep(std::min<std::chrono::nanoseconds>(pause, left));
    pause = std::min<std::chrono::nanoseconds>(pause * 2, kLockRetryMax);
  }
}

Result<bool> LockFile::tryLock() {
  while (sys().flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
    // With LOCK_NB, EWOULDBLOCK means another open file holds the lock, which is not an error.
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) return Status::sysError("flock", path_, errno);
  }
  held_ = true;
  return true;
}

Status LockFile::unlock() {
  // Without held_, no flock call is made at all.
  if (!held_) return {};
  while (sys().flock(fd_.get(), LOCK_UN) != 0) {
    if (errno != EINTR) return Status::sysError("flock", path_, errno);
  }
  held_ = false;
  return {};
}

}  // namespace zav::platform
