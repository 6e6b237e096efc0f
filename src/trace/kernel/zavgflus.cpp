// The flush of the shared trace buffer: wait until no record is still being
// copied in, append the filled part to the trace log in one write (or drop
// it when logging to disk is off), and start the buffer again from its
// beginning. The flushing thread holds trace_buffer_sem throughout, so no
// new space is reserved meanwhile; writers already copying need no lock.
#include <time.h>

#include <cstring>
#include <vector>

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

// Waits until trace_buffer_count is 0. The semaphore is only the wake-up;
// the count decides, since a late post may belong to an earlier round.
// Records of processes that ended mid-copy are forgotten on the way.
ZAVGWaitEventResult waitForWriters(ZRAS_TRACE_BUFFER_CB_DEF* cb) {
  const int64_t deadline = nowMs() + kWriterWaitMs;
  for (;;) {
    if (ZavgReapDeadWriters(cb) == 0) return ZavgEventComplete;
    int64_t left = deadline - nowMs();
    if (left <= 0) return ZavgTimeOut;
    ZAVGEVTSEMRESET(&cb->trace_buffer_clear_sem);
    if (__atomic_load_n(&cb->trace_buffer_count, __ATOMIC_ACQUIRE) == 0) return ZavgEventComplete;
    int32_t slice = static_cast<int32_t>(left < kSliceMs ? left : kSliceMs);
    if (ZAVGWAITEVENT(&cb->trace_buffer_clear_sem, slice) == ZavgError) return ZavgError;
  }
}

template <class T>
std::vector<uint8_t> bytesOf(const T& value) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&value);
  return std::vector<uint8_t>(p, p + sizeof value);
}

void write_buffer_to_dasd(ZRAS_TRACE_BUFFER_CB_DEF* cb) {
  uint32_t length = cb->trace_buffer_ptr - cb->trace_buffer;
  if (length == 0) return;
  char name[ZRAS_LOG_NAME_SIZE];
  std::memcpy(name, cb->trace_file_name, sizeof name);  // may be rewritten by the settings tool
  name[sizeof name - 1] = '\0';
  ZAVG_FILE_HANDLE fd = -1;
  ZavgFileOpenResult opened = ZavgOpenRetry(name, cb->max_trace_file_size, &fd);
  if (opened != ZAVG_FILE_OPENED) {
    if (opened == ZAVG_DISK_FULL) cb->trace_disk_full = 1;
    ZavgOpenIssueErrorMsg(opened, kModule, __LINE__);
    return;
  }
  uint32_t written = 0;
  ZavgFileAppendResult appended = ZavgFileAppend(fd, zavgTraceBufferBase(cb), length, &written);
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
  ZavgFileCloseResult closed = ZavgFileClose(fd);
  if (closed != ZAVG_FILE_CLOSED) ZavgReport20(kModule, __LINE__, closed);
}

// After the wait for writers timed out: forget every record in copy.
void forgetWriters(ZRAS_TRACE_BUFFER_CB_DEF* cb) {
  for (ZRAS_WRITER_SLOT_DEF& slot : cb->writers) __atomic_store_n(&slot.pid_and_count, 0, __ATOMIC_RELEASE);
  __atomic_store_n(&cb->trace_buffer_count, 0, __ATOMIC_RELEASE);
  if (!ZAVGEVTSEMPOST(&cb->trace_buffer_clear_sem)) ZavgReport17(kModule, __LINE__);
}

}  // namespace

void ZAVGFLUSHTRACEHAVEMUTEX() {
  ZRAS_TRACE_BUFFER_CB_DEF* cb = tbcb_ptr;
  if (cb == nullptr || cb->abended) return;
  switch (waitForWriters(cb)) {
    case ZavgEventComplete:
      break;
    case ZavgTimeOut:
      // A writer still copying after 10 s is stuck. Its record's length is
      // already in place, so the buffer can still be walked: write it out
      // and start again rather than leave the asking writer without room.
      forgetWriters(cb);
      ZavgReport(kModule, __LINE__, 12, ZRAS_MSG_OPTIONS_WARN);
      break;
    case ZavgError:
      cb->abended = 1;
      return;
  }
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
