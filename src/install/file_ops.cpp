// Whole-or-nothing copies and rewrites.
#include "install/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <set>
#include <vector>

#include "platform/file_io.h"
#include "platform/read_file.h"
#include "platform/atomic_file.h"
#include "platform/syscalls.h"

namespace zav::install {
namespace {

using platform::Status;

constexpr size_t kChunk = 16u << 20;

// Copies the rest of `in` into the writer: copy_file_range in chunks, plain
// reads and writes where the file systems do not support it.
// The source is copied as long as it was when opened (`size`); one that
// shrinks meanwhile ends where it ends.
Status copyData(int in, uint64_t size, platform::AtomicFileWriter& w, const std::string& from,
                const std::atomic<bool>* cancel) {
  bool plain = false;
  std::vector<char> buf;
  while (true) {
    if (cancel && cancel->load()) return Status::error(ECANCELED, "copy of " + from + " cancelled");
    if (!plain) {
      if (w.size() >= size) return {};
      ssize_t n = platform::sys().copy_file_range(in, nullptr, w.fd(), nullptr,
                                                  std::min<uint64_t>(kChunk, size - w.size()), 0);
      if (n > 0) {
        w.wrote(static_cast<uint64_t>(n));
        continue;
      }
      if (n == 0) return {};
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
        return Status::sysError("copy_file_range", from, errno);
      plain = true;
      buf.resize(1u << 20);
    }
    auto n = platform::readSome(in, buf.data(), buf.size(), from);
    if (!n.ok()) return n.status();
    if (*n == 0) return {};
    if (Status s = w.write(std::string_view(buf.data(), *n)); !s.ok()) return s;
  }
}

}  // namespace

Status makeLevels(const std::string& path) {
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos < path.size() && path[pos] != '/') continue;
    std::string level = path.substr(0, pos);
    if (platform::sys().mkdir(level.c_str(), 0755) == 0 || errno == EEXIST) continue;
    return Status::sysError("mkdir", level, errno);
  }
  return {};
}

bool pathExists(const std::string& path) {
  struct stat st{};
  return platform::sys().stat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path) {
  struct stat st{};
  return platform::sys().stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

uint64_t fileSize(const std::string& path) {
  struct stat st{};
  if (platform::sys().stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<uint64_t>(st.st_size);
}

namespace {

// Directories this run has cleaned. A directory is cleaned the first time
// the run writes into it, before any temporary of its own can be there;
// cleaning it again for every file would read the whole directory each time.
std::mutex cleaned_mutex;
std::set<std::string> cleaned;

bool firstVisit(const std::string& dir) {
  std::lock_guard lock(cleaned_mutex);
  return cleaned.insert(std::filesystem::path(dir).lexically_normal().string()).second;
}

}  // namespace

void removeStaleTemps(const std::string& path) {
  std::string dir = platform::directoryOf(path);
  if (firstVisit(dir)) platform::removeStaleTemps(dir);
}

void removeStaleTempsIn(const std::string& dir) {
  (void)firstVisit(dir);
  platform::removeStaleTemps(dir);
}

namespace {

// The copy from the opened source `in` (its status `st`).
Status copyOpened(int in, const struct stat& st, const std::string& from, const std::string& to,
                  QuotaTarget quota, const std::atomic<bool>* cancel, Deferred deferred) {
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  const uint64_t old_size = quota.counted() ? fileSize(to) : 0;
  if (quota.drives && !quota.drives->reserve(quota.letter, size))
    return Status::sysError("write", to, ENOSPC);
  removeStaleTemps(to);
  auto w = platform::AtomicFileWriter::create(to, (st.st_mode & 0777) | S_IWUSR);
  Status s = w.ok() ? copyData(in, size, *w, from, cancel) : w.status();
  if (s.ok() && deferred.batch) {
    // Not published after all: the old file stays, so does its space.
    auto undo = [quota, size, old_size] {
      if (!quota.drives) return;
      quota.drives->release(quota.letter, size);
      (void)quota.drives->reserve(quota.letter, old_size);
    };
    s = deferred.batch->stage(std::move(*w), std::move(deferred.what), undo);
  } else if (s.ok()) {
    s = w->commit();
  }
  if (!s.ok()) {
    if (w.ok()) w->abort();
    if (quota.drives) quota.drives->release(quota.letter, size);
    return s;
  }
  if (quota.drives) quota.drives->release(quota.letter, old_size);
  return {};
}

}  // namespace

std::optional<SourceFile> lookAt(const std::string& path) {
  SourceFile f{path, {}};
  if (platform::sys().stat(path.c_str(), &f.seen) != 0) return std::nullopt;
  return f;
}

Status copyFileAtomic(const std::string& from, const std::string& to, QuotaTarget quota,
                      const std::atomic<bool>* cancel, Deferred deferred) {
  // A FIFO or a device at the source name is refused without blocking.
  auto in = platform::openRegularFile(from);
  if (!in.ok()) return in.status();
  struct stat st{};
  if (platform::sys().fstat(in->get(), &st) != 0) return Status::sysError("fstat", from, errno);
  return copyOpened(in->get(), st, from, to, quota, cancel, std::move(deferred));
}

Status copyFileAtomic(const SourceFile& from, const std::string& to, QuotaTarget quota,
                      const std::atomic<bool>* cancel, Deferred deferred) {
  struct stat st{};
  auto in = platform::openRegularFile(from.path, from.seen, &st);
  if (!in.ok()) return in.status();
  return copyOpened(in->get(), st, from.path, to, quota, cancel, std::move(deferred));
}

Status writeFileAtomic(const std::string& to, std::string_view data, QuotaTarget quota) {
  const uint64_t old_size = quota.counted() ? fileSize(to) : 0;
  if (quota.drives && !quota.drives->reserve(quota.letter, data.size()))
    return Status::sysError("write", to, ENOSPC);
  removeStaleTemps(to);
  struct stat st{};
  mode_t mode = platform::sys().stat(to.c_str(), &st) == 0 ? (st.st_mode & 0777) | S_IWUSR : 0644;
  auto w = platform::AtomicFileWriter::create(to, mode);
  Status s = w.ok() ? w->write(data) : w.status();
  if (s.ok()) s = w->commit();
  if (!s.ok()) {
    if (quota.drives) quota.drives->release(quota.letter, data.size());
    return s;
  }
  if (quota.drives) quota.drives->release(quota.letter, old_size);
  return {};
}

}  // namespace zav::install
