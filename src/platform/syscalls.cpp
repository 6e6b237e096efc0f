/*
 * Builds the table of real system calls and decides which table sys() hands out. realSysCalls
 * fills every entry; some are lambdas that fix one signature, such as open, fcntl and ioctl taking
 * their optional argument always and pidfd_open going through syscall(SYS_pidfd_open). realTable
 * builds that real table once, on first use. current points at a table a ScopedSysCalls installed,
 * and sys() falls back to the real table while it is null. Each ScopedSysCalls remembers the
 * pointer it replaced and puts it back when destroyed, so nested scopes must end in reverse order.
 */
#include "platform/syscalls.h"

#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

namespace zav::platform {

SysCalls realSysCalls() {
  SysCalls t;
  t.open = [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); };
  t.close = ::close;
  t.read = ::read;
  t.write = ::write;
  t.flock = ::flock;
  t.fstat = [](int fd, struct stat* st) { return ::fstat(fd, st); };
  t.stat = [](const char* path, struct stat* st) { return ::stat(path, st); };
  t.lstat = [](const char* path, struct stat* st) { return ::lstat(path, st); };
  t.chmod = ::chmod;
  t.readlink = ::readlink;
  t.mkdir = ::mkdir;
  t.mkfifo = ::mkfifo;
  t.rename = ::rename;
  t.unlink = ::unlink;
  t.ftruncate = ::ftruncate;
  t.lseek = ::lseek;
  t.fsync = ::fsync;
  t.syncfs = ::syncfs;
  t.fchmod = ::fchmod;
  t.copy_file_range = ::copy_file_range;
  t.posix_fallocate = ::posix_fallocate;
  t.mmap = ::mmap;
  t.munmap = ::munmap;
  t.madvise = ::madvise;
  t.pipe2 = ::pipe2;
  t.posix_spawnp = ::posix_spawnp;
  t.waitpid = ::waitpid;
  t.kill = ::kill;
  t.poll = ::poll;
  // syscall returns long; the cast keeps the int convention of the other entries, -1 with errno
  // set on failure.
  t.pidfd_open = [](pid_t pid, unsigned flags) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, flags)); };
  t.sigaction = [](int signal, const struct sigaction* action, struct sigaction* previous) {
    return ::sigaction(signal, action, previous);
  };
  t.fcntl = [](int fd, int command, int arg) { return ::fcntl(fd, command, arg); };
  t.dup2 = ::dup2;
  t.ioctl = [](int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); };
  t.isatty = ::isatty;
  t.chdir = ::chdir;
  t.getcwd = ::getcwd;
  t.access = ::access;
  t.realpath = ::realpath;
  t.statvfs = [](const char* path, struct statvfs* st) { return ::statvfs(path, st); };
  t.opendir = ::opendir;
  t.readdir = ::readdir;
  t.closedir = ::closedir;
  t.socket = ::socket;
  t.bind = ::bind;
  t.listen = ::listen;
  t.accept4 = ::accept4;
  t.connect = ::connect;
  t.sendto = ::sendto;
  t.recv = ::recv;
  t.setsockopt = ::setsockopt;
  t.getsockopt = ::getsockopt;
  t.getsockname = ::getsockname;
  t.getpeername = ::getpeername;
  t.sleep = [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); };
  return t;
}

namespace {

const SysCalls& realTable() {
  // A function-local static, so it is built exactly once, with thread-safe initialisation, the
  // first time sys() runs without an installed table.
  static const SysCalls table = realSysCalls();
  return table;
}

// Null means no table is installed. The release store and acquire load let sys() see a table that
// is already fully built.
std::atomic<const SysCalls*> current{nullptr};

}  // namespace

const SysCalls& sys() {
  const SysCalls* t = current.load(std::memory_order_acquire);
  return t != nullptr ? *t : realTable();
}

// The old pointer is read before the store, so the destructor restores exactly what was in force:
// null for the real table, or an outer scope's table.
ScopedSysCalls::ScopedSysCalls(SysCalls table)
    : table_(std::move(table)), previous_(current.load(std::memory_order_acquire)) {
  // &table_ stays valid for the object's lifetime because the class can be neither copied nor
  // moved.
  current.store(&table_, std::memory_order_release);
}

ScopedSysCalls::~ScopedSysCalls() { current.store(previous_, std::memory_order_release); }

}  // namespace zav::platform
