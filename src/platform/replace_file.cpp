// Whole-file replacement through a temporary file, fsync and rename, every
// call through the system-call table.
#include "platform/replace_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>

#include "platform/file_io.h"
#include "platform/syscalls.h"
#include "platform/unique_fd.h"

namespace zav::platform {
namespace {

// A name beside `path` nobody else uses at the moment: six letters or digits
// from the process, a counter and the clock. O_EXCL makes sure of it.
std::string temporaryName(const std::string& path, unsigned attempt) {
  // Shared by every call and thread, so two calls at the same clock tick still start from
  // different seeds.
  static std::atomic<unsigned> counter{0};
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned long long seed = static_cast<unsigned long long>(getpid()) * 1000003ULL +
                            counter.fetch_add(1) * 7919ULL + attempt +
                            static_cast<unsigned long long>(
                                std::chrono::steady_clock::now().time_since_epoch().count());
  std::string name = path + ".";
  for (int i = 0; i < 6; ++i) {
    // Each step takes the lowest base-62 digit of the seed: sizeof counts the array's terminating
    // zero, so the divisor is 62.
    name += kChars[seed % (sizeof kChars - 1)];
    seed /= sizeof kChars - 1;
  }
  return name;
}

Result<UniqueFd> createTemporary(const std::string& path, std::string* name) {
  for (unsigned attempt = 0;; ++attempt) {
    *name = temporaryName(path, attempt);
    // O_EXCL with O_NOFOLLOW fails on any entry already at the name, a link included, so only a
    // file this call created is ever written, and it starts at most 0600 until fchmod.
    const int fd = sys().open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return UniqueFd(fd);
    // EEXIST (the name is taken) or EINTR tries a fresh name; any other error, or the 101st
    // failure, gives up and names the last name tried.
    if ((errno != EEXIST && errno != EINTR) || attempt >= 100) return Status::sysError("open", *name, errno);
  }
}

Status writeSyncClose(UniqueFd fd, const std::string& name, std::string_view data, mode_t mode) {
  // fchmod sets `mode` exactly, without the umask that applied to the create.
  if (sys().fchmod(fd.get(), mode) != 0) return Status::sysError("fchmod", name, errno);
  if (Status written = writeAll(fd.get(), data, name); !written.ok()) return written;
  if (sys().fsync(fd.get()) != 0) return Status::sysError("fsync", name, errno);
  // Released before closing so UniqueFd does not close the descriptor a second time and close's
  // own error can be reported; EINTR from close is not counted as a failure.
  const int closing = fd.release();
  if (sys().close(closing) != 0 && errno != EINTR) return Status::sysError("close", name, errno);
  return {};
}

}  // namespace

Status replaceFile(const std::string& path, std::string_view data, mode_t mode) {
  std::string temp;
  auto fd = createTemporary(path, &temp);
  if (!fd.ok()) return fd.status();
  Status done = writeSyncClose(std::move(*fd), temp, data, mode);
  // Renamed only once the data is written and synced; the rename swaps in the new file in one
  // step, over whatever entry stood at `path`.
  if (done.ok() && sys().rename(temp.c_str(), path.c_str()) != 0) done = Status::sysError("rename", path, errno);
  // Any failed step after the create unlinks the temporary, so `path` keeps its old content.
  if (!done.ok()) sys().unlink(temp.c_str());
  return done;
}

}  // namespace zav::platform
