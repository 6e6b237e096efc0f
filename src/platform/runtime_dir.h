// The runtime directory that holds every named resource of the system, and
// the mapping from legacy resource names ("\pipe\KAZPIPE") to paths in it.
//
// The directory is `$ZAV_RUNTIME_DIR`, else `$XDG_RUNTIME_DIR/zav`, else
// `/tmp/zav-<uid>`. It is created with mode 0700 when missing and refused
// (EPERM, with a message saying why) when it is not a directory owned by the
// user or is writable by group or others, or when the path to it passes
// through a symbolic link owned by anyone but us or root. It is looked up on
// every call, so a test may point ZAV_RUNTIME_DIR elsewhere at any time.
#pragma once

#include <string>
#include <string_view>

#include "platform/status.h"

namespace zav::platform {

// The runtime directory, created and checked.
Result<std::string> runtimeDir();

// Refuses (EPERM, ENOTDIR, or the failing call's errno; the message starts
// with `what` and `dir`) a directory another user could change: one that is
// not a directory, is owned by neither us nor (with `rootMayOwn`) root, or is
// writable by group or others, and any path to it through a symbolic link
// owned by neither us nor root. `dir` is absolute. The check also refuses a
// path that does not exist.
Status checkPrivateDir(const std::string& dir, std::string_view what, bool rootMayOwn);

// The path a legacy name stands for under `root`: the leading backslash is
// dropped, every other backslash becomes '/', case is kept. Refuses (EINVAL)
// an empty name, empty components and "." or ".." components, so a name can
// never leave `root`. Touches nothing on disk.
Result<std::string> mapLegacyName(std::string_view root, std::string_view legacy_name);

// The path of a legacy name under the runtime directory, with its parent
// directories created (mode 0700). The resource itself is not created.
Result<std::string> resourcePath(std::string_view legacy_name);

}  // namespace zav::platform
