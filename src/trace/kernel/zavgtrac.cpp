// Trace records and the reservation protocol of the shared trace buffer.
//
// A writer reserves its record's space under trace_buffer_sem (a pointer
// bump), writes the record's length with the id "in copy" while still
// holding it, and copies the rest without the lock; putting the real id in
// place is the copy's last step. Records being copied are counted per
// process in the writer slots, one word each, and that count is what a
// flush waits on: a process that dies at any point leaves its records
// counted under a pid that is gone, and the flush forgets them and takes
// their unfinished records out of the buffer instead of writing them.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/read_file.h"
#include "platform/syscalls.h"
#include "trace/kernel/zavgrasi.h"

namespace {

// /proc/<pid>/stat is one line of a few hundred bytes.
constexpr size_t kProcStatLimit = 4096;

uint32_t slotPid(uint64_t word) { return static_cast<uint32_t>(word >> 32); }
uint32_t slotCount(uint64_t word) { return static_cast<uint32_t>(word); }
uint64_t slotWord(uint32_t pid, uint32_t count) { return (static_cast<uint64_t>(pid) << 32) | count; }

// The slot this process used last; a hint only, checked before use.
std::atomic<uint32_t> slotHint{0};

// Adds `delta` (+1 or -1) to this process's slot. +1 claims a free slot when
// the process has none in use; false when no slot could be had. -1 only
// touches a slot that still holds our records; false when there is none.
bool changeOwnSlot(ZRAS_TRACE_BUFFER_CB_DEF* cb, uint32_t pid, int delta) {
  auto tryAt = [&](uint32_t i, bool mayClaim) {
    uint64_t* word = &cb->writers[i].pid_and_count;
    uint64_t old = __atomic_load_n(word, __ATOMIC_RELAXED);
    for (;;) {
      bool ours = slotPid(old) == pid && slotCount(old) > 0;
      bool free = slotCount(old) == 0;
      if (!ours && !(mayClaim && free)) return false;
      uint64_t next = slotWord(pid, ours ? slotCount(old) + delta : 1);
      // Sequentially consistent: a writer's last decrement and its look at
      // flush_waiting pair with the flusher's store and its look at the slots.
      if (__atomic_compare_exchange_n(word, &old, next, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED)) {
        if (delta > 0) slotHint.store(i, std::memory_order_relaxed);
        return true;
      }
    }
  };
  if (tryAt(slotHint.load(std::memory_order_relaxed) % ZRAS_WRITER_SLOTS, delta > 0)) return true;
  for (uint32_t i = 0; i < ZRAS_WRITER_SLOTS; ++i) {
    if (tryAt(i, false)) return true;
  }
  if (delta < 0) return false;
  for (uint32_t i = 0; i < ZRAS_WRITER_SLOTS; ++i) {
    if (tryAt(i, true)) return true;
  }
  return false;
}

// True when `pid` has ended: no such process, or one that is only a zombie
// waiting for its parent to reap it (it will never finish a copy).
bool processGone(uint32_t pid) {
  if (pid == 0) return false;
  if (zav::platform::sys().kill(static_cast<pid_t>(pid), 0) != 0) return errno == ESRCH;
  const auto stat = zav::platform::readFile("/proc/" + std::to_string(pid) + "/stat", kProcStatLimit);
  if (!stat.ok()) return false;
  const size_t close = stat->rfind(')');  // the state follows the command name
  return close != std::string::npos && close + 2 < stat->size() &&
         ((*stat)[close + 2] == 'Z' || (*stat)[close + 2] == 'X');
}

void noteDropped(ZRAS_TRACE_BUFFER_CB_DEF* cb, const char* module) {
  ++cb->dropped_records;
  if (!cb->drop_reported) {
    cb->drop_reported = 1;
    ZavgReport20(module, __LINE__, cb->dropped_records);
  }
}

// Counts one more record in copy. REQUIRES: trace_buffer_sem held.
void countWriter(ZRAS_TRACE_BUFFER_CB_DEF* cb) {
  if (!changeOwnSlot(cb, ZavgProcessId(), +1)) __atomic_add_fetch(&cb->untracked_writers, 1, __ATOMIC_SEQ_CST);
}

}  // namespace

uint32_t ZavgReapDeadWriters(ZRAS_TRACE_BUFFER_CB_DEF* cb) {
  uint32_t inCopy = __atomic_load_n(&cb->untracked_writers, __ATOMIC_SEQ_CST);
  for (ZRAS_WRITER_SLOT_DEF& slot : cb->writers) {
    uint64_t word = __atomic_load_n(&slot.pid_and_count, __ATOMIC_SEQ_CST);
    if (slotCount(word) == 0) continue;
    if (processGone(slotPid(word)) &&
        __atomic_compare_exchange_n(&slot.pid_and_count, &word, 0, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
      __atomic_store_n(&cb->unfinished_records, 1, __ATOMIC_RELAXED);
      continue;
    }
    inCopy += slotCount(word);
  }
  __atomic_store_n(&cb->trace_buffer_count, static_cast<uint16_t>(std::min<uint32_t>(inCopy, 65535)),
                   __ATOMIC_RELAXED);
  return inCopy;
}

void ZavgForgetWriters(ZRAS_TRACE_BUFFER_CB_DEF* cb) {
  for (ZRAS_WRITER_SLOT_DEF& slot : cb->writers) __atomic_store_n(&slot.pid_and_count, 0, __ATOMIC_SEQ_CST);
  __atomic_store_n(&cb->untracked_writers, 0, __ATOMIC_SEQ_CST);
  __atomic_store_n(&cb->trace_buffer_count, 0, __ATOMIC_RELAXED);
  cb->unfinished_records = 1;
}

uint32_t ZavgDropUnfinishedRecords(ZRAS_TRACE_BUFFER_CB_DEF* cb) {
  uint8_t* base = zavgTraceBufferBase(cb);
  const uint32_t filled = cb->trace_buffer_ptr - cb->trace_buffer;
  uint32_t from = 0, to = 0, dropped = 0;
  while (from + sizeof(ZRAS_MAJOR_VECT_DEF) <= filled) {
    ZRAS_MAJOR_VECT_DEF major;
    std::memcpy(&major, base + from, sizeof major);
    if (major.major_vect_length < sizeof major || from + major.major_vect_length > filled) break;
    if (major.major_vect_id == ZRAS_IN_COPY_ID) {
      ++dropped;
    } else {
      if (to != from) std::memmove(base + to, base + from, major.major_vect_length);
      to += major.major_vect_length;
    }
    from += major.major_vect_length;
  }
  cb->trace_buffer_ptr = cb->trace_buffer + to;
  cb->dropped_records += dropped;
  cb->unfinished_records = 0;
  return dropped;
}

void ZavgRecoverBlock(ZRAS_TRACE_BUFFER_CB_DEF* cb) {
  // The layout is fixed at creation; put back anything a dying holder could
  // have scribbled over.
  uint32_t capacity = static_cast<uint32_t>(tbcb_size - ZRAS_BUFFER_OFFSET - 1);
  cb->trace_buffer = ZRAS_BUFFER_OFFSET;
  if (cb->buffer_capacity == 0 || cb->buffer_capacity > capacity) cb->buffer_capacity = capacity;
  cb->trace_buffer_end = cb->trace_buffer + cb->buffer_capacity - 1;
  uint32_t top = cb->trace_buffer + cb->buffer_capacity;
  if (cb->trace_buffer_ptr < cb->trace_buffer || cb->trace_buffer_ptr > top) cb->trace_buffer_ptr = cb->trace_buffer;

  // Keep only the records a reader can walk over.
  const uint8_t* base = reinterpret_cast<const uint8_t*>(cb);
  uint32_t pos = cb->trace_buffer;
  while (pos + sizeof(ZRAS_MAJOR_VECT_DEF) <= cb->trace_buffer_ptr) {
    uint16_t len;
    std::memcpy(&len, base + pos, sizeof len);
    if (len < sizeof(ZRAS_MAJOR_VECT_DEF) || pos + len > cb->trace_buffer_ptr) break;
    pos += len;
  }
  cb->trace_buffer_ptr = pos;

  // The holder's own records in copy, and those of any other dead process;
  // a flush it was running waits no more.
  ZavgReapDeadWriters(cb);
  __atomic_store_n(&cb->flush_waiting, 0, __ATOMIC_SEQ_CST);
}

uint8_t* ZavgReserveRecord(const char* module, uint64_t wanted, uint32_t* length) {
  ZRAS_TRACE_BUFFER_CB_DEF* cb = tbcb_ptr;
  if (cb == nullptr || cb->abended) return nullptr;
  if (ZavgTraceLock(cb) == ZavgLockResult::Failed) {
    ZavgReport17(module, __LINE__);
    cb->abended = 1;
    return nullptr;
  }
  uint8_t* record = nullptr;
  uint32_t usable = zavgUsableBufferSize(cb);
  uint64_t cap = std::min<uint64_t>(usable, ZRAS_RECORD_MAX);
  uint32_t len = static_cast<uint32_t>(std::min(wanted, cap));
  if (wanted > cap) ZavgReport(module, __LINE__, 6, ZRAS_MSG_OPTIONS_WARN);
  uint64_t limit = static_cast<uint64_t>(cb->trace_buffer) + usable;
  if (!cb->abended && len >= sizeof(ZRAS_MAJOR_VECT_DEF)) {
    if (cb->trace_buffer_ptr + len > limit) ZAVGFLUSHTRACEHAVEMUTEX();
    if (cb->abended || cb->trace_buffer_ptr + len > limit) {
      noteDropped(cb, module);
    } else {
      countWriter(cb);
      record = zavgTraceBufferBase(cb) + (cb->trace_buffer_ptr - cb->trace_buffer);
      ZRAS_MAJOR_VECT_DEF major{static_cast<uint16_t>(len), ZRAS_IN_COPY_ID};
      std::memcpy(record, &major, sizeof major);
      cb->trace_buffer_ptr += len;
    }
  }
  if (!ZavgTraceUnlock(cb)) {
    ZavgReport17(module, __LINE__);
    cb->abended = 1;
    if (record != nullptr) {
      cb->unfinished_records = 1;  // reserved, never copied
      ZavgRecordDone(record, ZRAS_IN_COPY_ID);
    }
    return nullptr;
  }
  *length = len;
  return record;
}

void ZavgRecordDone(uint8_t* record, uint16_t majorId) {
  ZRAS_TRACE_BUFFER_CB_DEF* cb = tbcb_ptr;
  std::memcpy(record + offsetof(ZRAS_MAJOR_VECT_DEF, major_vect_id), &majorId, sizeof majorId);
  if (!changeOwnSlot(cb, ZavgProcessId(), -1)) {
    // Counted without a slot; never below 0 (a flush may have forgotten it).
    uint32_t old = __atomic_load_n(&cb->untracked_writers, __ATOMIC_SEQ_CST);
    while (old != 0 && !__atomic_compare_exchange_n(&cb->untracked_writers, &old, old - 1, false,
                                                    __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
    }
  }
  if (__atomic_load_n(&cb->flush_waiting, __ATOMIC_SEQ_CST) != 0) ZAVGEVTSEMPOST(&cb->trace_buffer_clear_sem);
}

namespace {

// Stores `value` at `to` as it lies in memory (records are unaligned).
template <class T>
void put(uint8_t* to, T value) {
  std::memcpy(to, &value, sizeof value);
}

// Two 16-bit halves (a vector's length and id) as one word.
uint32_t vectorWord(uint32_t length, uint16_t id) { return (length & 0xFFFFu) | static_cast<uint32_t>(id) << 16; }

// Writes the trace SV (header, name, NUL) at `record`; returns its end. Each
// field is stored straight into the record: a header assembled on the stack
// and copied as a whole would be read back before its stores are done.
uint32_t fillTraceHeader(uint8_t* record, const char* module, uint32_t n, ZRAS_DP dp, ZRAS_DP_TYPE dpType) {
  constexpr size_t kSv = sizeof(ZRAS_MAJOR_VECT_DEF);
  static_assert(offsetof(ZRAS_EXTENDED_TRACE_SV, date) == 4 && offsetof(ZRAS_EXTENDED_TRACE_SV, time) == 8 &&
                offsetof(ZRAS_EXTENDED_TRACE_SV, pid) == 12 && offsetof(ZRAS_EXTENDED_TRACE_SV, tid) == 16 &&
                offsetof(ZRAS_EXTENDED_TRACE_SV, detect_point) == 20 &&
                offsetof(ZRAS_EXTENDED_TRACE_SV, detect_point_type) == 24);
  put(record + kSv, vectorWord(32 + n, ZRAS_TRACE_SV_ID));
  ZavgStampRecord(record + kSv + offsetof(ZRAS_EXTENDED_TRACE_SV, date));
  put(record + kSv + offsetof(ZRAS_EXTENDED_TRACE_SV, detect_point),
      static_cast<uint64_t>(dp) | static_cast<uint64_t>(dpType) << 32);
  uint8_t* name = record + sizeof(ZRAS_TRACE_BUFFER_HDR_DEF);
  std::memcpy(name, module, n);
  put<uint32_t>(name + n, 0);  // NUL and the unused bytes: no stale buffer contents
  return sizeof(ZRAS_TRACE_BUFFER_HDR_DEF) + n + 4;
}

// Writes the data SVs of the items in `args` behind the trace SV, cut to the
// record's `len` bytes; `used` is where the trace SV ended.
void fillTraceItems(uint8_t* record, uint32_t len, uint32_t used, ZRAS_DC data_count, va_list args) {
  for (ZRAS_DC i = 0; i < data_count; ++i) {
    const void* address = va_arg(args, const void*);
    uint32_t m = va_arg(args, uint32_t);
    uint32_t svLen = static_cast<uint32_t>(
        std::min<uint64_t>(sizeof(ZRAS_DATA_SV_HDR_DEF) + static_cast<uint64_t>(m), len - used));
    used += svLen;
    if (svLen < sizeof(ZRAS_DATA_SV_HDR_DEF)) {  // no room left for this item
      std::memset(record + used - svLen, 0, svLen);
      continue;
    }
    uint8_t* at = record + used - svLen;
    put(at, static_cast<uint64_t>(vectorWord(svLen, ZRAS_TRACE_DATA_SV_ID)) |
                static_cast<uint64_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address))) << 32);
    ZavgCopyItem(at + sizeof(ZRAS_DATA_SV_HDR_DEF), address, svLen - sizeof(ZRAS_DATA_SV_HDR_DEF));
  }
  // Bytes of the record no item reached (items left out at the cut).
  if (used < len) std::memset(record + used, 0, len - used);
}

}  // namespace

extern "C" void ZAVGTRACE(const char* CallersModule, ZRAS_DP detect_point, ZRAS_DP_TYPE detect_point_type,
                          ZRAS_LEVEL /*trace_level: the caller has decided*/, ZRAS_DC data_count, ...) {
  ZRAS_TRACE_BUFFER_CB_DEF* cb = tbcb_ptr;
  if (cb == nullptr || cb->abended) return;
  const char* module = CallersModule != nullptr ? CallersModule : "";
  const uint32_t n = static_cast<uint32_t>(strnlen(module, ZRAS_MODULE_NAME_MAX));
  const uint32_t headLen = sizeof(ZRAS_TRACE_BUFFER_HDR_DEF) + n + 4;

  // The items are walked twice, for the length and then for the copy; the
  // list is started again rather than copied (va_copy reads back the list
  // just written, a store-buffer stall on every record).
  va_list args;
  va_start(args, data_count);
  uint64_t wanted = headLen;
  for (ZRAS_DC i = 0; i < data_count; ++i) {
    (void)va_arg(args, const void*);
    wanted += sizeof(ZRAS_DATA_SV_HDR_DEF) + va_arg(args, uint32_t);
  }
  va_end(args);

  uint32_t len = 0;
  uint8_t* record = ZavgReserveRecord("ZAVGTRAC", wanted, &len);
  if (record == nullptr) return;
  if (len < headLen) {
    std::memset(record + sizeof(ZRAS_MAJOR_VECT_DEF), 0, len - sizeof(ZRAS_MAJOR_VECT_DEF));
  } else {
    const uint32_t used = fillTraceHeader(record, module, n, detect_point, detect_point_type);
    va_start(args, data_count);
    fillTraceItems(record, len, used, data_count, args);
    va_end(args);
  }
  ZavgRecordDone(record, ZRAS_TRACE_RECORD_ID);
}
