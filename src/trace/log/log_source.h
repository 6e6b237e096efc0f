// Where zavglog's bytes come from: a whole log file, a log file followed as
// it grows and is rotated to .BAK (as `tail -F` does), and a snapshot of the
// live trace buffer in the kernel's shared segment. Log names follow the
// kernel's rule: "<log_path><base>" cut at a '.' after its last '/', plus
// ".LOG" for the current file and ".BAK" for the backup.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/status.h"
#include "platform/unique_fd.h"
#include "trace/log/log_record.h"

namespace zav::logread {

struct LogNames {
  std::string traceLog, traceBak, errorLog, errorBak;
  std::string appsLog, appsBak;  // the registration index (app_index.h)
};

// The kernel's log names: from the live block's settings when a block exists
// (log path and file names may have been changed with zavgset), else the
// defaults ($ZAV_LOG_DIR, else <runtime dir>/log/; ZAVTRACE and ZAVERROR).
// `dir`, when not empty, replaces the directory.
LogNames kernelLogNames(const std::string& dir);

// The largest file read whole: logs rotate at 10 MB at most; a bigger one
// (or /dev/zero) is refused rather than read into memory.
inline constexpr size_t kLogReadLimit = 256u << 20;

// The whole file, when it is a regular file (not a link, a FIFO or a
// device) of at most kLogReadLimit bytes.
platform::Result<std::string> readFile(const std::string& path);

// The records now in the live trace buffer (not yet flushed), copied from
// the shared segment without taking any lock: a record still being copied
// may come out damaged. ENOENT when no block exists.
platform::Result<std::string> liveTraceBuffer();

// Follows one log path: the records appended since the last look, across
// a rotation (the old file is read to its end first) and a truncation.
class LogFollower {
 public:
  // `fromStart` false: begin at the current end (only new records).
  LogFollower(std::string path, bool fromStart);

  // The complete records that arrived since the last call.
  std::vector<LogRecord> poll();
  const std::string& path() const { return path_; }

 private:
  void reopen();
  void drain(std::vector<LogRecord>& out, bool complete);

  std::string path_;
  platform::UniqueFd fd_;
  ino_t inode_ = 0;
  dev_t device_ = 0;
  uint64_t offset_ = 0;   // file offset of pending_'s first byte
  std::string pending_;   // bytes read but not yet a whole record
};

}  // namespace zav::logread
