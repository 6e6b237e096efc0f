// The kernel's file primitives and its log files: open deny-write, append of
// whole records, close, rename, size, delete; log naming, opening with
// retries and rotation to ".BAK". Every system error becomes a result
// enumerator through one table, so the primitives agree on what an errno means.
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/deny_write.h"
#include "platform/file_io.h"
#include "platform/program_path.h"
#include "platform/runtime_dir.h"
#include "platform/syscalls.h"
#include "trace/kernel/zavgrasi.h"

using zav::platform::sys;

namespace {

constexpr const char* kModule = "ZAVGFILE";

// What one errno means to each primitive.
struct ErrnoRow {
  int err;
  ZavgFileOpenResult open;
  ZavgFileAppendResult append;
  ZavgFileCloseResult close;
  ZavgFileRenameResult rename;
};

constexpr ErrnoRow kErrnoTable[] = {
    {ENOENT, ZAVG_PATH_NOT_FOUND, ZAVG_APPEND_ERROR, ZAVG_FILE_NOT_EXIST, ZAVG_FILE_NOT_FOUND},
    {ENOTDIR, ZAVG_PATH_NOT_FOUND, ZAVG_APPEND_ERROR, ZAVG_CLOSE_ERROR, ZAVG_FILE_PATH_NOT_FOUND},
    {EMFILE, ZAVG_TOO_MANY_OPEN_FILES, ZAVG_APPEND_ERROR, ZAVG_CLOSE_ERROR, ZAVG_RENAME_ERROR},
    {ENFILE, ZAVG_TOO_MANY_OPEN_FILES, ZAVG_APPEND_ERROR, ZAVG_CLOSE_ERROR, ZAVG_RENAME_ERROR},
    {ENOLCK, ZAVG_SHARING_BUFFER_EXCEEDED, ZAVG_APPEND_ERROR, ZAVG_CLOSE_ERROR, ZAVG_RENAME_ERROR},
    {EBUSY, ZAVG_DRIVE_LOCKED, ZAVG_APPEND_ERROR, ZAVG_CLOSE_ERROR, ZAVG_FILE_SHARING_VIOLATION},
    {ENOSPC, ZAVG_DISK_FULL, ZAVG_APPEND_ERROR, ZAVG_CLOSE_ERROR, ZAVG_RENAME_ERROR},
    {EDQUOT, ZAVG_DISK_FULL, ZAVG_APPEND_ERROR, ZAVG_CLOSE_ERROR, ZAVG_RENAME_ERROR},
    {ENAMETOOLONG, ZAVG_INVALID_NAME, ZAVG_APPEND_ERROR, ZAVG_CLOSE_ERROR, ZAVG_RENAME_ERROR},
    {EINVAL, ZAVG_INVALID_NAME, ZAVG_APPEND_ERROR, ZAVG_CLOSE_ERROR, ZAVG_RENAME_ERROR},
    {EISDIR, ZAVG_INVALID_ACCESS, ZAVG_APPEND_ERROR, ZAVG_CLOSE_ERROR, ZAVG_RENAME_ERROR},
    {EROFS, ZAVG_INVALID_ACCESS, ZAVG_WRITE_PROTECTED, ZAVG_CLOSE_ERROR, ZAVG_RENAME_ERROR},
    {EACCES, ZAVG_OPEN_DENIED, ZAVG_APPEND_DENIED, ZAVG_CLOSE_DENIED, ZAVG_RENAME_ERROR},
    {EPERM, ZAVG_OPEN_DENIED, ZAVG_APPEND_DENIED, ZAVG_CLOSE_DENIED, ZAVG_RENAME_ERROR},
    {EWOULDBLOCK, ZAVG_SHARING_VIOLATION, ZAVG_APPEND_ERROR, ZAVG_CLOSE_ERROR, ZAVG_FILE_SHARING_VIOLATION},
    {ELOOP, ZAVG_OPEN_DENIED, ZAVG_APPEND_ERROR, ZAVG_CLOSE_ERROR, ZAVG_RENAME_ERROR},
    {EBADF, ZAVG_OPEN_ERROR, ZAVG_INVALID_HANDLE, ZAVG_CLOSE_INVALID_HANDLE, ZAVG_RENAME_ERROR},
};

const ErrnoRow* rowOf(int err) {
  for (const ErrnoRow& row : kErrnoTable) {
    if (row.err == err) return &row;
  }
  return nullptr;
}
ZavgFileOpenResult openResult(int err) { const ErrnoRow* r = rowOf(err); return r ? r->open : ZAVG_OPEN_ERROR; }
ZavgFileAppendResult appendResult(int err) { const ErrnoRow* r = rowOf(err); return r ? r->append : ZAVG_APPEND_ERROR; }
ZavgFileCloseResult closeResult(int err) { const ErrnoRow* r = rowOf(err); return r ? r->close : ZAVG_CLOSE_ERROR; }
ZavgFileRenameResult renameResult(int err) { const ErrnoRow* r = rowOf(err); return r ? r->rename : ZAVG_RENAME_ERROR; }

constexpr mode_t kLogMode = 0640;
// A log is never reached through a link (which could name any file a root
// agent can write) and opening never waits on a FIFO planted in its place.
constexpr int kLogFlags = O_CREAT | O_NOFOLLOW | O_NONBLOCK;

// Only a regular file is a log: anything else is refused, not written.
bool regularFile(int fd) {
  struct stat st {};
  return zav::platform::sys().fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

ZavgFileOpenResult openReadShared(const char* fileName, ZAVG_FILE_HANDLE* handle) {
  zav::platform::Result<zav::platform::UniqueFd> fd =
      zav::platform::openFile(fileName, O_RDONLY | kLogFlags, kLogMode);
  if (!fd.ok()) return openResult(fd.err());
  if (!regularFile(fd->get())) return ZAVG_INVALID_ACCESS;
  while (sys().flock(fd->get(), LOCK_SH | LOCK_NB) != 0) {
    if (errno != EINTR) return openResult(errno);
  }
  *handle = fd->release();
  return ZAVG_FILE_OPENED;
}

// Puts a file back to `size` after a write that stopped part way.
void cutBack(int fd, off_t size) {
  while (sys().ftruncate(fd, size) != 0 && errno == EINTR) {
  }
}

}  // namespace

namespace {

// ZavgFileOpen; for a write, `st` receives the locked file's status.
ZavgFileOpenResult openLog(const char* fileName, ZAVG_FILE_HANDLE* file_handle_ptr, bool wantWrite,
                           struct stat* st) {
  *file_handle_ptr = -1;
  if (fileName == nullptr || fileName[0] == '\0' || std::strlen(fileName) > ZRAS_LOG_FULL_NAME_MAX) {
    return ZAVG_INVALID_NAME;
  }
  ZavgFileOpenResult result;
  if (wantWrite) {
    zav::platform::DenyWriteOptions options;
    // Appending: every write lands at the end, wherever the descriptor's
    // position was left, so a log kept open needs no seek before its writes.
    options.flags = O_RDWR | O_APPEND | kLogFlags;
    options.mode = kLogMode;
    auto fd = zav::platform::openDenyWrite(fileName, options, st);
    result = fd.ok() ? ZAVG_FILE_OPENED : openResult(fd.err());
    if (fd.ok() && !S_ISREG(st->st_mode)) result = ZAVG_INVALID_ACCESS;
    if (result == ZAVG_FILE_OPENED) *file_handle_ptr = fd->release();
  } else {
    result = openReadShared(fileName, file_handle_ptr);
  }
  if (result == ZAVG_OPEN_ERROR) ZavgReport20(kModule, __LINE__, result);
  return result;
}

}  // namespace

ZavgFileOpenResult ZavgFileOpen(const char* fileName, ZAVG_FILE_HANDLE* file_handle_ptr, bool wantWrite) {
  struct stat st {};
  return openLog(fileName, file_handle_ptr, wantWrite, &st);
}

ZavgFileAppendResult ZavgFileAppend(ZAVG_FILE_HANDLE file_handle, const void* dataPtr, uint32_t dataSize,
                                    uint32_t* bytesWritten) {
  *bytesWritten = 0;
  off_t start = sys().lseek(file_handle, 0, SEEK_END);
  if (start < 0) {
    ZavgFileAppendResult r = appendResult(errno);
    if (r == ZAVG_APPEND_ERROR) ZavgReport20(kModule, __LINE__, r);
    return r;
  }
  return ZavgFileAppendFrom(file_handle, start, dataPtr, dataSize, bytesWritten);
}

ZavgFileAppendResult ZavgFileAppendFrom(ZAVG_FILE_HANDLE file_handle, off_t start, const void* dataPtr,
                                        uint32_t dataSize, uint32_t* bytesWritten) {
  *bytesWritten = 0;
  const char* p = static_cast<const char*>(dataPtr);
  uint32_t done = 0;
  while (done < dataSize) {
    ssize_t n = sys().write(file_handle, p + done, dataSize - done);
    if (n > 0) {
      done += static_cast<uint32_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    int err = n < 0 ? errno : ENOSPC;
    if (done == 0 && err != ENOSPC && err != EDQUOT && err != EFBIG) {
      ZavgFileAppendResult r = appendResult(err);
      if (r == ZAVG_APPEND_ERROR) ZavgReport20(kModule, __LINE__, r);
      return r;
    }
    break;  // the device is full: a short write
  }
  *bytesWritten = done;
  if (done < dataSize) cutBack(file_handle, start);  // never leave half a record
  return ZAVG_FILE_APPENDED;
}

ZavgFileCloseResult ZavgFileClose(ZAVG_FILE_HANDLE file_handle) {
  if (sys().close(file_handle) == 0 || errno == EINTR) return ZAVG_FILE_CLOSED;
  ZavgFileCloseResult r = closeResult(errno);
  if (r == ZAVG_CLOSE_ERROR) ZavgReport20(kModule, __LINE__, r);
  return r;
}

ZavgFileRenameResult ZavgFileRename(const char* old_file_name, const char* new_file_name) {
  if (sys().rename(old_file_name, new_file_name) == 0) return ZAVG_FILE_RENAMED;
  return renameResult(errno);
}

int32_t ZavgFileSize(ZAVG_FILE_HANDLE file_handle) {
  struct stat st {};
  if (sys().fstat(file_handle, &st) != 0 || st.st_size > INT32_MAX) return -1;
  return static_cast<int32_t>(st.st_size);
}

ZRAS_BOOLEAN ZavgFileDelete(const char* file_name) { return sys().unlink(file_name) == 0 ? 1 : 0; }

// ---------------------------------------------------------------------------
// Log files.

void ZavgDefaultLogPath(char* out, size_t outSize) {
  if (outSize == 0) return;
  std::string path;
  const char* env = std::getenv("ZAV_LOG_DIR");
  if (env != nullptr && env[0] != '\0') {
    path = env;
  } else {
    auto rt = zav::platform::runtimeDir();
    path = rt.ok() ? *rt + "/log" : "log";
  }
  if (path.back() != '/') path += '/';
  size_t limit = std::min(outSize - 1, static_cast<size_t>(ZRAS_LOG_PATH_SIZE - 1));
  path.resize(std::min(path.size(), limit));
  std::memcpy(out, path.c_str(), path.size() + 1);
}

bool ZavgLogFileNames(const char* logPath, const char* baseFileName, std::string* logName,
                      std::string* bakName) {
  std::string name = std::string(logPath) + baseFileName;
  size_t sep = name.find_last_of("/\\");
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && (sep == std::string::npos || dot > sep)) name.resize(dot);
  *logName = name + ".LOG";
  *bakName = name + ".BAK";
  return logName->size() <= ZRAS_LOG_FULL_NAME_MAX;
}

namespace {

// The default log directory is ours to make; any other path is the user's.
bool makeDefaultLogDir(const char* logPath) {
  char def[ZRAS_LOG_PATH_SIZE];
  ZavgDefaultLogPath(def, sizeof def);
  if (std::strcmp(def, logPath) != 0) return false;
  return zav::platform::makeDirs(def).ok();
}

// The directory a log name lies in, absolute.
std::string directoryOf(const std::string& logName) {
  std::string dir = zav::platform::dirName(logName);
  if (dir.front() != '/') {
    if (const std::string here = zav::platform::currentDir(); !here.empty()) dir = here + "/" + dir;
  }
  return dir;
}

// Logs are written by every program, root's agent included, so the directory
// must be one only we or root can change, as the runtime directory is. A
// refused directory turns disk logging off for this process; that is said
// once, on standard error, instead of at every record.
ZavgFileOpenResult checkLogDir(const char* logPath, const std::string& logName) {
  const std::string dir = directoryOf(logName);
  zav::platform::Status ok = zav::platform::checkPrivateDir(dir, "log directory", true);
  if (!ok.ok() && ok.err() == ENOENT && makeDefaultLogDir(logPath)) {
    ok = zav::platform::checkPrivateDir(dir, "log directory", true);
  }
  if (ok.ok()) return ZAVG_FILE_OPENED;
  if (ok.err() == ENOENT) return ZAVG_PATH_NOT_FOUND;
  static std::atomic<bool> said{false};
  if (!said.exchange(true)) {
    std::fprintf(stderr, "%s: %s; not logging to disk\n", program_invocation_short_name, ok.message().c_str());
  }
  return ZAVG_LOG_DIR_REFUSED;
}

// One try of rotate. The old backup is moved aside to "<backup>~" first and
// removed after: renaming a log over an existing file makes ext4 (delayed
// allocation) write the whole log out inside the rename, 5 to 20 ms for
// 10 MB here, where renaming it to a free name costs nothing. The backup's
// name is missing only between the two renames. A failed rename puts the
// old backup back; whatever an interrupted rotation left aside goes with the
// next one.
ZavgFileRenameResult rotateOnce(const std::string& logName, const std::string& bakName, const std::string& aside) {
  const bool movedAside = sys().rename(bakName.c_str(), aside.c_str()) == 0;
  const ZavgFileRenameResult r = ZavgFileRename(logName.c_str(), bakName.c_str());
  if (r == ZAVG_FILE_RENAMED) {
    sys().unlink(aside.c_str());
  } else if (movedAside) {
    sys().rename(aside.c_str(), bakName.c_str());
  }
  return r;
}

// Moves a full ".LOG" to ".BAK". Done while the full log is still open and
// locked, so no other writer appends to it in between; writers waiting on it
// find the path renamed away once they get the lock and open the new file.
ZavgFileRenameResult rotate(const std::string& logName, const std::string& bakName) {
  const std::string aside = bakName + "~";
  ZavgFileRenameResult r = rotateOnce(logName, bakName, aside);
  for (int again = 0; r == ZAVG_FILE_SHARING_VIOLATION && again < 20; ++again) {
    zav::platform::scaledSleep(std::chrono::milliseconds(100));
    r = rotateOnce(logName, bakName, aside);
  }
  return r;
}

}  // namespace

ZavgFileOpenResult ZavgCurrentLogNames(const char* baseFileName, ZavgLogNames* names) {
  ZRAS_TRACE_BUFFER_CB_DEF* cb = tbcb_ptr;
  if (cb == nullptr) return ZAVG_OPEN_ERROR;
  std::memcpy(names->dir, cb->log_path, sizeof names->dir);
  names->dir[sizeof names->dir - 1] = '\0';
  if (!ZavgLogFileNames(names->dir, baseFileName, &names->log, &names->bak)) return ZAVG_INVALID_NAME;
  return ZAVG_FILE_OPENED;
}

ZavgFileOpenResult ZavgOpenRetry(const char* baseFileName, uint32_t maxSize, ZAVG_FILE_HANDLE* file_handle_ptr) {
  *file_handle_ptr = -1;
  ZavgLogNames names;
  ZavgFileOpenResult result = ZavgCurrentLogNames(baseFileName, &names);
  if (result != ZAVG_FILE_OPENED) return result;
  const std::string& logName = names.log;
  const std::string& bakName = names.bak;

  result = checkLogDir(names.dir, logName);
  if (result != ZAVG_FILE_OPENED) return result;
  for (int attempt = 0; attempt < 20;) {
    ZAVG_FILE_HANDLE fd = -1;
    struct stat st {};  // the locked log's, from the open's own check
    result = openLog(logName.c_str(), &fd, true, &st);
    if (result == ZAVG_SHARING_VIOLATION) {
      ++attempt;
      if (attempt < 20) zav::platform::scaledSleep(std::chrono::milliseconds(250));
      continue;
    }
    if (result != ZAVG_FILE_OPENED) return result;
    const int32_t size = st.st_size > INT32_MAX ? -1 : static_cast<int32_t>(st.st_size);
    if (size >= 0 && static_cast<uint32_t>(size) < maxSize) {
      *file_handle_ptr = fd;
      return ZAVG_FILE_OPENED;
    }
    if (size < 0) {
      ZavgFileClose(fd);
      ++attempt;
      continue;
    }
    ZavgFileRenameResult renamed = rotate(logName, bakName);
    ZavgFileClose(fd);
    if (renamed != ZAVG_FILE_RENAMED) return ZAVG_OPEN_ERROR;
  }
  return result;
}

void ZavgOpenIssueErrorMsg(ZavgFileOpenResult errorCode, const char* module_name, ZRAS_DP detectPoint) {
  switch (errorCode) {
    case ZAVG_PATH_NOT_FOUND: ZavgReport(module_name, detectPoint, 13, ZRAS_MSG_OPTIONS_ONE); break;
    case ZAVG_TOO_MANY_OPEN_FILES: ZavgReport(module_name, detectPoint, 14, ZRAS_MSG_OPTIONS_ONE); break;
    case ZAVG_DISK_FULL: ZavgReport(module_name, detectPoint, 15, ZRAS_MSG_OPTIONS_ONE); break;
    case ZAVG_INVALID_NAME: ZavgReport(module_name, detectPoint, 16, ZRAS_MSG_OPTIONS_ONE); break;
    case ZAVG_LOG_DIR_REFUSED: break;  // said once already, when it was refused
    default: ZavgReport20(module_name, detectPoint, errorCode); break;
  }
}
