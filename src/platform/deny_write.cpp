#include "platform/deny_write.h"

#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/clock.h"
#include "platform/file_io.h"
#include "platform/syscalls.h"

namespace zav::platform {

namespace {

enum class Outcome { kLocked, kBusy, kRotated };

// Takes the lock without waiting; EINTR is retried.
Result<bool> tryExclusive(int fd, const std::string& path) {
  while (sys().flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) return Status::sysError("flock", path, errno);
  }
  return true;
}

// True when `path` still names the file open on `fd` (its status: `held`).
Result<bool> stillNamed(int fd, const std::string& path, struct stat& held) {
  struct stat named {};
  if (sys().fstat(fd, &held) != 0) return Status::sysError("fstat", path, errno);
  if (sys().stat(path.c_str(), &named) != 0) {
    if (errno == ENOENT) return false;  // renamed away, successor not yet made
    return Status::sysError("stat", path, errno);
  }
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

Result<Outcome> attempt(const std::string& path, const DenyWriteOptions& options, UniqueFd& out,
                        struct stat& held) {
  Result<UniqueFd> fd = openFile(path, options.flags, options.mode);
  if (!fd.ok()) return fd.status();
  Result<bool> locked = tryExclusive(fd->get(), path);
  if (!locked.ok()) return locked.status();
  if (!*locked) return Outcome::kBusy;
  Result<bool> same = stillNamed(fd->get(), path, held);
  if (!same.ok()) return same.status();
  if (!*same) return Outcome::kRotated;
  out = std::move(*fd);
  return Outcome::kLocked;
}

// A file may be rotated under us again and again only if something is badly
// wrong; do not chase it for ever.
constexpr int kMaxRotations = 16;

}  // namespace

Result<UniqueFd> openDenyWrite(const std::string& path, const DenyWriteOptions& options) {
  struct stat held {};
  return openDenyWrite(path, options, &held);
}

Result<UniqueFd> openDenyWrite(const std::string& path, const DenyWriteOptions& options, struct stat* held) {
  int busy = 0;
  int rotations = 0;
  for (;;) {
    UniqueFd fd;
    Result<Outcome> outcome = attempt(path, options, fd, *held);
    if (!outcome.ok()) return outcome.status();
    switch (*outcome) {
      case Outcome::kLocked:
        return fd;
      case Outcome::kRotated:
        if (++rotations > kMaxRotations) {
          return Status::error(ESTALE, "open " + path + ": rotated away " +
                                           std::to_string(rotations) + " times while locking");
        }
        continue;  // the new file is there now: no wait
      case Outcome::kBusy:
        if (busy++ >= options.retries) {
          return Status::error(EWOULDBLOCK, "flock(" + path + "): still locked by another after " +
                                                std::to_string(busy) + " attempts");
        }
        scaledSleep(options.wait);
        continue;
    }
  }
}

}  // namespace zav::platform
