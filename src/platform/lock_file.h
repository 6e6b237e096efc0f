// LockFile: a named mutex shared between processes, realised as an exclusive
// flock on a file. The kernel releases the lock when the holder's descriptor
// closes, so a holder that dies (even by SIGKILL) never leaves it taken.
// The object owns its descriptor (close-on-exec, so children never inherit
// the lock); destroying it releases the lock.
//
// flock locks belong to the open file: two LockFile objects on the same path
// exclude each other even inside one process, so the same object must not be
// locked from two threads at once (the second lock() would just succeed).
#pragma once

#include <chrono>
#include <string>

#include "platform/status.h"
#include "platform/unique_fd.h"

namespace zav::platform {

class LockFile {
 public:
  // Makes the file when missing (mode 0600) and opens it; does not lock.
  static Result<LockFile> create(const std::string& path);
  // Opens an existing file; ENOENT when nobody created it.
  static Result<LockFile> open(const std::string& path);
  // Opens an existing directory to lock the directory itself: a lock that
  // every process working in that tree can take, whatever its runtime
  // directory, and that leaves no file behind.
  static Result<LockFile> openDirectory(const std::string& path);

  // Waits until the lock is ours (interrupted waits are resumed).
  Status lock();
  // Waits until the lock is ours or `deadline` has passed (ETIMEDOUT). The
  // wait needs no thread or timer signal: it tries, then sleeps between tries,
  // from 0.1 ms doubling to kLockRetryMax, so a lock given up is taken at
  // most that long later.
  Status lockUntil(std::chrono::steady_clock::time_point deadline);
  static constexpr std::chrono::milliseconds kLockRetryMax{4};
  // Takes the lock if free: true when taken, false when another holds it.
  Result<bool> tryLock();
  // Releases the lock; harmless when not held.
  Status unlock();

  bool held() const { return held_; }
  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }

 private:
  LockFile(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  UniqueFd fd_;
  std::string path_;
  bool held_ = false;
};

}  // namespace zav::platform
