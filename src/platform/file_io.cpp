/*
 * Wraps the system-call table's file calls so that callers get a Status or Result instead of a
 * bare errno. Each loop retries EINTR and turns any other failure into Status::sysError, naming
 * the call and the file. The functions share no state. The stream from opendir and the buffer from
 * realpath are held by unique_ptr deleters, so every return path closes or frees them.
 */
#include "platform/file_io.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/syscalls.h"

namespace zav::platform {

// Loops until the view is empty, dropping the n bytes written from its front each time: 10 written
// of 16 leaves 6 for the next call. Empty data writes nothing and succeeds.
Status writeAll(int fd, std::string_view data, std::string_view what) {
  while (!data.empty()) {
    ssize_t n = sys().write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::sysError("write", what, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Makes one read only: unlike writeAll, a short count is returned as it is and not continued.
Result<size_t> readSome(int fd, void* buf, size_t count, std::string_view what) {
  for (;;) {
    ssize_t n = sys().read(fd, buf, count);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return Status::sysError("read", what, errno);
  }
}

Result<UniqueFd> openFile(const std::string& path, int flags, mode_t mode) {
  for (;;) {
    int fd = sys().open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0) return UniqueFd(fd);
    if (errno != EINTR) return Status::sysError("open", path, errno);
  }
}

Status makeDirs(const std::string& path) {
  // Usually there already: one look instead of a mkdir per component.
  struct stat st {};
  if (sys().stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  // Walk every prefix ending at a '/' and then the whole path.
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    // For "/a/b" the prefixes tried are "/a" and then "/a/b". Starting at pos 1 means a leading
    // '/' never yields an empty prefix.
    if (pos < path.size() && path[pos] != '/') continue;
    std::string prefix = path.substr(0, pos);
    // A prefix that already exists, whether made earlier or meanwhile by another process, is not
    // an error.
    if (sys().mkdir(prefix.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return Status::sysError("mkdir", prefix, errno);
  }
  return {};
}

Result<std::vector<std::string>> listDirectory(const std::string& dir) {
  DIR* opened = sys().opendir(dir.c_str());
  if (opened == nullptr) return Status::sysError("opendir", dir, errno);
  // The deleter closes the stream on every return below, the readdir error included.
  const std::unique_ptr<DIR, void (*)(DIR*)> d(opened, [](DIR* p) { sys().closedir(p); });
  std::vector<std::string> names;
  for (;;) {
    errno = 0;  // readdir tells the end from a failure only by errno
    const dirent* e = sys().readdir(d.get());
    if (e == nullptr) {
      if (errno != 0) return Status::sysError("readdir", dir, errno);
      return names;
    }
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
}

Result<std::string> canonicalPath(const std::string& path) {
  // With a null buffer, realpath allocates the result itself; std::free releases it once it has
  // been copied into the string.
  const std::unique_ptr<char, void (*)(void*)> resolved(sys().realpath(path.c_str(), nullptr), std::free);
  if (!resolved) return Status::sysError("realpath", path, errno);
  return std::string(resolved.get());
}

}  // namespace zav::platform
