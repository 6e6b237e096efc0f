// Failures injected through the system-call table: interrupted calls are
// retried, real failures reach the caller with their errno and a message that
// names the call and its value.
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/child_process.h"
#include "platform/file_io.h"
#include "platform/lock_file.h"
#include "platform/shared_mapping.h"
#include "platform/syscalls.h"
#include "temp_runtime.h"

namespace zav::platform {
namespace {

// Makes the Nth call (1-based) of an entry fail with `err`; others pass through.
template <class Fn>
Fn failOnCall(Fn real, int n, int err, int& calls, bool returns_errno = false) {
  // The closure holds `calls` by reference, so the counter must outlive the table and the test can
  // read how many times the entry ran. With returns_errno set, the error comes back as the return
  // value, the way posix_fallocate and posix_spawnp report it, and errno is left alone.
  return [real, n, err, &calls, returns_errno](auto... args) {
    // Pre-increment makes the count 1-based: with n = 2 the first call goes to `real` and the
    // second fails.
    if (++calls == n) {
      // Each return casts to the real call's return type so that all three returns of the lambda
      // deduce the same type.
      if (returns_errno) return static_cast<decltype(real(args...))>(err);
      errno = err;
      return static_cast<decltype(real(args...))>(-1);
    }
    return real(args...);
  };
}

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(FaultInjection, WriteAllRetriesInterruptsAndReportsFullDisk) {
  struct Case {
    int fail_on;
    int err;
    bool ok;
    const char* why;
  };
  // EINTR cases are expected to be retried until all ten bytes are written; ENOSPC and EPIPE are
  // expected to reach the caller.
  const Case cases[] = {
      {1, EINTR, true, "interrupted before anything was written"},
      {2, EINTR, true, "interrupted after a short write"},
      {1, ENOSPC, false, "disk full"},
      {2, EPIPE, false, "reader gone"},
  };
  for (const Case& c : cases) {
    TempRuntimeDir tmp;
    std::string path = tmp.file("out");
    SysCalls t = realSysCalls();
    int calls = 0;
    // Short writes of at most 3 bytes, so every case takes several calls.
    auto shortWrite = [](int fd, const void* b, size_t n) { return ::write(fd, b, std::min<size_t>(n, 3)); };
    // Wrapping in std::function makes Fn a type the generic failing lambda can convert to; the
    // bare shortWrite closure type would not accept it.
    t.write = failOnCall(std::function<ssize_t(int, const void*, size_t)>(shortWrite), c.fail_on, c.err, calls);
    ScopedSysCalls scope(t);
    Result<UniqueFd> fd = openFile(path, O_WRONLY | O_CREAT);
    ASSERT_TRUE(fd.ok());
    Status s = writeAll(fd->get(), "0123456789", path);
    EXPECT_EQ(s.ok(), c.ok) << c.why;
    if (c.ok) {
      EXPECT_EQ(slurp(path), "0123456789") << c.why;
    } else {
      EXPECT_EQ(s.err(), c.err) << c.why;
      // rfind(prefix, 0) == 0 is a starts-with test: the message must begin with "write(<path>):
      // ".
      EXPECT_EQ(s.message().rfind("write(" + path + "): ", 0), 0u) << s.message();
    }
  }
}

TEST(FaultInjection, LockWaitInterruptedIsResumed) {
  TempRuntimeDir tmp;
  SysCalls t = realSysCalls();
  int calls = 0;
  t.flock = failOnCall(t.flock, 1, EINTR, calls);
  ScopedSysCalls scope(t);
  Result<LockFile> lock = LockFile::create(tmp.file("L"));
  ASSERT_TRUE(lock.ok());
  EXPECT_TRUE(lock->lock().ok());
  // Two calls: the interrupted one and the retry that takes the lock.
  EXPECT_EQ(calls, 2);
}

TEST(FaultInjection, SharedMemorySizingFailures) {
  struct Case {
    const char* entry;
    int err;
    bool ok;
    const char* why;
  };
  const Case cases[] = {
      {"ftruncate", EINTR, true, "interrupted sizing is retried"},
      {"ftruncate", ENOSPC, false, "no room to size the file"},
      {"posix_fallocate", ENOSPC, false, "no room to reserve the pages"},
      {"posix_fallocate", EOPNOTSUPP, true, "file system cannot reserve"},
      {"mmap", ENOMEM, false, "no address space"},
  };
  for (const Case& c : cases) {
    TempRuntimeDir tmp;
    std::string path = tmp.file("MEMORY");
    SysCalls t = realSysCalls();
    int calls = 0;
    std::string entry = c.entry;
    if (entry == "ftruncate") t.ftruncate = failOnCall(t.ftruncate, 1, c.err, calls);
    // Only the entry named by the case is wrapped; posix_fallocate reports its error as the return
    // value, hence returns_errno.
    if (entry == "posix_fallocate") t.posix_fallocate = failOnCall(t.posix_fallocate, 1, c.err, calls, true);
    if (entry == "mmap") {
      auto real = t.mmap;
      // failOnCall cannot turn -1 into a pointer, so mmap gets its own lambda that fails only the
      // first call with MAP_FAILED.
      t.mmap = [&](void* a, size_t l, int p, int f, int fd, off_t o) -> void* {
        if (++calls > 1) return real(a, l, p, f, fd, o);
        errno = c.err;
        return MAP_FAILED;
      };
    }
    ScopedSysCalls scope(t);
    Result<SharedMapping> m = SharedMapping::openOrCreate(path, 8192);
    EXPECT_EQ(m.ok(), c.ok) << c.why;
    if (!c.ok) {
      EXPECT_EQ(m.err(), c.err) << c.why;
      // The message must contain the call and the path, for example "ftruncate(<path>)".
      EXPECT_NE(m.status().message().find(entry + "(" + path + ")"), std::string::npos)
          << m.status().message();
    } else {
      EXPECT_EQ(m->size(), 8192u) << c.why;
    }
  }
}

TEST(FaultInjection, FileThatCouldNotBeSizedIsNotLeftBehind) {
  TempRuntimeDir tmp;
  std::string path = tmp.file("MEMORY");
  SysCalls t = realSysCalls();
  int calls = 0;
  t.posix_fallocate = failOnCall(t.posix_fallocate, 1, ENOSPC, calls, true);
  {
    ScopedSysCalls scope(t);
    EXPECT_FALSE(SharedMapping::openOrCreate(path, 4096).ok());
  }
  // The retry sits outside the braces, so it runs after `scope` has ended. created() being true
  // shows the failed attempt left no file behind.
  Result<SharedMapping> retry = SharedMapping::openOrCreate(path, 4096);
  ASSERT_TRUE(retry.ok());
  EXPECT_TRUE(retry->created());
}

TEST(FaultInjection, ProgramStartFailuresAreReported) {
  struct Case {
    const char* entry;
    int err;
  };
  const Case cases[] = {{"pipe2", EMFILE}, {"posix_spawnp", EAGAIN}};
  for (const Case& c : cases) {
    SysCalls t = realSysCalls();
    int calls = 0;
    if (std::string(c.entry) == "pipe2") t.pipe2 = failOnCall(t.pipe2, 1, c.err, calls);
    if (std::string(c.entry) == "posix_spawnp") {
      t.posix_spawnp = failOnCall(t.posix_spawnp, 1, c.err, calls, true);
    }
    ScopedSysCalls scope(t);
    Result<ChildProcess> child = ChildProcess::start({"true"});
    EXPECT_EQ(child.err(), c.err) << c.entry;
    // The message must start with the call name and the program, for example "pipe2(true)".
    EXPECT_EQ(child.status().message().rfind(std::string(c.entry) + "(true)", 0), 0u)
        << child.status().message();
  }
}

}  // namespace
}  // namespace zav::platform
