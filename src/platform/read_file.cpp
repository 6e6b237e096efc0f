// Non-blocking, regular-files-only, bounded reads.
#include "platform/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "platform/file_io.h"
#include "platform/syscalls.h"

namespace zav::platform {

namespace {

Result<UniqueFd> openLooked(const std::string& path, int extra_flags, struct stat* opened) {
  auto fd = openFile(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | extra_flags);
  if (!fd.ok()) return fd.status();
  if (sys().fstat(fd->get(), opened) != 0) return Status::sysError("fstat", path, errno);
  if (!S_ISREG(opened->st_mode)) return Status::error(EINVAL, path + ": not a regular file");
  return fd;
}

}  // namespace

Result<UniqueFd> openRegularFile(const std::string& path, int extra_flags) {
  // A look first, so that a device is not even opened (opening a terminal
  // or a tape has effects of its own); the descriptor's own type decides.
  struct stat before {};
  if (sys().stat(path.c_str(), &before) == 0 && !S_ISREG(before.st_mode))
    return Status::error(EINVAL, path + ": not a regular file");
  struct stat st {};
  return openLooked(path, extra_flags, &st);
}

Result<UniqueFd> openRegularFile(const std::string& path, const struct stat& looked, struct stat* opened) {
  if (!S_ISREG(looked.st_mode)) return Status::error(EINVAL, path + ": not a regular file");
  return openLooked(path, 0, opened);
}

Result<std::string> readFile(const std::string& path, size_t limit, int extra_flags) {
  auto fd = openRegularFile(path, extra_flags);
  if (!fd.ok()) return fd.status();
  return readOpenFile(fd->get(), path, limit);
}

Result<std::string> readOpenFile(int fd, const std::string& path, size_t limit) {
  auto tooLarge = [&] {
    return Status::error(EFBIG, path + ": larger than " + std::to_string(limit) + " bytes");
  };
  struct stat st {};
  if (sys().fstat(fd, &st) != 0) return Status::sysError("fstat", path, errno);
  if (static_cast<unsigned long long>(st.st_size) > limit) return tooLarge();
  std::string text;
  text.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  while (true) {
    // One byte past the limit tells a file that grew from one that ends there.
    const size_t want = std::min(sizeof buf, limit - text.size() + 1);
    auto n = readSome(fd, buf, want, path);
    if (!n.ok()) return n.status();
    if (*n == 0) return text;
    if (text.size() + *n > limit) return tooLarge();
    text.append(buf, *n);
  }
}

}  // namespace zav::platform
