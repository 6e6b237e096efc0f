// Small services of the kernel: local date and time for records, process and
// thread ids, the readable-memory check and the copy of data items, and the
// millisecond wait. All of them sit on the trace hot path except the wait, so
// they cache what the system would otherwise be asked for on every record.
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/read_file.h"
#include "platform/syscalls.h"
#include "trace/kernel/zavgrasi.h"

namespace {

// /proc/self/maps: a line per mapping, a few hundred kilobytes at the most.
constexpr size_t kMapsLimit = 16u << 20;

// What one thread last learnt from the system. Valid while `generation`
// matches the process's fork generation (a forked child has new ids).
struct ThreadCache {
  uint64_t generation = ~0ULL;
  uint32_t pid = 0;
  uint32_t tid = 0;
  time_t second = -1;  // the second the broken-down date below belongs to
  ZRAS_DATE_DEF date{};
  ZRAS_TIME_DEF time{};
  uintptr_t stack_low = 0;   // this thread's stack, [low, high); 0 when unknown
  uintptr_t stack_high = 0;
};

std::atomic<uint64_t> forkGeneration{0};
// Initial-exec: the trace path reads it several times per record, and the
// general dynamic TLS model would cost a call each time.
__attribute__((tls_model("initial-exec"))) thread_local ThreadCache cache;

void onForkChild() { forkGeneration.fetch_add(1, std::memory_order_relaxed); }

struct ForkHook {
  ForkHook() { pthread_atfork(nullptr, nullptr, onForkChild); }
} forkHook;

void findStack(ThreadCache& c) {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
  void* low = nullptr;
  size_t size = 0;
  if (pthread_attr_getstack(&attr, &low, &size) == 0) {
    c.stack_low = reinterpret_cast<uintptr_t>(low);
    c.stack_high = c.stack_low + size;
  }
  pthread_attr_destroy(&attr);
}

ThreadCache& current() {
  uint64_t gen = forkGeneration.load(std::memory_order_relaxed);
  if (cache.generation != gen) {
    bool firstUse = cache.generation == ~0ULL;
    cache.generation = gen;
    cache.pid = static_cast<uint32_t>(getpid());
    cache.tid = static_cast<uint32_t>(syscall(SYS_gettid));
    if (firstUse) findStack(cache);
  }
  return cache;
}

// Reads `size` bytes at `from` through the kernel, which fails cleanly
// (EFAULT, or a short count) instead of faulting when a page is missing or
// unreadable. `to` may be null for a pure check (bytes go to a scratch page).
// Returns 1 readable, 0 not readable, -1 the call is unavailable here.
int readThroughKernel(void* to, const void* from, size_t size) {
  static std::atomic<bool> unavailable{false};
  if (unavailable.load(std::memory_order_relaxed)) return -1;
  const pid_t pid = static_cast<pid_t>(current().pid);
  const long page = sysconf(_SC_PAGESIZE);
  if (to != nullptr) {
    struct iovec local{to, size};
    struct iovec remote{const_cast<void*>(from), size};
    ssize_t got = process_vm_readv(pid, &local, 1, &remote, 1, 0);
    if (got < 0 && (errno == ENOSYS || errno == EPERM)) {
      unavailable.store(true, std::memory_order_relaxed);
      return -1;
    }
    return got == static_cast<ssize_t>(size) ? 1 : 0;
  }
  // Check only: one byte of every page, up to 512 pages per call.
  char scratch[512];
  struct iovec local{scratch, sizeof scratch};
  struct iovec remote[512];
  uintptr_t addr = reinterpret_cast<uintptr_t>(from);
  const uintptr_t last = addr + size - 1;
  while (true) {
    size_t count = 0;
    while (count < 512) {
      remote[count++] = iovec{reinterpret_cast<void*>(addr), 1};
      uintptr_t nextPage = (addr / page + 1) * page;
      if (nextPage > last || nextPage < addr) {
        addr = 0;
        break;
      }
      addr = nextPage;
    }
    local.iov_len = count;
    ssize_t got = process_vm_readv(pid, &local, 1, remote, count, 0);
    if (got < 0 && (errno == ENOSYS || errno == EPERM)) {
      unavailable.store(true, std::memory_order_relaxed);
      return -1;
    }
    if (got != static_cast<ssize_t>(count)) return 0;
    if (addr == 0) return 1;
  }
}

// Fallback when process_vm_readv is forbidden: walk the readable mappings
// listed in /proc/self/maps.
bool readableByMaps(uintptr_t addr, uintptr_t last) {
  const auto maps = zav::platform::readFile("/proc/self/maps", kMapsLimit);
  if (!maps.ok()) return false;
  struct Range { uintptr_t lo, hi; };
  std::vector<Range> readable;
  for (size_t at = 0; at < maps->size();) {
    const size_t end = std::min(maps->find('\n', at), maps->size());
    const std::string line = maps->substr(at, end - at);
    at = end + 1;
    unsigned long lo = 0, hi = 0;
    char perms[8] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %7s", &lo, &hi, perms) == 3 && perms[0] == 'r') {
      readable.push_back({lo, hi});
    }
  }
  for (const Range& r : readable) {  // the file lists mappings in address order
    if (addr < r.lo) return false;
    if (addr < r.hi) {
      if (last < r.hi) return true;
      addr = r.hi;
    }
  }
  return false;
}

// True when [addr, addr + size) lies in the live part of this thread's own
// stack (from the current frame up to its top), which is always mapped. On
// an alternate signal stack the frame is elsewhere and nothing is assumed.
bool onOwnStack(const void* addr, size_t size) {
  uintptr_t a = reinterpret_cast<uintptr_t>(addr);
  uintptr_t frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  const ThreadCache& c = current();
  if (c.stack_high == 0 || frame < c.stack_low || frame >= c.stack_high) return false;
  return a >= frame && a <= c.stack_high && size <= c.stack_high - a;
}

// The thread's cache, its broken-down date and time set to the second of a
// coarse clock reading taken now (cheap, and still finer than the hundredths
// recorded); *hundredths gets the reading's hundredths.
ThreadCache& cacheAtNow(uint8_t* hundredths) {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  ThreadCache& c = current();
  if (now.tv_sec != c.second) {
    struct tm tm {};
    localtime_r(&now.tv_sec, &tm);
    c.second = now.tv_sec;
    c.date = {static_cast<uint8_t>(tm.tm_mday), static_cast<uint8_t>(tm.tm_mon + 1),
              static_cast<uint16_t>(tm.tm_year + 1900)};
    c.time = {static_cast<uint8_t>(tm.tm_hour), static_cast<uint8_t>(tm.tm_min),
              static_cast<uint8_t>(tm.tm_sec), 0};
  }
  *hundredths = static_cast<uint8_t>(now.tv_nsec / 10000000);
  return c;
}

}  // namespace

void ZavgGetDateTime(ZRAS_DATE_DEF* datePtr, ZRAS_TIME_DEF* timePtr) {
  uint8_t hundredths = 0;
  const ThreadCache& c = cacheAtNow(&hundredths);
  if (datePtr != nullptr) *datePtr = c.date;
  if (timePtr != nullptr) {
    *timePtr = c.time;
    timePtr->hundredths = hundredths;
  }
}

void ZavgStampRecord(uint8_t* to) {
  static_assert(sizeof(ZRAS_DATE_DEF) == 4 && sizeof(ZRAS_TIME_DEF) == 4);
  static_assert(std::endian::native == std::endian::little, "records are little-endian as they lie in memory");
  uint8_t hundredths = 0;
  const ThreadCache& c = cacheAtNow(&hundredths);
  // Built in registers and stored as two words: the fields one by one would
  // be read back as a whole from the stack, which stalls the store buffer.
  uint32_t date, time;
  std::memcpy(&date, &c.date, sizeof date);
  std::memcpy(&time, &c.time, sizeof time);
  time |= static_cast<uint32_t>(hundredths) << (8 * offsetof(ZRAS_TIME_DEF, hundredths));
  const uint64_t when = date | static_cast<uint64_t>(time) << 32;
  const uint64_t ids = c.pid | static_cast<uint64_t>(c.tid) << 32;
  std::memcpy(to, &when, sizeof when);
  std::memcpy(to + sizeof when, &ids, sizeof ids);
}

void ZAVGGETDATE(ZRAS_DATE_DEF* datePtr) { ZavgGetDateTime(datePtr, nullptr); }
void ZAVGGETTIME(ZRAS_TIME_DEF* timePtr) { ZavgGetDateTime(nullptr, timePtr); }
uint32_t ZAVGGETTHREADID() { return current().tid; }
uint32_t ZavgProcessId() { return current().pid; }

void ZavgCopyItem(uint8_t* to, const void* address, uint32_t length) {
  if (length == 0) return;
  if (address != nullptr && onOwnStack(address, length)) {
    std::memcpy(to, address, length);
    return;
  }
  int copied = address == nullptr ? 0 : readThroughKernel(to, address, length);
  if (copied < 0) {
    uintptr_t a = reinterpret_cast<uintptr_t>(address);
    copied = readableByMaps(a, a + length - 1) ? 1 : 0;
    if (copied) std::memcpy(to, address, length);
  }
  if (copied == 0) std::memset(to, '?', length);
}

extern "C" {

ZRAS_BOOLEAN ZAVGCHKPOINTER(const void* ptr, uint32_t size) {
  if (size == 0) return 1;
  uintptr_t a = reinterpret_cast<uintptr_t>(ptr);
  if (a == 0 || a + (size - 1) < a) return 0;  // null page, or the range wraps
  if (onOwnStack(ptr, size)) return 1;
  int readable = readThroughKernel(nullptr, ptr, size);
  if (readable < 0) readable = readableByMaps(a, a + size - 1) ? 1 : 0;
  return readable == 1 ? 1 : 0;
}

void ZAVGWAIT(int32_t numMillSecs) {
  if (numMillSecs <= 0) return;
  zav::platform::sys().sleep(std::chrono::milliseconds(numMillSecs));
}

}  // extern "C"
