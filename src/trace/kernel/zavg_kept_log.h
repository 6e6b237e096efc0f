// ZavgKeptLog: the trace log a process keeps open from one flush to the next,
// so a flush costs a lock, a look at the path and the write instead of the
// whole deny-write open with its directory checks.
//
// Between flushes the log is not locked: readers, the settings tool and other
// writers find it as if it were closed. Each flush takes the deny-write lock
// on the kept descriptor again and checks that the log's path still names
// the kept file and that it is below its rotation size; when another program
// rotated or removed it, when it is full, after a fork, or when the log's name
// changed, the descriptor is dropped and the log opened afresh (and rotated)
// through ZavgOpenRetry, as every flush did before.
//
// Used only by the flush, which holds the block's trace_buffer_sem, so one
// thread of one process at a time; the object owns the descriptor.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "trace/kernel/zavgrasi.h"

// The flush keeps one for the life of the process and never destroys it (a
// thread may flush while the process exits); the descriptor is close-on-exec
// and closed by the system at exit.
class ZavgKeptLog {
 public:
  ZavgKeptLog() = default;
  ZavgKeptLog(const ZavgKeptLog&) = delete;
  ZavgKeptLog& operator=(const ZavgKeptLog&) = delete;

  // The log of `baseFileName` locked deny-write for one append: the kept
  // descriptor when it still is the log, else the log opened (and rotated)
  // afresh. *fd stays owned by this object.
  ZavgFileOpenResult acquire(const char* baseFileName, uint32_t maxSize, ZAVG_FILE_HANDLE* fd);
  // Releases the lock taken by acquire; the descriptor is kept. `failed`:
  // the append failed, so the descriptor is closed as well.
  void release(bool failed);

  // The kept file and its size when it was locked, for the flush's note of
  // the append it is about to make.
  dev_t dev() const { return dev_; }
  ino_t ino() const { return ino_; }
  off_t size() const { return size_; }

 private:
  bool stillTheLog(const std::string& logName, uint32_t maxSize);
  void forget();

  int fd_ = -1;
  uint32_t owner_ = 0;  // a forked child opens its own
  std::string name_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  off_t size_ = 0;  // the log's size when it was locked
};
