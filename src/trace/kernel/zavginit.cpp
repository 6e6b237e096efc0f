// Registration with the kernel and the life of the shared control block.
//
// The block lives in the file <rt>/SHAREMEM/OXM/ZAVG/RAS/MEMORY, mapped
// MAP_SHARED by every registered process. Each process that has attached
// holds a shared flock on that file for the rest of its life (the kernel
// drops it when the process ends, however it ends). Under the init lock a
// registering process tries an exclusive flock: when it gets it, no
// registered process is alive, so whatever file is there is stale and is
// replaced by a new block with the defaults; otherwise it attaches to the
// live block. A segment left by dead processes is thus never reused with
// its old settings.
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <strings.h>

#include "platform/file_io.h"
#include "platform/lock_file.h"
#include "platform/runtime_dir.h"
#include "platform/shared_mapping.h"
#include "platform/syscalls.h"
#include "platform/unique_fd.h"
#include "trace/kernel/zavgrasi.h"

ZRAS_TRACE_BUFFER_CB_DEF* tbcb_ptr = nullptr;
size_t tbcb_size = 0;

namespace {

using zav::platform::LockFile;
using zav::platform::SharedMapping;
using zav::platform::UniqueFd;

constexpr const char* kModule = "ZAVGINIT";
constexpr const char* kInitMutexName = "\\SEM32\\OXM\\ZAVG\\RAS\\INIT";
constexpr const char* kMemoryName = "\\SHAREMEM\\OXM\\ZAVG\\RAS\\MEMORY";
// Smallest buffer worth having behind the block.
constexpr size_t kMinBufferBytes = 1024;

// Serialises the threads of this process; the init lock file serialises
// the processes.
std::mutex initThreads;

// What keeps this process attached: the mapping and the shared flock. Never
// released: threads may still trace while the process exits.
struct Attachment {
  SharedMapping mapping;
  UniqueFd userLock;
};

// Kept reachable from here so leak checkers do not count it as lost.
Attachment* attachment = nullptr;

void keepForever(SharedMapping mapping, UniqueFd userLock) {
  attachment = new Attachment{std::move(mapping), std::move(userLock)};  // intentionally immortal
}

bool ZavgMutexNamedGet(const char* name, std::optional<LockFile>& held) {
  auto path = zav::platform::resourcePath(name);
  if (!path.ok()) return false;
  auto lock = LockFile::open(*path);
  if (!lock.ok()) lock = LockFile::create(*path);
  if (!lock.ok()) lock = LockFile::open(*path);  // made by another meanwhile
  if (!lock.ok() || !lock->lock().ok()) return false;
  held.emplace(std::move(*lock));
  return true;
}

bool sameName(const char* a, const char* b) { return strncasecmp(a, b, ZRAS_APPL_NAME_MAX) == 0; }

ZRAS_TRACE_APPL_CB_DEF* findApp(ZRAS_TRACE_BUFFER_CB_DEF* cb, const char* name) {
  uint32_t count = cb->num_appls < ZRAS_NUM_APPLS ? cb->num_appls : ZRAS_NUM_APPLS;
  for (uint32_t i = 0; i < count; ++i) {
    if (cb->appl_array[i].appl_name[0] != '\0' && sameName(cb->appl_array[i].appl_name, name)) {
      return &cb->appl_array[i];
    }
  }
  return nullptr;
}

void createSemaphores(ZRAS_TRACE_BUFFER_CB_DEF* cb) {
  if (!ZAVGEVTSEMCREATE(&cb->trace_buffer_clear_sem, true)) {
    ZavgReport17(kModule, __LINE__);
    cb->abended = 1;
  }
  if (!ZAVGMUTEXCREATE(&cb->trace_buffer_sem)) {
    ZavgReport17(kModule, __LINE__);
    cb->abended = 1;
  }
}

// The semaphores live inside the block; "opening" them is checking that the
// block is one of ours with the layout this library expects.
void openSemaphores(ZRAS_TRACE_BUFFER_CB_DEF* cb, size_t mapped) {
  if (cb->buffer_cb_level != ZRAS_CB_LEVEL || std::memcmp(cb->cb_id, ZRAS_CB_ID, sizeof cb->cb_id) != 0) {
    ZavgReport17(kModule, __LINE__);
    cb->abended = 1;
  }
  if (cb->trace_buffer != ZRAS_BUFFER_OFFSET || cb->buffer_capacity == 0 ||
      cb->buffer_capacity > mapped - ZRAS_BUFFER_OFFSET - 1) {
    ZavgReport17(kModule, __LINE__);
    cb->abended = 1;
  }
}

// Opens the segment file for the users' flock, creating it empty when missing.
UniqueFd openUserLock(const std::string& path) {
  auto fd = zav::platform::openFile(path, O_RDWR | O_CREAT, 0600);
  return fd.ok() ? std::move(*fd) : UniqueFd();
}

bool lockShared(int fd) {
  while (zav::platform::sys().flock(fd, LOCK_SH) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

ZRAS_VALUES_HANDLE createBlock(const std::string& path, UniqueFd staleLock, const char* appl_name,
                               const char* trace_options) {
  auto settings = std::make_unique<ZRAS_TRACE_BUFFER_CB_DEF>();  // zeroed
  settings->num_appls = ZRAS_NUM_APPLS;
  ZavgSetDefaults(settings.get());
  registerApp(settings.get(), appl_name);
  ZavgSetKernelTraceOpts(settings.get(), trace_options);
  size_t size = settings->trace_buffer_size;
  if (size < ZRAS_BUFFER_OFFSET + 1 + kMinBufferBytes) size = ZRAS_DEFAULT_BUFFER_SIZE;

  // Nobody uses the old file: start from a new one, never from old contents.
  zav::platform::sys().unlink(path.c_str());
  staleLock.reset();
  auto mapping = SharedMapping::openOrCreate(path, size);
  UniqueFd userLock = openUserLock(path);
  if (!mapping.ok() || !userLock.valid() || !lockShared(userLock.get())) {
    ZavgReport(kModule, __LINE__, 11, ZRAS_MSG_OPTIONS_ONE);
    return nullptr;
  }
  size = mapping->size();
  auto* cb = static_cast<ZRAS_TRACE_BUFFER_CB_DEF*>(mapping->data());
  std::memset(cb, 0, sizeof *cb);
  std::memcpy(cb->cb_id, ZRAS_CB_ID, sizeof cb->cb_id);
  cb->buffer_cb_level = ZRAS_CB_LEVEL;
  const uint32_t usable = static_cast<uint32_t>(size - ZRAS_BUFFER_OFFSET - 1);
  cb->trace_buffer = ZRAS_BUFFER_OFFSET;
  cb->buffer_capacity = usable;
  cb->trace_buffer_end = cb->trace_buffer + usable - 1;
  cb->trace_buffer_ptr = cb->trace_buffer;
  cb->num_appls = ZRAS_NUM_APPLS;
  ZavgCloneTraceBuffOpts(settings.get(), cb);
  cb->trace_buffer_size = usable;
  ZRAS_VALUES_HANDLE handle = registerApp(cb, appl_name);
  createSemaphores(cb);
  tbcb_size = size;
  __atomic_store_n(&tbcb_ptr, cb, __ATOMIC_RELEASE);
  keepForever(std::move(*mapping), std::move(userLock));
  return handle;
}

ZRAS_VALUES_HANDLE attachBlock(const std::string& path, UniqueFd userLock, const char* appl_name,
                               const char* trace_options) {
  auto mapping = SharedMapping::attach(path);
  if (!mapping.ok() || !lockShared(userLock.get())) {
    ZavgReport(kModule, __LINE__, 11, ZRAS_MSG_OPTIONS_ONE);
    return nullptr;
  }
  if (mapping->size() < ZRAS_BUFFER_OFFSET + 1 + kMinBufferBytes) {
    ZavgReport17(kModule, __LINE__);  // not a block of ours: do not touch it
    return nullptr;
  }
  auto* cb = static_cast<ZRAS_TRACE_BUFFER_CB_DEF*>(mapping->data());
  tbcb_size = mapping->size();
  openSemaphores(cb, tbcb_size);
  ZRAS_VALUES_HANDLE handle = registerApp(cb, appl_name);
  ZRAS_BOOLEAN logging = cb->trace_log_flag;
  ZavgSetKernelTraceOpts(cb, trace_options);
  if (logging) cb->trace_log_flag = 1;  // options may switch disk logging on, never off
  if (cb->trace_buffer_size > cb->buffer_capacity) cb->trace_buffer_size = cb->buffer_capacity;
  __atomic_store_n(&tbcb_ptr, cb, __ATOMIC_RELEASE);
  keepForever(std::move(*mapping), std::move(userLock));
  return handle;
}

ZRAS_VALUES_HANDLE attachOrCreate(const char* appl_name, const char* trace_options) {
  auto path = zav::platform::resourcePath(kMemoryName);
  UniqueFd userLock = path.ok() ? openUserLock(*path) : UniqueFd();
  if (!userLock.valid()) {
    ZavgReport(kModule, __LINE__, 11, ZRAS_MSG_OPTIONS_ONE);
    return nullptr;
  }
  int rc;
  while ((rc = zav::platform::sys().flock(userLock.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (rc == 0) return createBlock(*path, std::move(userLock), appl_name, trace_options);
  if (errno != EWOULDBLOCK) {
    ZavgReport(kModule, __LINE__, 11, ZRAS_MSG_OPTIONS_ONE);
    return nullptr;
  }
  return attachBlock(*path, std::move(userLock), appl_name, trace_options);
}

}  // namespace

ZRAS_TRACE_APPL_CB_DEF* registerApp(ZRAS_TRACE_BUFFER_CB_DEF* traceBuff, const char* appName) {
  if (appName == nullptr || appName[0] == '\0') return nullptr;  // an empty name marks a free entry
  for (ZRAS_TRACE_APPL_CB_DEF& entry : traceBuff->appl_array) {
    if (sameName(entry.appl_name, appName)) return &entry;
    if (entry.appl_name[0] == '\0') {
      std::strncpy(entry.appl_name, appName, ZRAS_APPL_NAME_MAX);
      entry.appl_name[ZRAS_APPL_NAME_MAX] = '\0';
      entry.trace_options = 0;
      entry.trace_level = 0;
      entry.error_level = 0;
      return &entry;
    }
  }
  return nullptr;
}

extern "C" {

void ZAVGINITTRACE(const char* appl_name, const char* trace_options, ZRAS_VALUES_HANDLE* ras_values_hndl) {
  const char* name = appl_name != nullptr ? appl_name : "";
  const char* options = trace_options != nullptr ? trace_options : "";
  std::lock_guard<std::mutex> guard(initThreads);
  ZRAS_VALUES_HANDLE handle = nullptr;
  if (tbcb_ptr != nullptr) {
    // Already attached: only look the name up.
    handle = name[0] != '\0' ? findApp(tbcb_ptr, name) : nullptr;
  } else if (auto rt = zav::platform::runtimeDir(); !rt.ok()) {
    // No program may run on a directory others could tamper with; say why
    // in the same words as every other program of the system.
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, rt.status().message().c_str());
  } else {
    std::optional<LockFile> initLock;
    if (!ZavgMutexNamedGet(kInitMutexName, initLock)) {
      ZavgReport17(kModule, __LINE__);
    } else {
      handle = attachOrCreate(name, options);
      if (handle != nullptr) ZavgRecordRegistration();
    }
  }
  if (ras_values_hndl != nullptr) *ras_values_hndl = handle;
}

ZRAS_TRACE_BUFFER_CB_PTR ZAVGINITGETCBPTR(void) { return tbcb_ptr; }

}  // extern "C"
