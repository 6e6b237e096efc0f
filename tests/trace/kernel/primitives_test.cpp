// The kernel's small services, in one process: the readable-memory check,
// log file naming, the file primitives' results and the undone short write,
// and the shared event semaphore.
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <thread>

#include "kt_support.h"
#include "platform/syscalls.h"
#include "trace/kernel/zavgrasi.h"

namespace {

// Three pages are mapped and the third is made PROT_NONE, so two readable pages lie directly
// before an unreadable one.
TEST(ChkPointer, ReadableRanges) {
  const long page = sysconf(_SC_PAGESIZE);
  auto* two = static_cast<uint8_t*>(mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(two, MAP_FAILED);
  ASSERT_EQ(mprotect(two + 2 * page, page, PROT_NONE), 0);
  auto heap = std::make_unique<char[]>(100);
  int local = 5;
  static const char literal[] = "literal";
  struct Row { const void* p; uint32_t size; bool readable; const char* why; };
  const Row rows[] = {
      {nullptr, 0, true, "size 0 is always fine"},
      {reinterpret_cast<void*>(1), 0, true, "even for a bad address"},
      {nullptr, 1, false, "null page"},
      {two + 2 * page, 1, false, "no access"},
      {two, static_cast<uint32_t>(2 * page), true, "two whole pages"},
      {two + page, static_cast<uint32_t>(page + 1), false, "runs one byte into the protected page"},
      {heap.get(), 100, true, "heap"},
      {&local, sizeof local, true, "own stack"},
      {literal, sizeof literal, true, "read-only data"},
      {reinterpret_cast<void*>(UINTPTR_MAX - 10), 100, false, "range wraps"},
  };
  // A nonzero result means readable. The rows include a size of 0 with any address, a range that
  // ends exactly at the protected page next to one that runs a single byte into it, and a range
  // that wraps past the top of the address space.
  for (const Row& r : rows) EXPECT_EQ(ZAVGCHKPOINTER(r.p, r.size) != 0, r.readable) << r.why;

  uint8_t out[8];
  // Copying from the protected page gives '?' for every byte instead of a fault, the rule the
  // error records also show for unreadable items.
  ZavgCopyItem(out, two + 2 * page, sizeof out);
  EXPECT_EQ(std::string(out, out + 8), "????????");
  munmap(two, 3 * page);
}

TEST(LogNames, ExtensionReplacedAndLimitKept) {
  struct Row { const char* path; const char* base; const char* log; const char* bak; bool fits; };
  const Row rows[] = {
      {"/var/log/zav/", "ZAVTRACE", "/var/log/zav/ZAVTRACE.LOG", "/var/log/zav/ZAVTRACE.BAK", true},
      {"/var/log/zav/", "TRACE.DAT", "/var/log/zav/TRACE.LOG", "/var/log/zav/TRACE.BAK", true},
      {"/var/log.d/", "ERR", "/var/log.d/ERR.LOG", "/var/log.d/ERR.BAK", true},
      {"\\", "ZAVERROR", "\\ZAVERROR.LOG", "\\ZAVERROR.BAK", true},
  };
  for (const Row& r : rows) {
    std::string log, bak;
    EXPECT_EQ(ZavgLogFileNames(r.path, r.base, &log, &bak), r.fits) << r.base;
    EXPECT_EQ(log, r.log);
    EXPECT_EQ(bak, r.bak);
  }
  std::string log, bak;
  // 230 path characters plus the 9-character base and ".LOG" make 243 and are accepted; one more
  // path character makes 244 and the names are refused.
  EXPECT_TRUE(ZavgLogFileNames(std::string(230, 'p').c_str(), "N12345678", &log, &bak)) << "243 characters fit";
  EXPECT_FALSE(ZavgLogFileNames(std::string(231, 'p').c_str(), "N12345678", &log, &bak));
}

// Each Files test gets its own runtime directory from KernelTest.
class Files : public kt::KernelTest {};

TEST_F(Files, OpenResults) {
  const std::string dir = rt_ + "/files/";
  kt::fs::create_directories(dir);
  int held = open((dir + "busy").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // This test holds an exclusive flock on `busy` through its own descriptor; the row for `busy`
  // expects ZAVG_SHARING_VIOLATION while the lock is held.
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  std::ofstream(dir + "locked") << "x";
  // Mode 0400 takes away write permission; root is not held back by mode bits, so the expected
  // result depends on geteuid().
  chmod((dir + "locked").c_str(), 0400);
  struct Row { std::string name; ZavgFileOpenResult result; const char* why; };
  const Row rows[] = {
      {dir + "new", ZAVG_FILE_OPENED, "created"},
      {dir + "missing/x", ZAVG_PATH_NOT_FOUND, "no such directory"},
      {dir + std::string(250, 'n'), ZAVG_INVALID_NAME, "name too long"},
      {dir + "busy", ZAVG_SHARING_VIOLATION, "another holds it"},
      {dir + "locked", geteuid() == 0 ? ZAVG_FILE_OPENED : ZAVG_OPEN_DENIED, "no write permission"},
  };
  for (const Row& r : rows) {
    ZAVG_FILE_HANDLE fd = -1;
    EXPECT_EQ(ZavgFileOpen(r.name.c_str(), &fd, true), r.result) << r.why;
    // Closes whatever handle the call left open before the next row.
    if (fd >= 0) ZavgFileClose(fd);
  }
  close(held);
}

TEST_F(Files, ShortWriteAtDiskFullIsUndone) {
  const std::string path = rt_ + "/full.LOG";
  std::ofstream(path) << "0123456789";
  // A child process is used so the file-size limit set below applies only to it and not to the
  // rest of the test run.
  pid_t child = fork();
  if (child == 0) {
    // The file may not grow past 16 bytes: the write stops short, as on a full disk.
    signal(SIGXFSZ, SIG_IGN);
    // A limit of 16 bytes on a file that already has 10 lets only 6 of the 10 new bytes in;
    // SIGXFSZ is ignored first, so going over the limit does not kill the child.
    struct rlimit lim {16, 16};
    setrlimit(RLIMIT_FSIZE, &lim);
    ZAVG_FILE_HANDLE fd = -1;
    if (ZavgFileOpen(path.c_str(), &fd, true) != ZAVG_FILE_OPENED) _exit(3);
    uint32_t written = 0;
    ZavgFileAppendResult r = ZavgFileAppend(fd, "abcdefghij", 10, &written);
    // Exit 0 only when the append reports ZAVG_FILE_APPENDED with 6 bytes counted; 3 and 4 tell
    // the parent which step failed.
    _exit(r == ZAVG_FILE_APPENDED && written == 6 ? 0 : 4);
  }
  int st = 0;
  waitpid(child, &st, 0);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0) << "short write reported with its count";
  auto bytes = kt::readFile(path);
  // Although 6 bytes were counted as written, the file must be back to its 10 original bytes.
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "0123456789") << "no half record left behind";
}

TEST_F(Files, RenameReplacesTheBackupInOneStep) {
  std::ofstream(rt_ + "/a.LOG") << "new";
  std::ofstream(rt_ + "/a.BAK") << "old";
  // Renaming onto an existing .BAK replaces it; the second rename finds no .LOG left and reports
  // ZAVG_FILE_NOT_FOUND.
  EXPECT_EQ(ZavgFileRename((rt_ + "/a.LOG").c_str(), (rt_ + "/a.BAK").c_str()), ZAVG_FILE_RENAMED);
  auto bak = kt::readFile(rt_ + "/a.BAK");
  EXPECT_EQ(std::string(bak.begin(), bak.end()), "new");
  EXPECT_EQ(ZavgFileRename((rt_ + "/a.LOG").c_str(), (rt_ + "/a.BAK").c_str()), ZAVG_FILE_NOT_FOUND);
}

// Failures of single system calls, injected through the system-call table:
// the append's write and cut-back, rename, close and delete. Each row says
// which call fails (the nth of its kind), how, and what is left on disk.
using zav::platform::SysCalls;

namespace inject {

// Reads a whole file into a string.
std::string text(const std::string& path) {
  auto bytes = kt::readFile(path);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace inject

TEST_F(Files, InjectedAppendFailuresNeverLeaveHalfARecord) {
  struct Row {
    const char* why;
    std::vector<std::pair<size_t, int>> writes;  // per write call: bytes kept, else errno
    int truncateErr;                              // errno of the first cut-back, 0: none
    ZavgFileAppendResult result;
    uint32_t written;
    std::string content;
  };
  const Row rows[] = {
      {"whole record", {}, 0, ZAVG_FILE_APPENDED, 10, "0123456789abcdefghij"},
      {"interrupted, then whole", {{0, EINTR}}, 0, ZAVG_FILE_APPENDED, 10, "0123456789abcdefghij"},
      {"short, then continued", {{4, 0}}, 0, ZAVG_FILE_APPENDED, 10, "0123456789abcdefghij"},
      {"disk full at once", {{0, ENOSPC}}, 0, ZAVG_FILE_APPENDED, 0, "0123456789"},
      {"disk full after 4 bytes", {{4, 0}, {0, ENOSPC}}, 0, ZAVG_FILE_APPENDED, 4, "0123456789"},
      {"quota after 4 bytes", {{4, 0}, {0, EDQUOT}}, 0, ZAVG_FILE_APPENDED, 4, "0123456789"},
      {"file too large after 4 bytes", {{4, 0}, {0, EFBIG}}, 0, ZAVG_FILE_APPENDED, 4, "0123456789"},
      {"cut-back interrupted once", {{4, 0}, {0, ENOSPC}}, EINTR, ZAVG_FILE_APPENDED, 4, "0123456789"},
      {"write protected", {{0, EROFS}}, 0, ZAVG_WRITE_PROTECTED, 0, "0123456789"},
      {"denied", {{0, EACCES}}, 0, ZAVG_APPEND_DENIED, 0, "0123456789"},
      {"I/O error at once", {{0, EIO}}, 0, ZAVG_APPEND_ERROR, 0, "0123456789"},
      {"I/O error after 4 bytes", {{4, 0}, {0, EIO}}, 0, ZAVG_FILE_APPENDED, 4, "0123456789"},
  };
  // Each row starts from a 10-byte file. The replacement write looks up its step by call number: a
  // step with a byte count passes only that many bytes on (a short write), a step with 0 fails
  // with its errno, and calls past the last step go to the real write. Example "disk full after 4
  // bytes": the first call writes "abcd", the second fails with ENOSPC; the result is
  // ZAVG_FILE_APPENDED with 4 counted, but the file is cut back to "0123456789".
  for (const Row& r : rows) {
    const std::string path = rt_ + "/inject.LOG";
    std::ofstream(path, std::ios::trunc) << "0123456789";
    ZAVG_FILE_HANDLE fd = -1;
    ASSERT_EQ(ZavgFileOpen(path.c_str(), &fd, true), ZAVG_FILE_OPENED);
    SysCalls table = zav::platform::realSysCalls();
    // The counters live in shared_ptrs because the lambdas capture by value: every copy of the
    // stored function then counts the same calls.
    auto calls = std::make_shared<size_t>(0);
    const auto steps = r.writes;
    auto realWrite = table.write;
    table.write = [=](int f, const void* buf, size_t count) -> ssize_t {
      const size_t n = (*calls)++;
      if (n >= steps.size()) return realWrite(f, buf, count);
      if (steps[n].first > 0) return realWrite(f, buf, std::min(steps[n].first, count));
      errno = steps[n].second;
      return -1;
    };
    auto truncations = std::make_shared<int>(0);
    auto realTruncate = table.ftruncate;
    const int truncateErr = r.truncateErr;
    // When the row sets truncateErr only the first cut-back fails; later ones are real, so the
    // "interrupted once" row must still end with the original 10 bytes.
    table.ftruncate = [=](int f, off_t length) {
      if (truncateErr != 0 && (*truncations)++ == 0) {
        errno = truncateErr;
        return -1;
      }
      return realTruncate(f, length);
    };
    // Starting at 99 means each row's expected count, 0 included, must have been stored by the
    // call itself.
    uint32_t written = 99;
    ZavgFileAppendResult result;
    {
      // The injected table is in force only inside this block; the close after it uses the real
      // calls.
      zav::platform::ScopedSysCalls injected(table);
      result = ZavgFileAppend(fd, "abcdefghij", 10, &written);
    }
    ZavgFileClose(fd);
    EXPECT_EQ(result, r.result) << r.why;
    EXPECT_EQ(written, r.written) << r.why;
    EXPECT_EQ(inject::text(path), r.content) << r.why;
  }
}

TEST_F(Files, InjectedRotationFailuresKeepBothFiles) {
  struct Row {
    const char* why;
    int renameErr;  // errno of the rename, 0: it runs
    ZavgFileRenameResult result;
    std::string log, bak;  // contents afterwards ("-": no such file)
  };
  const Row rows[] = {
      {"rotated", 0, ZAVG_FILE_RENAMED, "-", "new"},
      {"busy", EBUSY, ZAVG_FILE_SHARING_VIOLATION, "new", "old"},
      {"gone meanwhile", ENOENT, ZAVG_FILE_NOT_FOUND, "new", "old"},
      {"directory missing", ENOTDIR, ZAVG_FILE_PATH_NOT_FOUND, "new", "old"},
      {"disk full", ENOSPC, ZAVG_RENAME_ERROR, "new", "old"},
      {"denied", EACCES, ZAVG_RENAME_ERROR, "new", "old"},
  };
  const std::string log = rt_ + "/rot.LOG", bak = rt_ + "/rot.BAK";
  // "-" stands for a file that does not exist.
  auto content = [](const std::string& path) { return kt::fs::exists(path) ? inject::text(path) : "-"; };
  for (const Row& r : rows) {
    std::ofstream(log, std::ios::trunc) << "new";
    std::ofstream(bak, std::ios::trunc) << "old";
    SysCalls table = zav::platform::realSysCalls();
    // Only rename is replaced, and only for rows with an errno; each failure must leave both files
    // with their contents, while the first row does a real rotation.
    if (r.renameErr != 0) {
      const int err = r.renameErr;
      table.rename = [err](const char*, const char*) {
        errno = err;
        return -1;
      };
    }
    zav::platform::ScopedSysCalls injected(table);
    EXPECT_EQ(ZavgFileRename(log.c_str(), bak.c_str()), r.result) << r.why;
    EXPECT_EQ(content(log), r.log) << r.why;
    EXPECT_EQ(content(bak), r.bak) << r.why;
  }
}

// Rotation moves the old backup aside and removes it; the backup is put
// back when the log cannot be renamed, and a backup an interrupted rotation
// left aside is removed by the next one.
TEST_F(Files, RotationKeepsTheBackupUnlessItIsReplaced) {
  // The trace is initialised so that the control block holds the trace file name and the size
  // limit used below.
  ZRAS_VALUES_HANDLE h = nullptr;
  ZAVGINITTRACE("rotation", "", &h);
  ASSERT_NE(h, nullptr);
  ZRAS_TRACE_BUFFER_CB_DEF* cb = ZAVGINITGETCBPTR();
  const uint32_t max = cb->max_trace_file_size;
  kt::fs::create_directories(logDir());
  // A backup set aside during rotation takes the backup's name with "~" added.
  const std::string aside = traceBak() + "~";
  auto content = [](const std::string& path) { return kt::fs::exists(path) ? inject::text(path) : "-"; };
  struct Row {
    const char* why;
    int logRenameErr;  // errno of renaming the log, 0: it runs
    ZavgFileOpenResult result;
    std::string bak, aside;  // afterwards ("-": no such file)
  };
  const Row rows[] = {
      {"rotated", 0, ZAVG_FILE_OPENED, "full", "-"},
      {"log cannot be renamed", EACCES, ZAVG_OPEN_ERROR, "old", "-"},
  };
  for (const Row& r : rows) {
    // The log is written to exactly `max` bytes and ends in "full"; in the first row ZavgOpenRetry
    // rotates it, so the backup must end in those four bytes.
    std::ofstream(traceLog(), std::ios::trunc) << std::string(max - 4, 'x') << "full";
    std::ofstream(traceBak(), std::ios::trunc) << "old";
    // A stale aside file, as an interrupted rotation would leave it; both rows expect it to be
    // gone afterwards.
    std::ofstream(aside, std::ios::trunc) << "stale";
    SysCalls table = zav::platform::realSysCalls();
    const std::string log = traceLog();
    const int err = r.logRenameErr;
    auto realRename = table.rename;
    // Only renames whose source is the log fail; moving the backup aside and back uses the real
    // rename, so the second row checks that the old backup "old" is restored.
    table.rename = [=](const char* from, const char* to) {
      if (err != 0 && log == from) {
        errno = err;
        return -1;
      }
      return realRename(from, to);
    };
    ZAVG_FILE_HANDLE fd = -1;
    {
      zav::platform::ScopedSysCalls injected(table);
      EXPECT_EQ(ZavgOpenRetry(cb->trace_file_name, max, &fd), r.result) << r.why;
    }
    if (fd >= 0) ZavgFileClose(fd);
    const std::string bak = content(traceBak());
    // Only the last four bytes are compared, since the rotated backup holds the whole full log.
    EXPECT_EQ(bak.size() > 4 ? bak.substr(bak.size() - 4) : bak, r.bak) << r.why;
    EXPECT_EQ(content(aside), r.aside) << r.why;
  }
}

TEST_F(Files, InjectedCloseAndDeleteFailures) {
  struct CloseRow { int err; ZavgFileCloseResult result; };
  const CloseRow closes[] = {{0, ZAVG_FILE_CLOSED}, {EINTR, ZAVG_FILE_CLOSED}, {EBADF, ZAVG_CLOSE_INVALID_HANDLE},
                             {EIO, ZAVG_CLOSE_ERROR}};
  for (const CloseRow& r : closes) {
    ZAVG_FILE_HANDLE fd = -1;
    ASSERT_EQ(ZavgFileOpen((rt_ + "/close.LOG").c_str(), &fd, true), ZAVG_FILE_OPENED);
    SysCalls table = zav::platform::realSysCalls();
    auto realClose = table.close;
    const int err = r.err;
    // The real close always runs first, so the descriptor is not left open whatever is reported:
    // EINTR still counts as closed, EBADF gives an invalid handle and EIO a close error.
    table.close = [=](int f) {
      realClose(f);  // the descriptor is gone whatever close reports
      if (err == 0) return 0;
      errno = err;
      return -1;
    };
    zav::platform::ScopedSysCalls injected(table);
    EXPECT_EQ(ZavgFileClose(fd), r.result) << r.err;
  }
  const std::string victim = rt_ + "/keep.LOG";
  std::ofstream(victim) << "x";
  {
    SysCalls table = zav::platform::realSysCalls();
    // With unlink refused by EACCES the delete reports false and the file stays; afterwards the
    // real unlink removes it.
    table.unlink = [](const char*) {
      errno = EACCES;
      return -1;
    };
    zav::platform::ScopedSysCalls injected(table);
    EXPECT_FALSE(ZavgFileDelete(victim.c_str()));
  }
  EXPECT_TRUE(kt::fs::exists(victim));
  EXPECT_TRUE(ZavgFileDelete(victim.c_str()));
  EXPECT_FALSE(kt::fs::exists(victim));
}

TEST(EventSemaphore, PostWakesTheWaiterAndTimeoutsReport) {
  ZRAS_EVENT_SEM_DEF sem{};
  // Created with `false` the semaphore starts unposted, so the first 10 ms wait times out.
  ASSERT_TRUE(ZAVGEVTSEMCREATE(&sem, false));
  EXPECT_EQ(ZAVGWAITEVENT(&sem, 10), ZavgTimeOut);
  // The poster may run before or after the wait begins; the test expects the wait to complete
  // within 10 seconds either way.
  std::thread poster([&] { ZAVGEVTSEMPOST(&sem); });
  EXPECT_EQ(ZAVGWAITEVENT(&sem, 10000), ZavgEventComplete);
  poster.join();
  EXPECT_TRUE(ZAVGEVTSEMPOST(&sem)) << "posting a posted semaphore is no error";
  EXPECT_TRUE(ZAVGEVTSEMRESET(&sem));
  EXPECT_TRUE(ZAVGEVTSEMRESET(&sem)) << "nor is resetting a reset one";
  // After the reset, a wait with timeout 0 returns ZavgTimeOut at once.
  EXPECT_EQ(ZAVGWAITEVENT(&sem, 0), ZavgTimeOut);
}

}  // namespace
