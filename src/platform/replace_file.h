// Whole-file replacement: the new content goes to a fresh temporary file
// beside the target (same directory, so the rename stays on one file system),
// is written whole and synced, and the temporary is then renamed over the
// target. A reader sees the old file or the new one, never a half-written
// one; a symbolic link planted at the name is replaced, never written
// through. Used for the service point name file "HXSRVPNT.NAM"; meant for
// every file a program rewrites whole (installer, service build settings).
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "platform/status.h"

namespace zav::platform {

// Replaces the file at `path` with exactly `data`, mode `mode` (the umask is
// not applied). On failure the old file is left as it was and the temporary
// file removed; the Status names the failed step.
Status replaceFile(const std::string& path, std::string_view data, mode_t mode = 0644);

}  // namespace zav::platform
