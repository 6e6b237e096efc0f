// The kernel's small services, in one process: the readable-memory check,
// log file naming, the file primitives' results and the undone short write,
// and the shared event semaphore.
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <thread>

#include "kt_support.h"
#include "trace/kernel/zavgrasi.h"

namespace {

TEST(ChkPointer, ReadableRanges) {
  const long page = sysconf(_SC_PAGESIZE);
  // Three private anonymous pages are mapped, and the third is made inaccessible on the next
  // lines, so the table can test ranges that end exactly at, or run just into, a page with no
  // access.
  auto* two = static_cast<uint8_t*>(mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(two, MAP_FAILED);
  ASSERT_EQ(mprotect(two + 2 * page, page, PROT_NONE), 0);
  auto heap = std::make_unique<char[]>(100);
  int local = 5;
  static const char literal[] = "literal";
  struct Row { const void* p; uint32_t size; bool readable; const char* why; };
  // With a 4096-byte page, the row starting at two + page with size page + 1 ends on byte 8192,
  // which is the first byte of the protected page, so one byte past a readable range must be
  // enough to fail.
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
  // Any nonzero result counts as readable, and the row's text names the case that failed.
  for (const Row& r : rows) EXPECT_EQ(ZAVGCHKPOINTER(r.p, r.size) != 0, r.readable) << r.why;

  uint8_t out[8];
  // The test expects a copy from the no-access page to fill all eight bytes with '?' and not to
  // fault.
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
    // The log and backup strings are fresh for each row, so the names compared come from this call
    // alone. The row with "TRACE.DAT" shows that the base's extension is dropped, and the
    // "/var/log.d/" row shows that a dot in the directory is left alone.
    EXPECT_EQ(ZavgLogFileNames(r.path, r.base, &log, &bak), r.fits) << r.base;
    EXPECT_EQ(log, r.log);
    EXPECT_EQ(bak, r.bak);
  }
  std::string log, bak;
  // 230 path characters, the 9-character base and ".LOG" make 243. The next call adds one path
  // character for 244, and then the function returns false.
  EXPECT_TRUE(ZavgLogFileNames(std::string(230, 'p').c_str(), "N12345678", &log, &bak)) << "243 characters fit";
  EXPECT_FALSE(ZavgLogFileNames(std::string(231, 'p').c_str(), "N12345678", &log, &bak));
}

class Files : public kt::KernelTest {};

TEST_F(Files, OpenResults) {
  const std::string dir = rt_ + "/files/";
  kt::fs::create_directories(dir);
  int held = open((dir + "busy").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // An exclusive flock on its own descriptor makes "busy" held by another opener, which the table
  // expects as a sharing violation.
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  std::ofstream(dir + "locked") << "x";
  // The file is made read-only. For root the permission check does not apply, so the expected
  // result for this row depends on the effective user.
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
    if (fd >= 0) ZavgFileClose(fd);
  }
  close(held);
}

TEST_F(Files, ShortWriteAtDiskFullIsUndone) {
  const std::string path = rt_ + "/full.LOG";
  std::ofstream(path) << "0123456789";
  // The file-size limit applies to the whole process, so it is set only in a forked child, and its
  // exit code carries the result.
  pid_t child = fork();
  if (child == 0) {
    // The file may not grow past 16 bytes: the write stops short, as on a full disk.
    signal(SIGXFSZ, SIG_IGN);
    // The file already holds 10 bytes and the limit is 16, so an append of 10 bytes can write only
    // 6. SIGXFSZ is ignored so that passing the limit cuts the write short and does not kill the
    // child.
    struct rlimit lim {16, 16};
    setrlimit(RLIMIT_FSIZE, &lim);
    ZAVG_FILE_HANDLE fd = -1;
    if (ZavgFileOpen(path.c_str(), &fd, true) != ZAVG_FILE_OPENED) _exit(3);
    uint32_t written = 0;
    ZavgFileAppendResult r = ZavgFileAppend(fd, "abcdefghij", 10, &written);
    // Exit codes 3 and 4 tell a failed open apart from a wrong append result or count.
    _exit(r == ZAVG_FILE_APPENDED && written == 6 ? 0 : 4);
  }
  int st = 0;
  waitpid(child, &st, 0);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0) << "short write reported with its count";
  auto bytes = kt::readFile(path);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "0123456789") << "no half record left behind";
}

TEST_F(Files, RenameReplacesTheBackupInOneStep) {
  std::ofstream(rt_ + "/a.LOG") << "new";
  std::ofstream(rt_ + "/a.BAK") << "old";
  EXPECT_EQ(ZavgFileRename((rt_ + "/a.LOG").c_str(), (rt_ + "/a.BAK").c_str()), ZAVG_FILE_RENAMED);
  auto bak = kt::readFile(rt_ + "/a.BAK");
  EXPECT_EQ(std::string(bak.begin(), bak.end()), "new");
  // a.LOG was consumed by the first rename, so the same call now reports that it is not found.
  EXPECT_EQ(ZavgFileRename((rt_ + "/a.LOG").c_str(), (rt_ + "/a.BAK").c_str()), ZAVG_FILE_NOT_FOUND);
}

TEST(EventSemaphore, PostWakesTheWaiterAndTimeoutsReport) {
  ZRAS_EVENT_SEM_DEF sem{};
  ASSERT_TRUE(ZAVGEVTSEMCREATE(&sem, false));
  // Nothing has posted yet, so a 10 ms wait must time out.
  EXPECT_EQ(ZAVGWAITEVENT(&sem, 10), ZavgTimeOut);
  // The thread may post before or after the wait starts, and the long wait must return complete in
  // either order.
  std::thread poster([&] { ZAVGEVTSEMPOST(&sem); });
  EXPECT_EQ(ZAVGWAITEVENT(&sem, 10000), ZavgEventComplete);
  poster.join();
  EXPECT_TRUE(ZAVGEVTSEMPOST(&sem)) << "posting a posted semaphore is no error";
  EXPECT_TRUE(ZAVGEVTSEMRESET(&sem));
  EXPECT_TRUE(ZAVGEVTSEMRESET(&sem)) << "nor is resetting a reset one";
  // A zero timeout after the reset returns at once with a timeout, which shows the reset cleared
  // the posted state.
  EXPECT_EQ(ZAVGWAITEVENT(&sem, 0), ZavgTimeOut);
}

}  // namespace
