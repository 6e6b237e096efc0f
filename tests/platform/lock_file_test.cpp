/*
 * These tests cover LockFile and openDenyWrite. open needs an existing file, while create makes
 * one with mode 0600 and a close-on-exec descriptor. Separate handles on one file exclude each
 * other until unlock, destruction of the holder, or death of the holding process, and
 * openDirectory locks the directory itself. lockUntil is driven through an injected sleep, to
 * count retries and free the lock midway. openDenyWrite is tested for retrying a busy file and for
 * reopening a file that is renamed or removed between its open and its lock.
 */
#include "platform/lock_file.h"

#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/deny_write.h"
#include "platform/syscalls.h"
#include "temp_runtime.h"

namespace zav::platform {
namespace {

using std::chrono::milliseconds;

// A child process that takes the lock at `path`, says so on a pipe and then
// sleeps until killed.
pid_t holdInChild(const std::string& path) {
  // The pipe makes the parent wait until the child really holds the lock, so the parent's tryLock
  // cannot run first.
  int ready[2];
  EXPECT_EQ(::pipe(ready), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    Result<LockFile> lock = LockFile::open(path);
    // The child leaves through _exit, so it never returns into the forked copy of the test
    // framework.
    if (!lock.ok() || !lock->lock().ok()) ::_exit(1);
    char ok = 'L';
    if (::write(ready[1], &ok, 1) != 1) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char got = 0;
  EXPECT_EQ(::read(ready[0], &got, 1), 1);
  EXPECT_EQ(got, 'L');
  ::close(ready[0]);
  return pid;
}

TEST(LockFile, OpenRequiresTheFileCreateMakesIt) {
  TempRuntimeDir tmp;
  std::string path = tmp.file("KAZAGENT");
  EXPECT_EQ(LockFile::open(path).err(), ENOENT);
  Result<LockFile> made = LockFile::create(path);
  ASSERT_TRUE(made.ok()) << made.status().message();
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(LockFile::open(path).ok());
  // The lock's descriptor must not be inherited across exec.
  EXPECT_EQ(::fcntl(made->fd(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
}

TEST(LockFile, TwoHandlesExcludeEachOtherUntilUnlockOrDestruction) {
  TempRuntimeDir tmp;
  std::string path = tmp.file("INIT");
  Result<LockFile> a = LockFile::create(path);
  Result<LockFile> b = LockFile::open(path);
  ASSERT_TRUE(a.ok() && b.ok());
  ASSERT_TRUE(a->lock().ok());
  EXPECT_TRUE(a->held());
  // The dereferenced result of tryLock is false when another handle holds the lock; that is not an
  // error.
  EXPECT_FALSE(*b->tryLock());
  ASSERT_TRUE(a->unlock().ok());
  EXPECT_TRUE(*b->tryLock());
  {
    Result<LockFile> c = LockFile::open(path);
    EXPECT_FALSE(*c->tryLock());
  }
  b = LockFile::open(path);  // the old holder is destroyed
  Result<LockFile> d = LockFile::open(path);
  EXPECT_TRUE(*d->tryLock());
}

TEST(LockFile, ADirectoryIsLockedItselfAndLeavesNothingInIt) {
  TempRuntimeDir tmp;
  Result<LockFile> a = LockFile::openDirectory(tmp.path());
  Result<LockFile> b = LockFile::openDirectory(tmp.path() + "/");
  ASSERT_TRUE(a.ok() && b.ok()) << a.status().message();
  ASSERT_TRUE(*a->tryLock());
  EXPECT_FALSE(*b->tryLock()) << "the same directory under another spelling";
  // Locking the directory leaves no file inside it.
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
  EXPECT_EQ(LockFile::openDirectory(tmp.file("missing")).err(), ENOENT);
  std::fclose(std::fopen(tmp.file("plain").c_str(), "w"));
  EXPECT_EQ(LockFile::openDirectory(tmp.file("plain")).err(), ENOTDIR);
}

TEST(LockFile, HolderKilledReleasesTheLock) {
  TempRuntimeDir tmp;
  std::string path = tmp.file("KAZAGENT");
  Result<LockFile> mine = LockFile::create(path);
  ASSERT_TRUE(mine.ok());
  pid_t holder = holdInChild(path);
  EXPECT_FALSE(*mine->tryLock());
  ASSERT_EQ(::kill(holder, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  // Blocking: the kernel must have released it, or this hangs.
  EXPECT_TRUE(mine->lock().ok());
}

// lockUntil tries before it looks at the clock, gives up once the deadline
// has passed, and takes a lock freed while it waits.
TEST(LockFile, LockUntilTakesAFreeOrFreedLockAndGivesUpAtTheDeadline) {
  TempRuntimeDir tmp;
  std::string path = tmp.file("KAZAGENT");
  Result<LockFile> holder = LockFile::create(path);
  Result<LockFile> waiter = LockFile::open(path);
  ASSERT_TRUE(holder.ok() && waiter.ok());
  const auto past = std::chrono::steady_clock::now() - milliseconds(1);
  // A free lock is taken even with the deadline already past, because lockUntil tries before it
  // looks at the clock.
  ASSERT_TRUE(holder->lockUntil(past).ok()) << "a free lock is taken even when the time is up";

  const auto start = std::chrono::steady_clock::now();
  // With the holder keeping the lock, a 60 ms deadline ends in ETIMEDOUT, no lock held, and at
  // least 60 ms elapsed.
  Status late = waiter->lockUntil(start + milliseconds(60));
  EXPECT_EQ(late.err(), ETIMEDOUT) << late.message();
  EXPECT_FALSE(waiter->held());
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(60)) << "gave up before the deadline";

  SysCalls table = realSysCalls();
  int sleeps = 0;
  // Each pause must stay within kLockRetryMax. The holder unlocks during the eighth sleep, so the
  // next try succeeds and the count stays at 8; usleep keeps real time moving.
  table.sleep = [&](std::chrono::nanoseconds pause) {
    EXPECT_LE(pause, LockFile::kLockRetryMax);
    if (++sleeps == 8) {
      EXPECT_TRUE(holder->unlock().ok());
    }
    ::usleep(100);
  };
  ScopedSysCalls scope(table);
  Status taken = waiter->lockUntil(std::chrono::steady_clock::now() + std::chrono::seconds(60));
  EXPECT_TRUE(taken.ok()) << taken.message();
  EXPECT_EQ(sleeps, 8);
  // The waiter now holds the lock, so the old holder cannot take it back.
  EXPECT_FALSE(*holder->tryLock());
}

// Members initialise in declaration order, so tmp exists before path is built from it. SetUp
// replaces sleep in the table with a counter that calls on_sleep, before each test installs the
// table.
struct DenyWriteFixture : ::testing::Test {
  TempRuntimeDir tmp;
  std::string path = tmp.file("ZAVGERR.LOG");
  int sleeps = 0;
  std::function<void()> on_sleep = [] {};
  SysCalls table = realSysCalls();

  void SetUp() override {
    table.sleep = [this](std::chrono::nanoseconds) {
      ++sleeps;
      on_sleep();
    };
  }
};

TEST_F(DenyWriteFixture, BusyFileIsRetriedThenRefused) {
  ScopedSysCalls scope(table);
  Result<LockFile> outside = LockFile::create(path);
  ASSERT_TRUE(outside->lock().ok());
  // With three retries, the busy file costs three sleeps and then ends in EWOULDBLOCK.
  Result<UniqueFd> fd = openDenyWrite(path, {.retries = 3, .wait = milliseconds(100)});
  EXPECT_EQ(fd.err(), EWOULDBLOCK);
  EXPECT_EQ(sleeps, 3);
}

TEST_F(DenyWriteFixture, LockFreedDuringRetriesIsTaken) {
  ScopedSysCalls scope(table);
  Result<LockFile> outside = LockFile::create(path);
  ASSERT_TRUE(outside->lock().ok());
  // The lock is freed during the second sleep, so exactly two sleeps happen before openDenyWrite
  // takes it.
  on_sleep = [&] {
    if (sleeps == 2) {
      ASSERT_TRUE(outside->unlock().ok());
    }
  };
  Result<UniqueFd> fd = openDenyWrite(path, {.retries = 5, .wait = milliseconds(100)});
  ASSERT_TRUE(fd.ok()) << fd.status().message();
  EXPECT_EQ(sleeps, 2);
  EXPECT_FALSE(*outside->tryLock());  // now we hold it
}

// Another writer renames the file away between our open and our lock: we
// must end up writing to the new file, not the rotated one.
TEST_F(DenyWriteFixture, FileRotatedWhileLockingIsReopened) {
  int flocks = 0;
  std::string rotated = tmp.file("ZAVGERR.BAK");
  // The first flock renames the file aside and leaves a new empty one under the name. The
  // descriptor returned must match the inode now at path, after a second flock.
  table.flock = [&](int fd, int op) {
    if (++flocks == 1) {
      EXPECT_EQ(::rename(path.c_str(), rotated.c_str()), 0);
      ::close(::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    }
    return ::flock(fd, op);
  };
  ScopedSysCalls scope(table);
  Result<UniqueFd> fd = openDenyWrite(path, {});
  ASSERT_TRUE(fd.ok()) << fd.status().message();
  struct stat held {}, named {};
  ASSERT_EQ(::fstat(fd->get(), &held), 0);
  ASSERT_EQ(::stat(path.c_str(), &named), 0);
  EXPECT_EQ(held.st_ino, named.st_ino);
  EXPECT_EQ(flocks, 2);
}

TEST_F(DenyWriteFixture, FileRemovedWhileLockingIsRecreated) {
  int flocks = 0;
  table.flock = [&](int fd, int op) {
    // The first flock removes the file; openDenyWrite must recreate it at path.
    if (++flocks == 1) ::unlink(path.c_str());
    return ::flock(fd, op);
  };
  ScopedSysCalls scope(table);
  Result<UniqueFd> fd = openDenyWrite(path, {});
  ASSERT_TRUE(fd.ok()) << fd.status().message();
  EXPECT_TRUE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace zav::platform
