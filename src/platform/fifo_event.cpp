/*
 * Uses a named pipe as an event shared between processes: open() creates the FIFO if needed and
 * holds it read-write, postFifoEvent() writes one byte, wait() consumes one byte or times out, and
 * reset() drains pending posts. Because the holder keeps a write side open, reads never see end of
 * file, and posts made while nobody waits stay buffered.
 */
#include "platform/fifo_event.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "platform/clock.h"
#include "platform/file_io.h"
#include "platform/syscalls.h"

namespace zav::platform {

Result<FifoEvent> FifoEvent::open(const std::string& path) {
  if (sys().mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST) {
    return Status::sysError("mkfifo", path, errno);
  }
  // Read-write: the open never blocks, and posts survive while we hold it.
  Result<UniqueFd> fd = openFile(path, O_RDWR | O_NONBLOCK);
  if (!fd.ok()) return fd.status();
  struct stat st {};
  if (sys().fstat(fd->get(), &st) != 0) return Status::sysError("fstat", path, errno);
  // EEXIST from mkfifo does not say what exists at the path, so a non-FIFO file there is refused.
  if (!S_ISFIFO(st.st_mode)) return Status::error(EINVAL, path + " is not a FIFO");
  return FifoEvent(std::move(*fd));
}

Result<bool> FifoEvent::wait(std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const bool forever = timeout.count() < 0;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    char byte;
    // The descriptor is non-blocking, so EAGAIN means no post yet; each successful read consumes
    // exactly one post.
    ssize_t n = sys().read(fd_.get(), &byte, 1);
    if (n == 1) return true;
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
      return Status::sysError("read", "event FIFO", errno);
    }
    // -1 makes poll wait without limit. A finite wait returns false once the time left rounds to
    // 0.
    int left = -1;
    if (!forever) {
      left = millisUntil(deadline);
      if (left == 0) return false;
    }
    struct pollfd p = {fd_.get(), POLLIN, 0};
    if (sys().poll(&p, 1, left) < 0 && errno != EINTR) {
      return Status::sysError("poll", "event FIFO", errno);
    }
  }
}

void FifoEvent::reset() {
  char buf[256];
  // Reads until EAGAIN, so every post made so far is discarded.
  while (sys().read(fd_.get(), buf, sizeof buf) > 0) {
  }
}

Status postFifoEvent(const std::string& path) {
  // Write-only and non-blocking: ENXIO instead of waiting for a reader.
  Result<UniqueFd> fd = openFile(path, O_WRONLY | O_NONBLOCK);
  if (!fd.ok()) return fd.status();
  struct stat st {};
  if (sys().fstat(fd->get(), &st) != 0) return Status::sysError("fstat", path, errno);
  if (!S_ISFIFO(st.st_mode)) return Status::error(EINVAL, path + " is not a FIFO");
  const char byte = 1;
  for (;;) {
    if (sys().write(fd->get(), &byte, 1) == 1) return {};
    if (errno == EAGAIN) return {};  // full of posts already
    if (errno != EINTR) return Status::sysError("write", path, errno);
  }
}

}  // namespace zav::platform
