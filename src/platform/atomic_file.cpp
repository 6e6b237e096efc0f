// AtomicFileWriter: temporary file, size check, fsync, rename, directory fsync.
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <limits>
#include <optional>

#include "platform/file_io.h"
#include "platform/syscalls.h"

namespace zav::platform {
namespace {

std::atomic<unsigned> counter{0};

}  // namespace

constexpr std::string_view kTempMarker = ".~zavtmp.";

std::string tempPrefix(const std::string& target) { return target + std::string(kTempMarker); }

namespace {

// A decimal number of 1 to 10 digits without a leading zero (or "0" alone).
std::optional<unsigned long> decimal(std::string_view digits) {
  if (digits.empty() || digits.size() > 10 || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
  unsigned long value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  return value;
}

}  // namespace

pid_t tempOwner(std::string_view name) {
  const size_t marker = name.rfind(kTempMarker);
  if (marker == std::string_view::npos || marker == 0) return 0;
  std::string_view rest = name.substr(marker + kTempMarker.size());
  const size_t dot = rest.find('.');
  if (dot == std::string_view::npos) return 0;
  auto pid = decimal(rest.substr(0, dot));
  auto n = decimal(rest.substr(dot + 1));
  if (!pid || !n || *pid == 0 || *pid > static_cast<unsigned long>(std::numeric_limits<pid_t>::max())) return 0;
  return static_cast<pid_t>(*pid);
}

void removeStaleTemps(const std::string& dir) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const pid_t owner = tempOwner(name);
    if (owner == 0) continue;
    // Only a process that is gone: kill(pid, 0) fails with ESRCH. EPERM
    // means a live process of another user, and its file stays.
    if (sys().kill(owner, 0) == 0 || errno != ESRCH) continue;
    struct stat st {};
    const std::string path = it->path().string();
    if (sys().lstat(path.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) || st.st_uid != geteuid()) continue;
    (void)sys().unlink(path.c_str());
  }
}

std::string directoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

Result<AtomicFileWriter> AtomicFileWriter::create(const std::string& target, mode_t mode) {
  // The process id names our temporaries; a name taken all the same (a
  // forked child) is passed over by O_EXCL.
  static const pid_t pid = getpid();
  for (int attempt = 0;; ++attempt) {
    std::string temp = tempPrefix(target) + std::to_string(pid) + "." + std::to_string(counter++);
    auto fd = openFile(temp, O_WRONLY | O_CREAT | O_EXCL, mode);
    if (fd.ok()) return AtomicFileWriter(target, temp, std::move(*fd));
    if (fd.err() != EEXIST || attempt > 100) return fd.status();
  }
}

AtomicFileWriter::AtomicFileWriter(AtomicFileWriter&& other) noexcept
    : target_(std::move(other.target_)),
      temp_(std::move(other.temp_)),
      fd_(std::move(other.fd_)),
      size_(other.size_),
      device_(other.device_),
      done_(other.done_) {
  other.done_ = true;
}

AtomicFileWriter::~AtomicFileWriter() { abort(); }

Status AtomicFileWriter::write(std::string_view data) {
  Status s = writeAll(fd_.get(), data, temp_);
  if (s.ok()) size_ += data.size();
  return s;
}

Status AtomicFileWriter::checkSize() {
  struct stat st{};
  if (sys().fstat(fd_.get(), &st) != 0) return Status::sysError("fstat", temp_, errno);
  device_ = st.st_dev;
  if (static_cast<uint64_t>(st.st_size) != size_)
    return Status::error(EIO, temp_ + ": holds " + std::to_string(st.st_size) + " bytes, " +
                                  std::to_string(size_) + " were written");
  return {};
}

Status AtomicFileWriter::seal() {
  if (Status s = checkSize(); !s.ok()) return s;
  fd_.reset();
  return {};
}

Status AtomicFileWriter::publish() {
  if (done_) return Status::error(EINVAL, temp_ + ": already published or removed");
  if (sys().rename(temp_.c_str(), target_.c_str()) != 0) return Status::sysError("rename", target_, errno);
  done_ = true;
  return {};
}

Status AtomicFileWriter::commit() {
  if (Status s = checkSize(); !s.ok()) return s;
  if (sys().fsync(fd_.get()) != 0) return Status::sysError("fsync", temp_, errno);
  fd_.reset();
  if (Status s = publish(); !s.ok()) return s;
  // The rename itself is made durable by syncing the directory; a failure
  // here leaves either the old or the new file, both whole.
  auto dir = openFile(directoryOf(target_), O_RDONLY | O_DIRECTORY);
  if (dir.ok()) (void)sys().fsync(dir->get());
  return {};
}

void AtomicFileWriter::abort() {
  if (done_) return;
  fd_.reset();
  (void)sys().unlink(temp_.c_str());
  done_ = true;
}

}  // namespace zav::platform
