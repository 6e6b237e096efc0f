// The flush of the shared trace buffer: wait until no record is still being
// copied in, append the filled part to the trace log in one write (or drop
// it when logging to disk is off), and start the buffer again from its
// beginning. The log stays open between flushes (ZavgKeptLog). The flushing
// thread holds trace_buffer_sem throughout, so no new space is reserved
// meanwhile; writers already copying need no lock.
#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/syscalls.h"
#include "trace/kernel/zavg_kept_log.h"
#include "trace/kernel/zavgrasi.h"

namespace {

constexpr const char* kModule = "ZAVGFLUS";
constexpr int64_t kWriterWaitMs = 10000;
// Between two looks for writers that died mid-copy.
constexpr int32_t kSliceMs = 20;

int64_t nowMs() {
  struct timespec t {};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Waits until no record is in copy. The writer slots decide; the semaphore
// is only the wake-up (writers post it while flush_waiting is set), and the
// slices between looks let records of processes that ended mid-copy be
// forgotten.
ZAVGWaitEventResult waitForWriters(ZRAS_TRACE_BUFFER_CB_DEF* cb) {
  if (ZavgReapDeadWriters(cb) == 0) return ZavgEventComplete;
  const int64_t deadline = nowMs() + kWriterWaitMs;
  ZAVGWaitEventResult result = ZavgTimeOut;
  for (;;) {
    ZAVGEVTSEMRESET(&cb->trace_buffer_clear_sem);
    __atomic_store_n(&cb->flush_waiting, 1, __ATOMIC_SEQ_CST);
    if (ZavgReapDeadWriters(cb) == 0) {
      result = ZavgEventComplete;
      break;
    }
    int64_t left = deadline - nowMs();
    if (left <= 0) break;
    int32_t slice = static_cast<int32_t>(left < kSliceMs ? left : kSliceMs);
    if (ZAVGWAITEVENT(&cb->trace_buffer_clear_sem, slice) == ZavgError) {
      result = ZavgError;
      break;
    }
  }
  __atomic_store_n(&cb->flush_waiting, 0, __ATOMIC_SEQ_CST);
  return result;
}

template <class T>
std::vector<uint8_t> bytesOf(const T& value) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&value);
  return std::vector<uint8_t>(p, p + sizeof value);
}

// A flusher that died in the middle of its append left part of a buffer at
// the end of the log: cut the log back to where that append began, so the
// log stays whole records. Only the very file it wrote to, and only when it
// holds a part (not nothing, not the whole append).
void cutInterruptedAppend(ZRAS_TRACE_BUFFER_CB_DEF* cb, const char* name) {
  cb->append_pending = 0;
  char logPath[ZRAS_LOG_PATH_SIZE];
  std::memcpy(logPath, cb->log_path, sizeof logPath);
  logPath[sizeof logPath - 1] = '\0';
  std::string logName, bakName;
  if (!ZavgLogFileNames(logPath, name, &logName, &bakName)) return;
  ZAVG_FILE_HANDLE fd = -1;
  for (int attempt = 0; ZavgFileOpen(logName.c_str(), &fd, true) == ZAVG_SHARING_VIOLATION && attempt < 20;
       ++attempt) {
    ZAVGWAIT(250);
  }
  if (fd < 0) return;
  struct stat st {};
  if (zav::platform::sys().fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_dev) == cb->append_dev &&
      static_cast<uint64_t>(st.st_ino) == cb->append_ino && static_cast<uint64_t>(st.st_size) > cb->append_start &&
      static_cast<uint64_t>(st.st_size) < cb->append_start + cb->append_length) {
    while (zav::platform::sys().ftruncate(fd, static_cast<off_t>(cb->append_start)) != 0 && errno == EINTR) {
    }
  }
  ZavgFileClose(fd);
}

// Notes the append about to be made, for cutInterruptedAppend.
void noteAppend(ZRAS_TRACE_BUFFER_CB_DEF* cb, const ZavgKeptLog& log, uint32_t length) {
  cb->append_dev = static_cast<uint64_t>(log.dev());
  cb->append_ino = static_cast<uint64_t>(log.ino());
  cb->append_start = static_cast<uint64_t>(log.size());
  cb->append_length = length;
  __atomic_store_n(&cb->append_pending, 1, __ATOMIC_RELEASE);
}

// This process's trace log, kept open between flushes (see ZavgKeptLog).
// Never destroyed: another thread may flush while the process exits.
ZavgKeptLog& keptLog() {
  static ZavgKeptLog* const log = new ZavgKeptLog;
  return *log;
}

void write_buffer_to_dasd(ZRAS_TRACE_BUFFER_CB_DEF* cb) {
  uint32_t length = cb->trace_buffer_ptr - cb->trace_buffer;
  if (length == 0) return;
  char name[ZRAS_LOG_NAME_SIZE];
  std::memcpy(name, cb->trace_file_name, sizeof name);  // may be rewritten by the settings tool
  name[sizeof name - 1] = '\0';
  if (cb->append_pending) cutInterruptedAppend(cb, name);
  ZavgKeptLog& log = keptLog();
  ZAVG_FILE_HANDLE fd = -1;
  ZavgFileOpenResult opened = log.acquire(name, cb->max_trace_file_size, &fd);
  if (opened != ZAVG_FILE_OPENED) {
    if (opened == ZAVG_DISK_FULL) cb->trace_disk_full = 1;
    ZavgOpenIssueErrorMsg(opened, kModule, __LINE__);
    return;
  }
  uint32_t written = 0;
  noteAppend(cb, log, length);
  ZavgFileAppendResult appended = ZavgFileAppendFrom(fd, log.size(), zavgTraceBufferBase(cb), length, &written);
  __atomic_store_n(&cb->append_pending, 0, __ATOMIC_RELEASE);
  if (appended != ZAVG_FILE_APPENDED) {
    std::vector<uint8_t> block(reinterpret_cast<uint8_t*>(cb), reinterpret_cast<uint8_t*>(cb) + sizeof *cb);
    ZavgLogErrorLater(kModule, static_cast<uint16_t>(appended), 0, __LINE__,
                      {std::move(block), bytesOf(fd), bytesOf(length), bytesOf(written)});
    ZavgReport20(kModule, __LINE__, appended);
  } else if (written < length) {
    if (!cb->trace_disk_full) {
      cb->trace_disk_full = 1;
      ZavgReport(kModule, __LINE__, 15, ZRAS_MSG_OPTIONS_ONE);
    }
  } else {
    cb->trace_disk_full = 0;
  }
  log.release(appended != ZAVG_FILE_APPENDED || written < length);
}

}  // namespace

void ZAVGFLUSHTRACEHAVEMUTEX() {
  ZRAS_TRACE_BUFFER_CB_DEF* cb = tbcb_ptr;
  if (cb == nullptr || cb->abended) return;
  switch (waitForWriters(cb)) {
    case ZavgEventComplete:
      break;
    case ZavgTimeOut:
      // A writer still copying after 10 s is stuck. Its record is taken out
      // below and the rest written, rather than leave the asking writer
      // without room.
      ZavgForgetWriters(cb);
      ZAVGEVTSEMPOST(&cb->trace_buffer_clear_sem);
      ZavgReport(kModule, __LINE__, 12, ZRAS_MSG_OPTIONS_WARN);
      break;
    case ZavgError:
      cb->abended = 1;
      return;
  }
  // Records whose writers were forgotten never got their real id: they are
  // taken out rather than written half filled.
  if (cb->unfinished_records) ZavgDropUnfinishedRecords(cb);
  if (cb->trace_log_flag) write_buffer_to_dasd(cb);
  cb->trace_buffer_ptr = cb->trace_buffer;
}

extern "C" void ZAVGFLUSHTRACE(void) {
  ZRAS_TRACE_BUFFER_CB_DEF* cb = tbcb_ptr;
  if (cb == nullptr) return;
  if (ZavgTraceLock(cb) == ZavgLockResult::Failed) {
    ZavgReport17(kModule, __LINE__);
    cb->abended = 1;
    return;
  }
  ZAVGFLUSHTRACEHAVEMUTEX();
  if (!ZavgTraceUnlock(cb)) {
    ZavgReport17(kModule, __LINE__);
    cb->abended = 1;
  }
}
