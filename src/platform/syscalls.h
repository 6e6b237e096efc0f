// SysCalls: the table of operating-system calls the platform layer makes.
// Production uses the real calls; a test swaps in a table whose entries fail
// on the Nth call (EINTR, ENOSPC, a peer that has gone) so every error path
// runs. Each entry behaves exactly like the call of the same name: same
// arguments, same return convention (posix_spawnp and posix_fallocate return
// an error number; getcwd, realpath, opendir and readdir return null; the
// others return -1 and set errno). Variadic calls take their one optional
// argument always (fcntl's int, ioctl's pointer).
//
// The table is process-wide. Swap it only while no other thread uses the
// platform layer (a test's set-up, before it starts threads).
#pragma once

#include <chrono>
#include <functional>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

namespace zav::platform {

struct SysCalls {
  std::function<int(const char* path, int flags, mode_t mode)> open;
  std::function<int(int fd)> close;
  std::function<ssize_t(int fd, void* buf, size_t count)> read;
  std::function<ssize_t(int fd, const void* buf, size_t count)> write;
  std::function<int(int fd, int operation)> flock;
  std::function<int(int fd, struct stat* st)> fstat;
  std::function<int(const char* path, struct stat* st)> stat;
  std::function<int(const char* path, struct stat* st)> lstat;
  std::function<int(const char* path, mode_t mode)> chmod;
  std::function<ssize_t(const char* path, char* buf, size_t size)> readlink;
  std::function<int(const char* path, mode_t mode)> mkdir;
  std::function<int(const char* path, mode_t mode)> mkfifo;
  std::function<int(const char* from, const char* to)> rename;
  std::function<int(const char* path)> unlink;
  std::function<int(int fd, off_t length)> ftruncate;
  std::function<off_t(int fd, off_t offset, int whence)> lseek;
  std::function<int(int fd)> fsync;
  std::function<int(int fd)> syncfs;
  std::function<int(int fd, mode_t mode)> fchmod;
  std::function<ssize_t(int fd_in, off_t* off_in, int fd_out, off_t* off_out, size_t len,
                        unsigned flags)>
      copy_file_range;
  std::function<int(int fd, off_t offset, off_t length)> posix_fallocate;
  std::function<void*(void* addr, size_t length, int prot, int flags, int fd, off_t offset)> mmap;
  std::function<int(void* addr, size_t length)> munmap;
  std::function<int(void* addr, size_t length, int advice)> madvise;
  std::function<int(int fds[2], int flags)> pipe2;
  std::function<int(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
                    const posix_spawnattr_t* attr, char* const argv[], char* const envp[])>
      posix_spawnp;
  std::function<pid_t(pid_t pid, int* status, int options)> waitpid;
  std::function<int(pid_t pid, int sig)> kill;
  std::function<int(struct pollfd* fds, nfds_t count, int timeout_ms)> poll;
  // A process descriptor: readable once the process has ended (Linux 5.3).
  std::function<int(pid_t pid, unsigned flags)> pidfd_open;
  std::function<int(int signal, const struct sigaction* action, struct sigaction* previous)> sigaction;
  // Descriptors and terminals.
  std::function<int(int fd, int command, int arg)> fcntl;
  std::function<int(int from, int to)> dup2;
  std::function<int(int fd, unsigned long request, void* arg)> ioctl;
  std::function<int(int fd)> isatty;
  // Directories and file systems.
  std::function<int(const char* path)> chdir;
  std::function<char*(char* buf, size_t size)> getcwd;
  std::function<int(const char* path, int mode)> access;
  std::function<char*(const char* path, char* resolved)> realpath;
  std::function<int(const char* path, struct statvfs* st)> statvfs;
  std::function<DIR*(const char* path)> opendir;
  std::function<struct dirent*(DIR* dir)> readdir;
  std::function<int(DIR* dir)> closedir;
  // Sockets (the service build's TCP ports, service-manager notifications).
  std::function<int(int domain, int type, int protocol)> socket;
  std::function<int(int fd, const sockaddr* addr, socklen_t length)> bind;
  std::function<int(int fd, int backlog)> listen;
  std::function<int(int fd, sockaddr* addr, socklen_t* length, int flags)> accept4;
  std::function<int(int fd, const sockaddr* addr, socklen_t length)> connect;
  std::function<ssize_t(int fd, const void* buf, size_t count, int flags, const sockaddr* to,
                        socklen_t length)>
      sendto;
  std::function<ssize_t(int fd, void* buf, size_t count, int flags)> recv;
  std::function<int(int fd, int level, int name, const void* value, socklen_t length)> setsockopt;
  std::function<int(int fd, int level, int name, void* value, socklen_t* length)> getsockopt;
  std::function<int(int fd, sockaddr* addr, socklen_t* length)> getsockname;
  std::function<int(int fd, sockaddr* addr, socklen_t* length)> getpeername;
  // Not a system call in one piece, but tests must be able to skip waits.
  std::function<void(std::chrono::nanoseconds duration)> sleep;
};

// The table filled with the real calls.
SysCalls realSysCalls();

// The table in force.
const SysCalls& sys();

// Puts `table` in force for its own lifetime and restores the previous one.
// Typical test use: copy realSysCalls(), replace one entry, install.
class ScopedSysCalls {
 public:
  explicit ScopedSysCalls(SysCalls table);
  ~ScopedSysCalls();
  ScopedSysCalls(const ScopedSysCalls&) = delete;
  ScopedSysCalls& operator=(const ScopedSysCalls&) = delete;

 private:
  SysCalls table_;
  const SysCalls* previous_;
};

}  // namespace zav::platform
