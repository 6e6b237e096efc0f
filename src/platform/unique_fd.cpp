#include "platform/unique_fd.h"

#include "platform/syscalls.h"

namespace zav::platform {

void UniqueFd::reset(int fd) {
  // close() is never retried on EINTR: on Linux the descriptor is gone anyway.
  if (fd_ >= 0) sys().close(fd_);
  fd_ = fd;
}

}  // namespace zav::platform
