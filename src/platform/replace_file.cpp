// Whole-file replacement through a temporary file and rename.
#include "platform/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

bool zavReplaceFileAtomically(const char* path, const char* text) {
  std::string temp = std::string(path) + ".XXXXXX";
  const int fd = mkostemp(temp.data(), O_CLOEXEC);  // a new file: never follows a link
  if (fd < 0) return false;
  bool ok = fchmod(fd, 0644) == 0;
  const size_t length = std::strlen(text);
  for (size_t done = 0; ok && done < length;) {
    const ssize_t n = write(fd, text + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  ok = fsync(fd) == 0 && ok;
  ok = close(fd) == 0 && ok;
  if (ok && rename(temp.c_str(), path) == 0) return true;
  unlink(temp.c_str());
  return false;
}
