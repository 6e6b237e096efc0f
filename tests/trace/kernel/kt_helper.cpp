// kt_helper: one kernel client per process, for the multi-process kernel
// tests. It is built from the kernel's own objects, so besides the exported
// entry points it can stop half way through the internal steps (inside the
// trace lock, between reservation and copy) and be killed there.
//
// Usage: kt_helper [--say-busy] COMMAND ARGS...   (see usage() below)
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/syscalls.h"
#include "trace/kernel/zavgras.h"
#include "trace/kernel/zavgrasi.h"

namespace {

// Exit status 2 means a command line that was not understood. Commands return 1 when a kernel step
// fails and 0 on success.
int usage() {
  std::fprintf(stderr,
               "usage: kt_helper [--say-busy] COMMAND ARGS\n"
               "  --say-busy                    print 'busy' the first time a log is found locked\n"
               "                                by another (the writer then retries)\n"
               "  register OPTIONS NAME...      register each name, print the entry index or -1\n"
               "  hold NAME OPTIONS             register, print 'ready', wait for end of input\n"
               "  show FIELD                    register as 'show', print a block field\n"
               "  trace NAME OPTIONS COUNT TAG  COUNT records of module TAG, data 'TAG:i', then flush\n"
               "  threads NAME OPTIONS N COUNT  N threads, each COUNT records of module Tk, then flush\n"
               "  flushes NAME TAG              register; for each line N read, N records of module TAG\n"
               "                                (data 'TAG:i', i counting on), a flush, then 'flushed'\n"
               "  record OPTIONS MODULE DP DPT ITEM...  one record; ITEM is hex, ?N (N unreadable bytes)\n"
               "                                or =N (N bytes 0,1,2,...)\n"
               "  event OPTIONS KIND ARGS...    one event record, then flush\n"
               "  wait-kind NAME KIND           register, print 'ready', wait until KIND is switched on\n"
               "  lock-and-hang                 register, take the trace lock, print 'locked', pause\n"
               "  append-part-and-hang          register, take the trace lock, write part of an append, pause\n"
               "  reserve-and-hang LEN          register, reserve LEN bytes, fill half, print 'reserved', pause\n");
  return 2;
}

// Callers treat a nullptr handle as a failed registration.
ZRAS_VALUES_HANDLE registerAs(const char* name, const char* options) {
  ZRAS_VALUES_HANDLE h = nullptr;
  ZAVGINITTRACE(name, options, &h);
  return h;
}

// The handle points into cb->appl_array, so the index is the pointer difference; a handle at
// appl_array + 3 gives 3. A null handle or block gives -1.
int indexOf(ZRAS_VALUES_HANDLE h) {
  ZRAS_TRACE_BUFFER_CB_DEF* cb = ZAVGINITGETCBPTR();
  return h == nullptr || cb == nullptr ? -1 : static_cast<int>(h - cb->appl_array);
}

void say(const char* text) {
  // Flushing after each line lets a parent reading a pipe see the word at once instead of when
  // stdout's buffer fills.
  std::printf("%s\n", text);
  std::fflush(stdout);
}

void waitForEndOfInput() {
  // Reads until end of input or an error, so a parent releases the holder by closing its end of
  // stdin.
  char c;
  while (read(0, &c, 1) > 0) {
  }
}

std::vector<uint8_t> fromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  // Reads pairs of hex digits, and a trailing odd digit is ignored: "0a1" gives {0x0a}. A pair
  // that is not hex makes stoul throw.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// An address nothing can read: one page mapped without access.
const void* unreadable() {
  // The page is static, so it is mapped once and every "?N" item points at the same PROT_NONE
  // page.
  static void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return page;
}

int cmdShow(const std::string& field) {
  // Registers before reading the block, and prints from the block that registration leaves in
  // place.
  registerAs("show", "");
  ZRAS_TRACE_BUFFER_CB_DEF* cb = ZAVGINITGETCBPTR();
  if (cb == nullptr) return 1;
  if (field == "trace_buffer_size") std::printf("%u\n", cb->trace_buffer_size);
  else if (field == "buffer_capacity") std::printf("%u\n", cb->buffer_capacity);
  else if (field == "max_trace_file_size") std::printf("%u\n", cb->max_trace_file_size);
  else if (field == "trace_log_flag") std::printf("%u\n", cb->trace_log_flag);
  else if (field == "abended") std::printf("%u\n", cb->abended);
  else if (field == "log_path") std::printf("%s\n", cb->log_path);
  else return usage();
  return 0;
}

int cmdTrace(const char* name, const char* options, long count, const char* tag) {
  if (registerAs(name, options) == nullptr) return 1;
  char data[64];
  for (long i = 0; i < count; ++i) {
    // Record i has point number i and data "TAG:i" without a terminator. Tag "M" and i = 12 give
    // "M:12", length 4.
    int n = std::snprintf(data, sizeof data, "%s:%ld", tag, i);
    ZAVGTRACE(tag, static_cast<ZRAS_DP>(i), ZRAS_DP_ENTRY, 3, 1, data, static_cast<uint32_t>(n));
  }
  // One flush after all COUNT records.
  ZAVGFLUSHTRACE();
  return 0;
}

// One process flushing again and again, keeping its log open in between.
int cmdFlushes(const char* name, const char* tag) {
  if (registerAs(name, "") == nullptr) return 1;
  char data[64];
  long next = 0;
  std::string line;
  char c;
  // Each newline ends a count, and records are numbered on from the last batch. Lines "3" then "2"
  // give records 0 to 2, then 3 and 4. A line that is not a number gives 0 records but still a
  // flush and "flushed".
  while (read(0, &c, 1) == 1) {
    if (c != '\n') {
      line += c;
      continue;
    }
    for (long end = next + std::atol(line.c_str()); next < end; ++next) {
      int n = std::snprintf(data, sizeof data, "%s:%ld", tag, next);
      ZAVGTRACE(tag, static_cast<ZRAS_DP>(next), ZRAS_DP_ENTRY, 3, 1, data, static_cast<uint32_t>(n));
    }
    ZAVGFLUSHTRACE();
    // Printed only after ZAVGFLUSHTRACE returns, so the parent can read the log as soon as it sees
    // this.
    say("flushed");
    line.clear();
  }
  return 0;
}

int cmdThreads(const char* name, const char* options, int threads, long count) {
  if (registerAs(name, options) == nullptr) return 1;
  std::vector<std::thread> all;
  for (int t = 0; t < threads; ++t) {
    // Thread t uses module "Tt" and data "Tt:i"; thread 2, record 5 writes "T2:5". Unlike
    // cmdTrace, the records are typed ZRAS_DP_EXIT.
    all.emplace_back([t, count] {
      std::string tag = "T" + std::to_string(t);
      char data[64];
      for (long i = 0; i < count; ++i) {
        int n = std::snprintf(data, sizeof data, "%s:%ld", tag.c_str(), i);
        ZAVGTRACE(tag.c_str(), static_cast<ZRAS_DP>(i), ZRAS_DP_EXIT, 3, 1, data, static_cast<uint32_t>(n));
      }
    });
  }
  // Flushes only after every thread has finished, so one flush covers all records.
  for (std::thread& t : all) t.join();
  ZAVGFLUSHTRACE();
  return 0;
}

int cmdRecord(int argc, char** argv) {  // OPTIONS MODULE DP DPT ITEM...
  // argv[0] is OPTIONS, argv[1] MODULE, argv[2] DP and argv[3] DPT; items start at argv[4].
  if (argc < 4) return usage();
  if (registerAs("record", argv[0]) == nullptr) return 1;
  // Slot i belongs to argument i and is filled before its data() is taken, with no later resize,
  // so every pointer in `ordered` stays valid until ZAVGTRACE.
  std::vector<std::vector<uint8_t>> bytes(argc);  // one slot per argument: stable addresses
  std::vector<std::pair<const void*, uint32_t>> ordered;
  for (int i = 4; i < argc; ++i) {
    if (argv[i][0] == '?') {
      // "?16" passes 16 as the length together with the unreadable page.
      ordered.emplace_back(unreadable(), static_cast<uint32_t>(std::stoul(argv[i] + 1)));
    } else if (argv[i][0] == '=') {  // =N: N bytes 0, 1, 2, ... (too long to pass as hex)
      bytes[i].resize(std::stoul(argv[i] + 1));
      for (size_t k = 0; k < bytes[i].size(); ++k) bytes[i][k] = static_cast<uint8_t>(k);
      ordered.emplace_back(bytes[i].data(), static_cast<uint32_t>(bytes[i].size()));
    } else {
      bytes[i] = fromHex(argv[i]);
      ordered.emplace_back(bytes[i].data(), static_cast<uint32_t>(bytes[i].size()));
    }
  }
  const char* module = argv[1];
  ZRAS_DP dp = static_cast<ZRAS_DP>(std::stoul(argv[2]));
  ZRAS_DP_TYPE dpt = static_cast<ZRAS_DP_TYPE>(std::stoul(argv[3]));
  // ZAVGTRACE takes the item count and its pointer and length pairs as fixed arguments, so each
  // count needs its own call. More than three items is a usage error.
  switch (ordered.size()) {
    case 0: ZAVGTRACE(module, dp, dpt, 1, 0); break;
    case 1: ZAVGTRACE(module, dp, dpt, 1, 1, ordered[0].first, ordered[0].second); break;
    case 2:
      ZAVGTRACE(module, dp, dpt, 1, 2, ordered[0].first, ordered[0].second, ordered[1].first, ordered[1].second);
      break;
    case 3:
      ZAVGTRACE(module, dp, dpt, 1, 3, ordered[0].first, ordered[0].second, ordered[1].first, ordered[1].second,
                ordered[2].first, ordered[2].second);
      break;
    default: return usage();
  }
  ZAVGFLUSHTRACE();
  return 0;
}

// "-" on the command line stands for a null pointer.
const char* nullable(const char* s) { return std::strcmp(s, "-") == 0 ? nullptr : s; }
// Base 0 accepts "0x" hex, leading-zero octal and decimal; text that is not a number gives 0.
uint32_t num(const char* s) { return static_cast<uint32_t>(std::strtoul(s, nullptr, 0)); }

int cmdEvent(int argc, char** argv) {  // OPTIONS KIND ARGS...
  if (argc < 2) return usage();
  if (registerAs("event", argv[0]) == nullptr) return 1;
  std::string kind = argv[1];
  char** a = argv + 2;
  int n = argc - 2;
  ZRAS_BOOLEAN released = 0;
  // Each kind needs an exact argument count, and any other count is a usage error. For "mem" the
  // seventh number is turned into a pointer value.
  if (kind == "mem" && n == 7) {
    released = ZAVGEVENTMEMALLOC(static_cast<int32_t>(num(a[0])), nullable(a[1]), nullable(a[2]), num(a[3]),
                                 num(a[4]), static_cast<int32_t>(num(a[5])),
                                 reinterpret_cast<const void*>(static_cast<uintptr_t>(num(a[6]))));
  } else if (kind == "flow" && n == 3) {  // TYPE MODULE LEN (data: bytes 0,1,2,... of LEN)
    // Data byte i is i modulo 256, and the same LEN is passed as the length.
    std::vector<uint8_t> data(num(a[2]));
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
    released = ZAVGEVENTDATAFLOW(static_cast<int32_t>(num(a[0])), nullable(a[1]), data.data(), num(a[2]));
  } else if (kind == "view" && n == 5) {
    released = ZAVGEVENTVIEWS(num(a[0]), nullable(a[1]), num(a[2]), num(a[3]), nullable(a[4]));
  } else if (kind == "gds" && n == 8) {
    released = ZAVGEVENTVIEWGDS(num(a[0]), nullable(a[1]), num(a[2]), num(a[3]), nullable(a[4]), num(a[5]),
                                num(a[6]), num(a[7]));
  } else {
    return usage();
  }
  ZAVGFLUSHTRACE();
  // The value the event call returned decides the exit status: nonzero gives 0, zero gives 1.
  return released ? 0 : 1;
}

int cmdWaitKind(const char* name, uint32_t kind) {
  ZRAS_VALUES_HANDLE h = registerAs(name, "");
  if (h == nullptr) return 1;
  say("ready");
  // Polls every millisecond, 20000 times at most. "seen" is printed as soon as zavgShouldTrace
  // reports KIND on; on timeout the exit status is 1.
  for (int i = 0; i < 20000; ++i) {  // at most about 20 s
    if (zavgShouldTrace(h, kind, 1)) {
      say("seen");
      return 0;
    }
    usleep(1000);
  }
  return 1;
}

int cmdLockAndHang() {
  registerAs("locker", "");
  ZRAS_TRACE_BUFFER_CB_DEF* cb = ZAVGINITGETCBPTR();
  // Exits with 1 if there is no block or the lock cannot be taken; otherwise it keeps the lock
  // until the process is killed.
  if (cb == nullptr || ZavgTraceLock(cb) == ZavgLockResult::Failed) return 1;
  cb->trace_buffer_ptr = 0xFFFFFFF0u;  // half-done work a dying holder may leave behind
  say("locked");
  pause();
  return 0;
}

// What a flusher killed in the middle of its append leaves: the append noted
// in the block, part of a record at the end of the trace log, the lock held.
int cmdAppendPartAndHang() {
  registerAs("appender", "");
  ZRAS_TRACE_BUFFER_CB_DEF* cb = ZAVGINITGETCBPTR();
  if (cb == nullptr || ZavgTraceLock(cb) == ZavgLockResult::Failed) return 1;
  // log_path is joined to the file name with no separator added.
  std::string log = std::string(cb->log_path) + "ZAVTRACE.LOG";
  int fd = open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) return 1;
  // The device, inode and size at open record which file the append went to and where it began.
  cb->append_dev = st.st_dev;
  cb->append_ino = st.st_ino;
  cb->append_start = static_cast<uint64_t>(st.st_size);
  // The noted length, 4096, is larger than the 30 bytes actually written, so the append stays
  // incomplete.
  cb->append_length = 4096;
  cb->append_pending = 1;
  // Thirty bytes: the first eight are set and the rest are zero.
  const uint8_t part[30] = {0x40, 0x00, 0x02, 0x10, 0x20, 0x00, 0x15, 0x00};
  if (write(fd, part, sizeof part) != static_cast<ssize_t>(sizeof part)) return 1;
  say("appending");
  pause();
  return 0;
}

int cmdReserveAndHang(uint32_t len) {
  registerAs("reserver", "");
  uint32_t got = 0;
  uint8_t* record = ZavgReserveRecord("reserver", len, &got);
  if (record == nullptr) return 1;
  // Half the copy done, as a writer killed mid-record leaves it.
  std::memset(record + sizeof(ZRAS_MAJOR_VECT_DEF), 0xEE, (got - sizeof(ZRAS_MAJOR_VECT_DEF)) / 2);
  say("reserved");
  pause();
  return 0;
}

// The system-call table with a flock that says "busy" once when a lock
// taken without waiting is held by another: a test then knows the writer
// is in its retries, without guessing how long that takes.
zav::platform::SysCalls sayingBusy() {
  zav::platform::SysCalls table = zav::platform::realSysCalls();
  // Wraps the real flock. It reports only a non-blocking attempt that fails with EWOULDBLOCK, and
  // only once per process, because `said` is static.
  table.flock = [real = table.flock](int fd, int operation) {
    static bool said = false;
    const int rc = real(fd, operation);
    if (rc != 0 && errno == EWOULDBLOCK && (operation & LOCK_NB) != 0 && !said) {
      // errno is saved and restored around say(), since printing may change it and the caller
      // checks errno after the failed flock.
      const int saved = errno;
      said = true;
      say("busy");
      errno = saved;
    }
    return rc;
  };
  return table;
}

}  // namespace

int main(int argc, char** argv) {
  // --say-busy must come before the command. The ScopedSysCalls lives in the optional for all of
  // main, and argv is shifted so that argv[1] is the command.
  std::optional<zav::platform::ScopedSysCalls> busy;
  if (argc > 1 && std::strcmp(argv[1], "--say-busy") == 0) {
    busy.emplace(sayingBusy());
    --argc;
    ++argv;
  }
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0) return usage();
  std::string cmd = argv[1];
  if (cmd == "register" && argc >= 4) {
    // Every name is registered with the same OPTIONS, and one index, or -1, is printed per name,
    // in order.
    for (int i = 3; i < argc; ++i) std::printf("%d\n", indexOf(registerAs(argv[i], argv[2])));
    return 0;
  }
  if (cmd == "hold" && argc == 4) {
    if (registerAs(argv[2], argv[3]) == nullptr) return 1;
    say("ready");
    waitForEndOfInput();
    return 0;
  }
  if (cmd == "show" && argc == 3) return cmdShow(argv[2]);
  if (cmd == "trace" && argc == 6) return cmdTrace(argv[2], argv[3], std::atol(argv[4]), argv[5]);
  if (cmd == "flushes" && argc == 4) return cmdFlushes(argv[2], argv[3]);
  if (cmd == "threads" && argc == 6) return cmdThreads(argv[2], argv[3], std::atoi(argv[4]), std::atol(argv[5]));
  // record and event get the arguments after the command and check their counts themselves.
  if (cmd == "record") return cmdRecord(argc - 2, argv + 2);
  if (cmd == "event") return cmdEvent(argc - 2, argv + 2);
  if (cmd == "wait-kind" && argc == 4) return cmdWaitKind(argv[2], num(argv[3]));
  if (cmd == "lock-and-hang") return cmdLockAndHang();
  if (cmd == "append-part-and-hang") return cmdAppendPartAndHang();
  if (cmd == "reserve-and-hang" && argc == 3) return cmdReserveAndHang(num(argv[2]));
  // An unknown command, or a known one with the wrong argument count, ends here.
  return usage();
}
