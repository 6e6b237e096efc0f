// zavgrasi.h - the RAS kernel's internal interface, shared by all kernel sources.
//
// The control block that lives in the shared segment (and its private copies
// held by the settings object), the record layouts written to the trace
// buffer and the log files, the file primitives, the log naming/opening
// helpers and the kernel's report helper. Nothing here is exported from
// libzavgras.so; programs see only zavgras.h.
//
// Ownership: the shared segment belongs to no program. Each process maps it
// once (tbcb_ptr) and keeps the mapping until it ends.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "trace/kernel/zavgras.h"

#define ZAVG_HIDDEN __attribute__((visibility("hidden")))

// ---------------------------------------------------------------------------
// Constants of the block.

constexpr int32_t ZRAS_CB_LEVEL = 0x09312210;  // buffer_cb_level of a valid block
constexpr char ZRAS_CB_ID[8] = {'Z', 'A', 'V', 'G', 'T', 'C', 'B', '1'};
constexpr uint32_t ZRAS_NUM_APPLS = 10;
constexpr uint32_t ZRAS_APPL_NAME_MAX = 255;
constexpr uint32_t ZRAS_LOG_PATH_SIZE = 244;   // log_path field, NUL included
constexpr uint32_t ZRAS_LOG_NAME_SIZE = 17;    // *_file_name fields, NUL included
constexpr uint32_t ZRAS_LOG_FULL_NAME_MAX = 243;  // path + name + extension
constexpr uint32_t ZRAS_MODULE_NAME_MAX = 32;  // module names in records
constexpr uint32_t ZRAS_RECORD_MAX = 65535;    // 16-bit record and SV lengths
constexpr uint32_t ZRAS_WRITER_SLOTS = 64;     // processes tracked while copying

// Defaults applied by the settings object's setDefaults.
constexpr uint32_t ZRAS_DEFAULT_BUFFER_SIZE = 64 * 1024;
constexpr uint32_t ZRAS_DEFAULT_MAX_FILE_SIZE = 512 * 1024;

// Record and sub-vector ids.
enum : uint16_t {
  // The major id of a record whose space is reserved and whose copy has not
  // ended; the writer puts the real id in place as its last step.
  ZRAS_IN_COPY_ID = 0x0000,
  ZRAS_ERROR_RECORD_ID = 0x1001,
  ZRAS_TRACE_RECORD_ID = 0x1002,
  ZRAS_EVENT_RECORD_ID = 0x2001,
  ZRAS_ERROR_SV_ID = 0x0013,
  ZRAS_TRACE_SV_ID = 0x0015,
  ZRAS_ERROR_DATA_SV_ID = 0x0004,
  ZRAS_TRACE_DATA_SV_ID = 0x0006,
  ZRAS_EVENT_COMMON_SV_ID = 0x2002,
  ZRAS_EVENT_VIEW_SV_ID = 0x2005,
  ZRAS_EVENT_GDS_SV_ID = 0x2022,
};

// ---------------------------------------------------------------------------
// Shared-memory synchronisation objects.

// An event semaphore in shared memory: one 32-bit futex word, 1 posted and
// 0 reset. Posting an already posted semaphore and resetting a reset one are
// no-ops. Waiters sleep on the word (process-shared futex).
struct ZRAS_EVENT_SEM_DEF {
  uint32_t posted;
};

// One process that has reserved trace-buffer space and not yet finished
// copying: the pid in the high 32 bits, its records in copy in the low 32,
// one word so it is changed with one compare-and-swap. The slots are what a
// flush waits on: every change is a single store, so a writer killed at any
// point leaves either its record counted under its pid (and forgotten once
// the pid is gone) or not counted at all. A slot whose count is 0 is free.
struct ZRAS_WRITER_SLOT_DEF {
  uint64_t pid_and_count;
};

// ---------------------------------------------------------------------------
// The control block, directly followed in the segment by the trace buffer.
// Field order is that of the legacy layout; the three buffer "pointers" are
// byte offsets from the start of the block, so every process may map the
// segment at its own address. Fields after appl_array are the kernel's own
// bookkeeping: the settings object neither copies nor changes them.
struct ZRAS_TRACE_BUFFER_CB_DEF {
  int32_t buffer_cb_level;          // ZRAS_CB_LEVEL in a valid block
  ZRAS_BOOLEAN abended;             // set once on an unrecoverable failure
  char cb_id[8];                    // "ZAVGTCB1", no NUL
  uint32_t trace_buffer;            // offset of the buffer's first byte
  uint32_t trace_buffer_ptr;        // offset of the next free byte
  uint32_t trace_buffer_end;        // offset of the last usable byte (fixed at creation)
  pthread_mutex_t trace_buffer_sem; // process-shared, robust, recursive
  uint16_t trace_buffer_count;      // records in copy when a flush last counted them
  ZRAS_EVENT_SEM_DEF trace_buffer_clear_sem;  // posted when a writer a flush waits for is done
  ZRAS_BOOLEAN error_disk_full;
  ZRAS_BOOLEAN trace_disk_full;
  ZRAS_BOOLEAN message_disk_full;
  uint32_t max_trace_file_size;
  uint32_t max_error_file_size;
  uint32_t max_message_file_size;
  uint32_t max_trace_item_limit;
  uint32_t flush_interval;
  ZRAS_BOOLEAN flush_notify;
  char log_path[ZRAS_LOG_PATH_SIZE];
  char trace_file_name[ZRAS_LOG_NAME_SIZE];
  char error_file_name[ZRAS_LOG_NAME_SIZE];
  char message_file_name[ZRAS_LOG_NAME_SIZE];
  uint32_t trace_buffer_size;       // live block: usable bytes; copy/defaults: segment size
  ZRAS_BOOLEAN trace_log_flag;
  ZRAS_EVENT_SEM_DEF trace_info_updated_sem;  // never used
  uint32_t num_appls;               // always ZRAS_NUM_APPLS
  ZRAS_TRACE_APPL_CB_DEF appl_array[ZRAS_NUM_APPLS];

  // --- kernel bookkeeping, live block only ---
  uint32_t buffer_capacity;         // usable bytes the segment really holds (fixed)
  uint32_t dropped_records;         // records that found no room, not even after a flush
  ZRAS_BOOLEAN drop_reported;       // the loss has been reported once
  ZRAS_WRITER_SLOT_DEF writers[ZRAS_WRITER_SLOTS];  // copying writers per process
  uint32_t untracked_writers;       // records in copy that found no free slot (atomic)
  uint32_t flush_waiting;           // a flush is waiting for writers: post when done (atomic)
  ZRAS_BOOLEAN unfinished_records;  // writers were forgotten: the buffer may hold records
                                    // never completed (major id still ZRAS_IN_COPY_ID)
  // The trace-log append under way (set by the flusher, under the lock): a
  // flusher killed in the middle of its write leaves a piece of the buffer
  // at the end of the log, which the next flush cuts off again.
  ZRAS_BOOLEAN append_pending;
  uint64_t append_dev;
  uint64_t append_ino;
  uint64_t append_start;            // the log's size before the append
  uint32_t append_length;
};
typedef ZRAS_TRACE_BUFFER_CB_DEF* ZRAS_TRACE_BUFFER_CB_PTR;

// This process's pointer to the shared block; null until attached.
extern ZAVG_HIDDEN ZRAS_TRACE_BUFFER_CB_DEF* tbcb_ptr;
// Bytes of the segment this process has mapped (0 until attached).
extern ZAVG_HIDDEN size_t tbcb_size;

// Offset of the trace buffer behind the block.
constexpr uint32_t ZRAS_BUFFER_OFFSET = (sizeof(ZRAS_TRACE_BUFFER_CB_DEF) + 7) & ~7u;

// The usable size of a live block's buffer: trace_buffer_size, never more
// than the segment holds (a settings write-back cannot enlarge it).
inline uint32_t zavgUsableBufferSize(const ZRAS_TRACE_BUFFER_CB_DEF* cb) {
  uint32_t size = __atomic_load_n(&cb->trace_buffer_size, __ATOMIC_RELAXED);
  return size < cb->buffer_capacity ? size : cb->buffer_capacity;
}
inline uint8_t* zavgTraceBufferBase(ZRAS_TRACE_BUFFER_CB_DEF* cb) {
  return reinterpret_cast<uint8_t*>(cb) + cb->trace_buffer;
}

// ---------------------------------------------------------------------------
// Record layouts (little-endian, written to the logs as they lie in memory).

#pragma pack(push, 1)
struct ZRAS_MAJOR_VECT_DEF {
  uint16_t major_vect_length;  // whole record
  uint16_t major_vect_id;
};
struct ZRAS_SUB_VECT {
  uint16_t len;  // whole SV, header included
  uint16_t id;
};
struct ZRAS_DATE_DEF {
  uint8_t day;
  uint8_t month;
  uint16_t year;  // full year
};
struct ZRAS_TIME_DEF {
  uint8_t hours;
  uint8_t minutes;
  uint8_t seconds;
  uint8_t hundredths;
};
// Header of one data item's SV, followed by the data bytes.
struct ZRAS_DATA_SV_HDR_DEF {
  ZRAS_SUB_VECT sv;
  uint32_t data_address;  // the caller's address (low 32 bits)
};

// Trace record: the SV part, then module name, NUL, 3 unused bytes, data SVs.
struct ZRAS_EXTENDED_TRACE_SV {
  ZRAS_SUB_VECT sv;  // len 32 + n, id 0x0015
  ZRAS_DATE_DEF date;
  ZRAS_TIME_DEF time;
  uint32_t pid;
  uint32_t tid;
  uint32_t detect_point;
  uint32_t detect_point_type;
  // char module_name[n]; NUL; 3 bytes unused
};
struct ZRAS_TRACE_BUFFER_HDR_DEF {
  ZRAS_MAJOR_VECT_DEF major_vect;  // id 0x1002
  ZRAS_EXTENDED_TRACE_SV trace_sv;
};

// Error record: the SV part, then module name, NUL, 3 unused bytes, data SVs.
struct ZRAS_EXTENDED_ERROR_SV {
  ZRAS_SUB_VECT sv;  // len 36 + n, id 0x0013
  ZRAS_DATE_DEF date;
  ZRAS_TIME_DEF time;
  uint32_t pid;
  uint32_t tid;
  uint16_t major_error;
  uint16_t minor_error;
  uint32_t detect_point;
  uint32_t detect_point_type;
  // char module_name[n]; NUL; 3 bytes unused
};
struct ZRAS_ERROR_BUFFER_HDR_DEF {
  ZRAS_MAJOR_VECT_DEF major_vect;  // id 0x1001
  ZRAS_EXTENDED_ERROR_SV error_sv;
};
#pragma pack(pop)

// Event record: the major vector (id 0x2001), the common SV, then the
// event's own SV. Memory and data-flow SVs carry the caller's event type as
// their id; views and data streams have ids of their own.
#pragma pack(push, 1)
struct ZRAS_EVENT_SV_COMMON {
  ZRAS_SUB_VECT sv;  // len 24 + n, id 0x2002
  ZRAS_DATE_DEF date;
  ZRAS_TIME_DEF time;
  uint32_t pid;
  uint32_t tid;
  // module_name[n], then 4 zero bytes
};
struct ZRAS_EVENT_SV_MEM {
  ZRAS_SUB_VECT sv;  // len 24 + n, id EventType
  uint32_t DetectPoint;
  uint32_t MemSize;
  int32_t MemType;
  uint32_t pMem;
  // Names[n], then 4 zero bytes
};
struct ZRAS_EVENT_SV_DATAFLOW {
  ZRAS_SUB_VECT sv;  // len 6 + m, id EventType
  // pFlow[m], then 2 zero bytes
};
struct ZRAS_EVENT_SV_VIEW {
  ZRAS_SUB_VECT sv;  // len 20 + t, id 0x2005
  uint8_t EventType;
  uint8_t zero[3];
  uint32_t Xref;
  uint32_t Id;
  // Text[t] and NUL, then 3 zero bytes
};
struct ZRAS_EVENT_SV_VIEW_GDS {
  ZRAS_SUB_VECT sv;  // len 32 + t, id 0x2022
  uint8_t EventType;
  uint8_t zero[3];
  uint32_t Xref;
  uint32_t Id;
  uint32_t NumPackets;
  uint32_t TotBytes;
  uint32_t CorrId;
  // Text[t] and NUL, then 3 zero bytes
};
#pragma pack(pop)

static_assert(sizeof(ZRAS_TRACE_BUFFER_HDR_DEF) == 32);
static_assert(sizeof(ZRAS_ERROR_BUFFER_HDR_DEF) == 36);
static_assert(sizeof(ZRAS_DATA_SV_HDR_DEF) == 8);
static_assert(sizeof(ZRAS_EVENT_SV_COMMON) == 20 && sizeof(ZRAS_EVENT_SV_MEM) == 20);
static_assert(sizeof(ZRAS_EVENT_SV_VIEW) == 16 && sizeof(ZRAS_EVENT_SV_VIEW_GDS) == 28);

// Copies one data item: the bytes at `address`, or `length` '?' characters
// when ZAVGCHKPOINTER finds them unreadable.
ZAVG_HIDDEN void ZavgCopyItem(uint8_t* to, const void* address, uint32_t length);

// ---------------------------------------------------------------------------
// Date, time, ids.

ZAVG_HIDDEN void ZAVGGETDATE(ZRAS_DATE_DEF* datePtr);
ZAVG_HIDDEN void ZAVGGETTIME(ZRAS_TIME_DEF* timePtr);
// Both at once, from one clock reading (what the record writers use).
ZAVG_HIDDEN void ZavgGetDateTime(ZRAS_DATE_DEF* datePtr, ZRAS_TIME_DEF* timePtr);
ZAVG_HIDDEN uint32_t ZAVGGETTHREADID();
ZAVG_HIDDEN uint32_t ZavgProcessId();  // cached; right again after fork
// Writes the 16 bytes every record header carries in this order: local date,
// local time, process id, thread id (as ZavgGetDateTime, ZavgProcessId and
// ZAVGGETTHREADID give them), at `to`, which need not be aligned. Two word
// stores: the record writers call it once per record.
ZAVG_HIDDEN void ZavgStampRecord(uint8_t* to);

// ---------------------------------------------------------------------------
// File primitives. A file handle is a descriptor (close-on-exec); -1 is none.

typedef int ZAVG_FILE_HANDLE;

enum ZavgFileOpenResult {
  ZAVG_FILE_OPENED = 0,
  ZAVG_PATH_NOT_FOUND = 1,
  ZAVG_TOO_MANY_OPEN_FILES = 2,
  ZAVG_SHARING_BUFFER_EXCEEDED = 3,
  ZAVG_DRIVE_LOCKED = 4,
  ZAVG_DISK_FULL = 5,
  ZAVG_INVALID_NAME = 6,
  ZAVG_INVALID_ACCESS = 7,
  ZAVG_OPEN_DENIED = 8,
  ZAVG_SHARING_VIOLATION = 9,
  ZAVG_OPEN_ERROR = 10,
  ZAVG_LOG_DIR_REFUSED = 11,  // the log directory is not private: no disk logging
};
enum ZavgFileAppendResult {
  ZAVG_FILE_APPENDED = 0,
  ZAVG_INVALID_HANDLE = 1,
  ZAVG_WRITE_PROTECTED = 2,
  ZAVG_APPEND_DENIED = 3,
  ZAVG_APPEND_ERROR = 4,
};
enum ZavgFileCloseResult {
  ZAVG_FILE_CLOSED = 0,
  ZAVG_FILE_NOT_EXIST = 1,
  ZAVG_CLOSE_INVALID_HANDLE = 2,
  ZAVG_CLOSE_DENIED = 3,
  ZAVG_CLOSE_ERROR = 4,
};
enum ZavgFileRenameResult {
  ZAVG_FILE_RENAMED = 0,
  ZAVG_FILE_NOT_FOUND = 1,
  ZAVG_FILE_PATH_NOT_FOUND = 2,
  ZAVG_FILE_SHARING_VIOLATION = 3,
  ZAVG_RENAME_ERROR = 4,
};

// Opens or creates `fileName` (mode 0640). With wantWrite: read-write and
// deny-write (exclusive flock, not waited for: ZAVG_SHARING_VIOLATION when
// another holds it); once locked the path is checked to still name the
// locked file, and a file rotated away meanwhile is given up for the new one.
// Without wantWrite: read-only under a shared flock. Close-on-exec.
ZAVG_HIDDEN ZavgFileOpenResult ZavgFileOpen(const char* fileName, ZAVG_FILE_HANDLE* file_handle_ptr,
                                            bool wantWrite);
// Writes dataSize bytes at the end of the file. A short write (disk full) is
// undone: the file is cut back to its former size, so a log is always whole
// records; *bytesWritten then tells how far the write got (< dataSize).
ZAVG_HIDDEN ZavgFileAppendResult ZavgFileAppend(ZAVG_FILE_HANDLE file_handle, const void* dataPtr,
                                                uint32_t dataSize, uint32_t* bytesWritten);
// The same append for a caller that knows where the file ends: `start` is
// its size, read under the deny-write lock the caller holds (a log kept
// open, ZavgKeptLog), so the seek to the end is spared. REQUIRES: the file
// opened by ZavgFileOpen for writing (it appends) and still locked.
ZAVG_HIDDEN ZavgFileAppendResult ZavgFileAppendFrom(ZAVG_FILE_HANDLE file_handle, off_t start, const void* dataPtr,
                                                    uint32_t dataSize, uint32_t* bytesWritten);
ZAVG_HIDDEN ZavgFileCloseResult ZavgFileClose(ZAVG_FILE_HANDLE file_handle);
// Atomically replaces new_file_name (one rename, no window without a file).
ZAVG_HIDDEN ZavgFileRenameResult ZavgFileRename(const char* old_file_name, const char* new_file_name);
ZAVG_HIDDEN int32_t ZavgFileSize(ZAVG_FILE_HANDLE file_handle);  // -1 when unreadable
ZAVG_HIDDEN ZRAS_BOOLEAN ZavgFileDelete(const char* file_name);

// ---------------------------------------------------------------------------
// Log files.

// Builds "<log_path><base>" cut at a '.' after its last separator, plus
// ".LOG" and ".BAK". False when the result does not fit 243 characters.
ZAVG_HIDDEN bool ZavgLogFileNames(const char* logPath, const char* baseFileName, std::string* logName,
                                  std::string* bakName);
// The live block's log directory and the names of `baseFileName`'s log
// under it, read once (the settings tool may rewrite the directory at any
// time): ZAVG_OPEN_ERROR without a block, ZAVG_INVALID_NAME when the names
// do not fit, else ZAVG_FILE_OPENED.
struct ZavgLogNames {
  char dir[ZRAS_LOG_PATH_SIZE];
  std::string log;
  std::string bak;
};
ZAVG_HIDDEN ZavgFileOpenResult ZavgCurrentLogNames(const char* baseFileName, ZavgLogNames* names);
// Opens the log of `baseFileName` in the live block's log_path for appending,
// retrying while another process holds it (20 attempts, 250 ms apart) and
// rotating it to ".BAK" when it has reached maxSize (the old backup is moved
// aside to ".BAK~" and removed, so the log is never renamed over a file).
ZAVG_HIDDEN ZavgFileOpenResult ZavgOpenRetry(const char* baseFileName, uint32_t maxSize,
                                             ZAVG_FILE_HANDLE* file_handle_ptr);
// The registration index beside the logs (zavg_app_index.cpp): which program
// each registered process id was, from when.
constexpr const char* ZRAS_APP_INDEX_NAME = "ZAVAPPS";
constexpr uint32_t ZRAS_APP_INDEX_MAX_SIZE = 256 * 1024;
// Appends this process's line to the index; nothing when no log may be written.
ZAVG_HIDDEN void ZavgRecordRegistration();
// Reports a failed log open: messages 13-16, else 20 with (module, dp, code).
ZAVG_HIDDEN void ZavgOpenIssueErrorMsg(ZavgFileOpenResult errorCode, const char* module_name,
                                       ZRAS_DP detectPoint);
// The default log_path: $ZAV_LOG_DIR with a trailing '/', else "<rt>/log/".
// Cut to the field (243 characters). The directory is not created.
ZAVG_HIDDEN void ZavgDefaultLogPath(char* out, size_t outSize);

// ---------------------------------------------------------------------------
// Reports. The kernel's own pop-ups go through here: while the calling
// thread holds trace_buffer_sem they are queued and shown once the lock is
// released, so a pop-up waiting for the user never stalls other tracers.
// `module` must be a string literal (it is kept, not copied).

ZAVG_HIDDEN void ZavgReport(const char* module, ZRAS_DP dp, uint32_t messageNumber, uint32_t options);
// Message 17: inserts (module, dp).
ZAVG_HIDDEN void ZavgReport17(const char* module, ZRAS_DP dp);
// Message 20: inserts (module, dp, code).
ZAVG_HIDDEN void ZavgReport20(const char* module, ZRAS_DP dp, uint32_t code);

// An error record written once no trace lock is held (items are copied now).
ZAVG_HIDDEN void ZavgLogErrorLater(const char* module, uint16_t major, uint16_t minor, ZRAS_DP dp,
                                   std::vector<std::vector<uint8_t>> items);

constexpr uint32_t ZRAS_MSG_OPTIONS_ONE = 1;    // one choice line, title 31
constexpr uint32_t ZRAS_MSG_OPTIONS_WARN = 9;   // one choice line, title 32
constexpr const char* ZRAS_KERNEL_MSG_FILE = "ZAVG001.MSG";

// ---------------------------------------------------------------------------
// Trace-buffer lock and event semaphore.

enum class ZavgLockResult { Held, Recovered, Failed };
// Takes trace_buffer_sem. A holder that died is recovered from: the block's
// offsets are checked and mended, writers of dead processes are forgotten,
// the mutex is made consistent and one error record is written (after the
// release). Counts the hold for the report queue.
ZAVG_HIDDEN ZavgLockResult ZavgTraceLock(ZRAS_TRACE_BUFFER_CB_DEF* cb);
// Releases trace_buffer_sem; shows the reports queued while it was held
// when this was the thread's outermost hold. False when the release failed.
ZAVG_HIDDEN bool ZavgTraceUnlock(ZRAS_TRACE_BUFFER_CB_DEF* cb);
// Mends the buffer bookkeeping after a lock holder died: offsets checked,
// the filled part cut at the first record that cannot be walked, writers of
// dead processes forgotten. REQUIRES: the caller holds trace_buffer_sem.
ZAVG_HIDDEN void ZavgRecoverBlock(ZRAS_TRACE_BUFFER_CB_DEF* cb);

enum ZAVGWaitEventResult { ZavgEventComplete = 0, ZavgTimeOut = 1, ZavgError = 2 };
ZAVG_HIDDEN bool ZAVGEVTSEMCREATE(ZRAS_EVENT_SEM_DEF* sem, bool initiallyPosted);
ZAVG_HIDDEN bool ZAVGEVTSEMPOST(ZRAS_EVENT_SEM_DEF* sem);
ZAVG_HIDDEN bool ZAVGEVTSEMRESET(ZRAS_EVENT_SEM_DEF* sem);
ZAVG_HIDDEN ZAVGWaitEventResult ZAVGWAITEVENT(ZRAS_EVENT_SEM_DEF* sem, int32_t numMillSecs);
// Initialises a process-shared, robust, recursive mutex in place.
ZAVG_HIDDEN bool ZAVGMUTEXCREATE(pthread_mutex_t* mutex);

// A private (per-process) mutex created on first request.
struct ZAVG_PRIVATE_MUTEX;
typedef ZAVG_PRIVATE_MUTEX* ZAVG_HMTX;
ZAVG_HIDDEN bool ZAVGMUTEXGETOS(ZAVG_HMTX* handle);
ZAVG_HIDDEN bool ZAVGMUTEXFREEOS(ZAVG_HMTX* handle);

// Flush for a caller that already holds trace_buffer_sem.
ZAVG_HIDDEN void ZAVGFLUSHTRACEHAVEMUTEX();

// Reserves room for one record of `wanted` bytes and writes its length with
// the id ZRAS_IN_COPY_ID while the lock is held, so a reader can always step
// over it even if its writer never finishes. The length is cut to 65535 and
// to the usable buffer (message 6 reported); the caller must fill exactly
// *length bytes. Flushes first when the record does not fit; a record that
// still finds no room is dropped and counted. Returns null when nothing was
// reserved; else the record, to be completed with ZavgRecordDone.
ZAVG_HIDDEN uint8_t* ZavgReserveRecord(const char* module, uint64_t wanted, uint32_t* length);
// Ends the copy of `record`: puts `majorId` in place, then uncounts it.
ZAVG_HIDDEN void ZavgRecordDone(uint8_t* record, uint16_t majorId);
// Forgets the records in copy of processes that have ended; returns how many
// records are still in copy. Safe with or without trace_buffer_sem.
ZAVG_HIDDEN uint32_t ZavgReapDeadWriters(ZRAS_TRACE_BUFFER_CB_DEF* cb);
// Forgets every record in copy (a flush gave up waiting for them).
ZAVG_HIDDEN void ZavgForgetWriters(ZRAS_TRACE_BUFFER_CB_DEF* cb);
// Takes the records whose copy never ended out of the filled part of the
// buffer, moving the later ones down; returns how many were taken out.
// REQUIRES: trace_buffer_sem held and no live writer still copying.
ZAVG_HIDDEN uint32_t ZavgDropUnfinishedRecords(ZRAS_TRACE_BUFFER_CB_DEF* cb);

// ---------------------------------------------------------------------------
// Implemented by the settings sources (zavgsetc/zavgsetk).
//
// Every zavgSet member of the exported entry table (zavgordinals.h) must be
// defined out of line in the library: an inline member is not emitted there,
// so programs binding it by name would not find it.

// Applies a registration option string to `traceBuff` through a settings
// object (writes the report when PRINT was given). True when accepted.
ZAVG_HIDDEN ZRAS_BOOLEAN ZavgSetKernelTraceOpts(ZRAS_TRACE_BUFFER_CB_DEF* traceBuff, const char* traceParms);
// Copies the settings fields and the first num_appls application entries.
// Into a live block (cb_id "ZAVGTCB1" and buffer_capacity set) the copied
// trace_buffer_size must never exceed the target's buffer_capacity.
ZAVG_HIDDEN void ZavgCloneTraceBuffOpts(const ZRAS_TRACE_BUFFER_CB_DEF* aSource,
                                        ZRAS_TRACE_BUFFER_CB_DEF* aTarget);
// The settings object's setDefaults: applies the defaults to a zeroed block
// (log_path from ZavgDefaultLogPath).
ZAVG_HIDDEN void ZavgSetDefaults(ZRAS_TRACE_BUFFER_CB_DEF* block);

// Registration helper (zavginit): the entry named appName, a free entry
// claimed for it, or null when all ten hold other names.
ZAVG_HIDDEN ZRAS_TRACE_APPL_CB_DEF* registerApp(ZRAS_TRACE_BUFFER_CB_DEF* traceBuff, const char* appName);
