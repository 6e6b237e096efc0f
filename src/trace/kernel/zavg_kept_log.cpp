#include "trace/kernel/zavg_kept_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/syscalls.h"

using zav::platform::sys;

ZavgFileOpenResult ZavgKeptLog::acquire(const char* baseFileName, uint32_t maxSize, ZAVG_FILE_HANDLE* fd) {
  *fd = -1;
  ZavgLogNames names;
  const ZavgFileOpenResult current = ZavgCurrentLogNames(baseFileName, &names);
  if (current == ZAVG_OPEN_ERROR) return ZAVG_OPEN_ERROR;
  // Names that do not fit match no kept log: the open below reports them.
  const std::string logName = current == ZAVG_FILE_OPENED ? names.log : std::string();
  if (fd_ >= 0 && owner_ != ZavgProcessId()) forget();  // cached: no system call
  if (fd_ >= 0 && logName == name_ && stillTheLog(logName, maxSize)) {
    *fd = fd_;
    return ZAVG_FILE_OPENED;
  }
  forget();
  ZAVG_FILE_HANDLE opened = -1;
  const ZavgFileOpenResult result = ZavgOpenRetry(baseFileName, maxSize, &opened);
  if (result != ZAVG_FILE_OPENED) return result;
  struct stat st {};
  if (sys().fstat(opened, &st) != 0) {
    ZavgFileClose(opened);
    return ZAVG_OPEN_ERROR;
  }
  fd_ = opened;
  owner_ = ZavgProcessId();
  name_ = logName;
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  size_ = st.st_size;
  *fd = fd_;
  return ZAVG_FILE_OPENED;
}

// Under the deny-write lock, the path must still name the kept file (not
// renamed away, removed or replaced, by anyone) and the file must have room.
// A busy log is left to the full open, which waits for it with its retries.
bool ZavgKeptLog::stillTheLog(const std::string& logName, uint32_t maxSize) {
  while (sys().flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return false;
  }
  struct stat st {};
  if (sys().lstat(logName.c_str(), &st) != 0 || st.st_dev != dev_ || st.st_ino != ino_ ||
      static_cast<uint64_t>(st.st_size) >= maxSize) {
    sys().flock(fd_, LOCK_UN);
    return false;
  }
  size_ = st.st_size;
  return true;
}

void ZavgKeptLog::release(bool failed) {
  if (fd_ < 0) return;
  // Unlocked, not only closed: a child forked meanwhile shares the file
  // description, and with it the lock, for as long as it keeps its copy.
  while (sys().flock(fd_, LOCK_UN) != 0 && errno == EINTR) {
  }
  if (failed) forget();
}

// Closes the descriptor without unlocking: after release, or in a forked
// child, whose copy shares its parent's lock (the parent releases it).
void ZavgKeptLog::forget() {
  if (fd_ >= 0) ZavgFileClose(fd_);
  fd_ = -1;
  name_.clear();
}
