// Opening a file "deny-write": the writer takes an exclusive flock on it so
// other cooperating writers (log writers in other processes) wait their turn.
// A busy file is retried `retries` times, `wait` apart (the wait is divided by
// ZAV_TIME_SCALE). Once locked, the path is checked to still name the locked
// file: another process may have rotated it (renamed it away and started a new
// one) meanwhile; then the new file is opened and locked instead.
#pragma once

#include <chrono>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/status.h"
#include "platform/unique_fd.h"

namespace zav::platform {

struct DenyWriteOptions {
  int flags = O_WRONLY | O_CREAT | O_APPEND;  // O_CLOEXEC is always added
  mode_t mode = 0600;
  int retries = 0;  // further attempts after the first finds the file busy
  std::chrono::milliseconds wait{0};
};

// The locked descriptor; closing it releases the lock. EWOULDBLOCK when the
// file stayed busy through every retry.
Result<UniqueFd> openDenyWrite(const std::string& path, const DenyWriteOptions& options);
// The same; `held` receives the locked file's status, as the check that the
// path still names it found it (its type and size, without asking again).
Result<UniqueFd> openDenyWrite(const std::string& path, const DenyWriteOptions& options, struct stat* held);

}  // namespace zav::platform
