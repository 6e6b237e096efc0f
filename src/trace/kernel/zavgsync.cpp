// Synchronisation of the kernel: the shared trace-buffer mutex (robust, so a
// process that dies holding it does not stop tracing for everyone), the event
// semaphore in shared memory (a futex word), the per-process private mutexes
// of the event entry points, and the queue of reports raised while the trace
// lock is held (shown after its release, so a pop-up never blocks tracers).
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "trace/kernel/zavgrasi.h"

namespace {

// ----- reports held back while the trace lock is held ----------------------

struct PendingReport {
  enum Kind { kPlain, k17, k20, kLogError } kind;
  const char* module;
  ZRAS_DP dp;
  uint32_t message;
  uint32_t options;
  uint32_t code;
  uint16_t major;
  uint16_t minor;
  std::vector<std::vector<uint8_t>> items;
};

// lockDepth and pendingCount are read on every trace record: plain values in
// initial-exec TLS. The queue itself is touched only when reports are raised.
__attribute__((tls_model("initial-exec"))) thread_local int lockDepth = 0;
__attribute__((tls_model("initial-exec"))) thread_local int pendingCount = 0;
thread_local std::vector<PendingReport> pending;

void show(const PendingReport& r) {
  switch (r.kind) {
    case PendingReport::kPlain:
      ZAVGISSUEERROR(r.module, r.dp, r.message, ZRAS_KERNEL_MSG_FILE, r.options);
      break;
    case PendingReport::k17:
      ZAVGISSUEERROR(r.module, r.dp, 17, ZRAS_KERNEL_MSG_FILE, ZRAS_MSG_OPTIONS_ONE, r.module, r.dp);
      break;
    case PendingReport::k20:
      ZAVGISSUEERROR(r.module, r.dp, 20, ZRAS_KERNEL_MSG_FILE, ZRAS_MSG_OPTIONS_ONE, r.module, r.dp, r.code);
      break;
    case PendingReport::kLogError: {
      auto item = [&](size_t i) { return r.items[i].data(); };
      auto size = [&](size_t i) { return static_cast<uint32_t>(r.items[i].size()); };
      if (r.items.size() == 1) {
        ZAVGLOGERROR(r.module, r.major, r.minor, r.dp, 3, 1, item(0), size(0));
      } else if (r.items.size() == 4) {
        ZAVGLOGERROR(r.module, r.major, r.minor, r.dp, 3, 4, item(0), size(0), item(1), size(1), item(2),
                     size(2), item(3), size(3));
      }
      break;
    }
  }
}

void raise(PendingReport r) {
  if (lockDepth > 0) {
    pending.push_back(std::move(r));
    ++pendingCount;
  } else {
    show(r);
  }
}

void showPending() {
  std::vector<PendingReport> now;
  now.swap(pending);
  pendingCount = 0;
  for (const PendingReport& r : now) show(r);
}

// ----- futex ----------------------------------------------------------------

// The semaphore word: 0 reset, 1 posted, 2 reset with a waiter asleep on it.
constexpr uint32_t kReset = 0, kPosted = 1, kWaited = 2;

long futex(uint32_t* word, int op, uint32_t value, const struct timespec* timeout) {
  return syscall(SYS_futex, word, op, value, timeout, nullptr, 0);
}

}  // namespace

void ZavgReport(const char* module, ZRAS_DP dp, uint32_t messageNumber, uint32_t options) {
  raise({PendingReport::kPlain, module, dp, messageNumber, options, 0, 0, 0, {}});
}
void ZavgReport17(const char* module, ZRAS_DP dp) {
  raise({PendingReport::k17, module, dp, 17, ZRAS_MSG_OPTIONS_ONE, 0, 0, 0, {}});
}
void ZavgReport20(const char* module, ZRAS_DP dp, uint32_t code) {
  raise({PendingReport::k20, module, dp, 20, ZRAS_MSG_OPTIONS_ONE, code, 0, 0, {}});
}
void ZavgLogErrorLater(const char* module, uint16_t major, uint16_t minor, ZRAS_DP dp,
                       std::vector<std::vector<uint8_t>> items) {
  raise({PendingReport::kLogError, module, dp, 0, 0, 0, major, minor, std::move(items)});
}

// ----- event semaphore ------------------------------------------------------

bool ZAVGEVTSEMCREATE(ZRAS_EVENT_SEM_DEF* sem, bool initiallyPosted) {
  __atomic_store_n(&sem->posted, initiallyPosted ? kPosted : kReset, __ATOMIC_RELEASE);
  return true;
}

bool ZAVGEVTSEMPOST(ZRAS_EVENT_SEM_DEF* sem) {
  uint32_t old = __atomic_exchange_n(&sem->posted, kPosted, __ATOMIC_ACQ_REL);
  if (old == kWaited) return futex(&sem->posted, FUTEX_WAKE, INT32_MAX, nullptr) >= 0;
  return true;
}

bool ZAVGEVTSEMRESET(ZRAS_EVENT_SEM_DEF* sem) {
  uint32_t expected = kPosted;
  __atomic_compare_exchange_n(&sem->posted, &expected, kReset, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED);
  return true;
}

ZAVGWaitEventResult ZAVGWAITEVENT(ZRAS_EVENT_SEM_DEF* sem, int32_t numMillSecs) {
  struct timespec deadline {};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += numMillSecs / 1000;
  deadline.tv_nsec += static_cast<long>(numMillSecs % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  int interrupted = 0;
  for (;;) {
    uint32_t word = __atomic_load_n(&sem->posted, __ATOMIC_ACQUIRE);
    if (word == kPosted) return ZavgEventComplete;
    if (word == kReset &&
        !__atomic_compare_exchange_n(&sem->posted, &word, kWaited, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
      continue;  // posted meanwhile
    }
    // FUTEX_WAIT_BITSET takes an absolute CLOCK_MONOTONIC deadline.
    long rc = syscall(SYS_futex, &sem->posted, FUTEX_WAIT_BITSET, kWaited, &deadline, nullptr,
                      FUTEX_BITSET_MATCH_ANY);
    if (rc == 0 || errno == EAGAIN) continue;
    if (errno == ETIMEDOUT) {
      return __atomic_load_n(&sem->posted, __ATOMIC_ACQUIRE) == kPosted ? ZavgEventComplete : ZavgTimeOut;
    }
    if (errno == EINTR && ++interrupted <= 3) continue;
    return ZavgError;
  }
}

// ----- the shared trace-buffer mutex ----------------------------------------

bool ZAVGMUTEXCREATE(pthread_mutex_t* mutex) {
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) return false;
  bool ok = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0 &&
            pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
            pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
            pthread_mutex_init(mutex, &attr) == 0;
  pthread_mutexattr_destroy(&attr);
  return ok;
}

ZavgLockResult ZavgTraceLock(ZRAS_TRACE_BUFFER_CB_DEF* cb) {
  int rc = pthread_mutex_lock(&cb->trace_buffer_sem);
  if (rc != 0 && rc != EOWNERDEAD) return ZavgLockResult::Failed;
  ++lockDepth;
  if (rc == 0) return ZavgLockResult::Held;
  // The previous holder died inside the lock: mend what it may have left
  // half done before anyone else sees the block.
  ZavgRecoverBlock(cb);
  if (pthread_mutex_consistent(&cb->trace_buffer_sem) != 0) {
    ZavgTraceUnlock(cb);
    return ZavgLockResult::Failed;
  }
  static const char kText[] = "trace buffer lock taken over from a process that ended holding it";
  ZavgLogErrorLater("ZAVGTRAC", 1, static_cast<uint16_t>(EOWNERDEAD), __LINE__,
                    {std::vector<uint8_t>(kText, kText + sizeof kText - 1)});
  return ZavgLockResult::Recovered;
}

bool ZavgTraceUnlock(ZRAS_TRACE_BUFFER_CB_DEF* cb) {
  bool ok = pthread_mutex_unlock(&cb->trace_buffer_sem) == 0;
  if (lockDepth > 0 && --lockDepth == 0 && pendingCount > 0) showPending();
  return ok;
}

// ----- private mutexes --------------------------------------------------------

struct ZAVG_PRIVATE_MUTEX {
  std::recursive_mutex mutex;
};

namespace {
std::mutex creationLock;
// Owner of every private mutex; they live as long as the process.
std::deque<ZAVG_PRIVATE_MUTEX>& privateMutexes() {
  static auto* all = new std::deque<ZAVG_PRIVATE_MUTEX>();  // never destroyed: used until exit
  return *all;
}
}  // namespace

bool ZAVGMUTEXGETOS(ZAVG_HMTX* handle) {
  ZAVG_HMTX h = __atomic_load_n(handle, __ATOMIC_ACQUIRE);
  if (h == nullptr) {
    std::lock_guard<std::mutex> guard(creationLock);
    h = __atomic_load_n(handle, __ATOMIC_ACQUIRE);
    if (h == nullptr) {
      h = &privateMutexes().emplace_back();
      __atomic_store_n(handle, h, __ATOMIC_RELEASE);
    }
  }
  h->mutex.lock();
  return true;
}

bool ZAVGMUTEXFREEOS(ZAVG_HMTX* handle) {
  ZAVG_HMTX h = __atomic_load_n(handle, __ATOMIC_ACQUIRE);
  if (h == nullptr) return false;
  h->mutex.unlock();
  return true;
}
