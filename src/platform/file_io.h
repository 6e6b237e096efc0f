// Whole-buffer reads and writes over the system-call table: interrupted calls
// (EINTR) are retried, short writes continued, and any other failure (ENOSPC,
// EPIPE from a peer that has gone, ...) is reported with its errno. `what`
// names the file or peer in the error message.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"
#include "platform/unique_fd.h"

namespace zav::platform {

// Writes all of `data` to `fd`.
Status writeAll(int fd, std::string_view data, std::string_view what);

// Reads up to `count` bytes into `buf`; returns how many (0 at end of file).
// Retries EINTR; EAGAIN on a non-blocking descriptor is reported as an error.
Result<size_t> readSome(int fd, void* buf, size_t count, std::string_view what);

// Opens `path` close-on-exec (O_CLOEXEC is always added), retrying EINTR.
Result<UniqueFd> openFile(const std::string& path, int flags, mode_t mode = 0600);

// Creates `path` and every missing parent with mode 0700 (like mkdir -p).
Status makeDirs(const std::string& path);

// The names in directory `dir`, in the order the file system gives them,
// without "." and "..".
Result<std::vector<std::string>> listDirectory(const std::string& dir);

// `path` with every link, "." and ".." resolved (realpath(3)); the path must exist.
Result<std::string> canonicalPath(const std::string& path);

}  // namespace zav::platform
