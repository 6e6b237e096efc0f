// Reading input files that someone else may have put in place: a name that
// turns out to be a FIFO, a device (/dev/zero) or a directory must neither
// block the program nor fill its memory. The open never waits (O_NONBLOCK,
// O_NOCTTY), only a regular file is kept, and a whole-file read stops at a
// limit the caller chooses for that kind of file.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>

#include "platform/status.h"
#include "platform/unique_fd.h"

namespace zav::platform {

// Opens `path` read-only (close-on-exec, `extra_flags` added, e.g.
// O_NOFOLLOW) when it names a regular file. Anything else is refused with
// EINVAL and the message "<path>: not a regular file"; the open itself never
// blocks, so a FIFO without a writer is refused at once.
Result<UniqueFd> openRegularFile(const std::string& path, int extra_flags = 0);

// The same for a path the caller has just looked at with stat (`looked`, its
// existence test): refused without opening unless that was a regular file,
// and not looked at again. `opened` receives the descriptor's own status,
// which decides.
Result<UniqueFd> openRegularFile(const std::string& path, const struct stat& looked, struct stat* opened);

// The whole content of the regular file `path`, at most `limit` bytes: a
// larger file (also one that grows past the limit while it is read) is
// refused with EFBIG. Other failures as openRegularFile and readSome.
Result<std::string> readFile(const std::string& path, size_t limit, int extra_flags = 0);

// The same for a file the caller has opened already (with openRegularFile,
// to look at it first), read from its current offset; `path` names it in
// messages.
Result<std::string> readOpenFile(int fd, const std::string& path, size_t limit);

}  // namespace zav::platform
