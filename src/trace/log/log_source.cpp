#include "trace/log/log_source.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "platform/file_io.h"
#include "platform/read_file.h"
#include "platform/runtime_dir.h"
#include "platform/syscalls.h"
#include "trace/kernel/zavgrasi.h"

namespace zav::logread {

namespace {

using platform::Result;
using platform::Status;

std::string fieldText(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

void namesFor(const std::string& dir, const std::string& base, std::string* log, std::string* bak) {
  std::string name = dir + base;
  const size_t sep = name.rfind('/');
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && (sep == std::string::npos || dot > sep)) name.resize(dot);
  *log = name + ".LOG";
  *bak = name + ".BAK";
}

// Reads from `fd` to its end, appending to `out`.
Status readToEnd(int fd, std::string& out, const std::string& what) {
  char chunk[65536];
  for (;;) {
    auto n = platform::readSome(fd, chunk, sizeof chunk, what);
    if (!n.ok()) return n.status();
    if (*n == 0) return Status();
    out.append(chunk, *n);
  }
}

Result<std::string> segmentPath() {
  // Looked up without creating anything: a reader must not make a block.
  auto rt = platform::runtimeDir();
  if (!rt.ok()) return rt.status();
  return platform::mapLegacyName(*rt, "\\SHAREMEM\\OXM\\ZAVG\\RAS\\MEMORY");
}

// The live block's header, when a valid one exists.
bool readBlockHeader(ZRAS_TRACE_BUFFER_CB_DEF* cb, std::string* whole) {
  auto path = segmentPath();
  if (!path.ok()) return false;
  auto bytes = readFile(*path);
  if (!bytes.ok() || bytes->size() < sizeof *cb) return false;
  std::memcpy(static_cast<void*>(cb), bytes->data(), sizeof *cb);
  if (cb->buffer_cb_level != ZRAS_CB_LEVEL || std::memcmp(cb->cb_id, ZRAS_CB_ID, sizeof cb->cb_id) != 0) return false;
  if (whole != nullptr) *whole = std::move(*bytes);
  return true;
}

}  // namespace

LogNames kernelLogNames(const std::string& dir) {
  std::string path, traceBase = "ZAVTRACE", errorBase = "ZAVERROR";
  ZRAS_TRACE_BUFFER_CB_DEF cb{};
  if (readBlockHeader(&cb, nullptr)) {
    path = fieldText(cb.log_path, sizeof cb.log_path);
    if (cb.trace_file_name[0] != '\0') traceBase = fieldText(cb.trace_file_name, sizeof cb.trace_file_name);
    if (cb.error_file_name[0] != '\0') errorBase = fieldText(cb.error_file_name, sizeof cb.error_file_name);
  }
  if (path.empty()) {
    const char* env = std::getenv("ZAV_LOG_DIR");
    if (env != nullptr && *env != '\0') {
      path = env;
    } else {
      auto rt = platform::runtimeDir();
      path = (rt.ok() ? *rt : std::string(".")) + "/log";
    }
  }
  if (!dir.empty()) path = dir;
  if (path.back() != '/') path += '/';
  LogNames names;
  namesFor(path, traceBase, &names.traceLog, &names.traceBak);
  namesFor(path, errorBase, &names.errorLog, &names.errorBak);
  namesFor(path, "ZAVAPPS", &names.appsLog, &names.appsBak);
  return names;
}

Result<std::string> readFile(const std::string& path) {
  return platform::readFile(path, kLogReadLimit, O_NOFOLLOW);
}

Result<std::string> liveTraceBuffer() {
  ZRAS_TRACE_BUFFER_CB_DEF cb{};
  std::string whole;
  if (!readBlockHeader(&cb, &whole)) {
    return Status::error(ENOENT, "no trace buffer: no program has registered with the RAS kernel here");
  }
  const uint64_t begin = cb.trace_buffer, end = cb.trace_buffer_ptr;
  if (begin > end || end > whole.size()) return Status::error(EINVAL, "the live block's buffer offsets are not valid");
  return whole.substr(begin, end - begin);
}

LogFollower::LogFollower(std::string path, bool fromStart) : path_(std::move(path)) {
  reopen();
  if (!fromStart) {
    std::vector<LogRecord> seen;  // walked past, so a half-written last record is kept whole
    drain(seen, false);
  }
}

void LogFollower::reopen() {
  fd_.reset();
  pending_.clear();
  offset_ = 0;
  // A FIFO or a device planted at the name is never read (it would hang
  // or never end): it is passed over like a file not there yet.
  auto fd = platform::openRegularFile(path_, O_NOFOLLOW);
  if (!fd.ok()) return;  // not there yet: looked for again at the next poll
  struct stat st {};
  if (platform::sys().fstat(fd->get(), &st) != 0) return;
  inode_ = st.st_ino;
  device_ = st.st_dev;
  fd_ = std::move(*fd);
}

void LogFollower::drain(std::vector<LogRecord>& out, bool complete) {
  if (fd_.valid() && !readToEnd(fd_.get(), pending_, path_).ok()) complete = true;
  RecordWalker walker(pending_, offset_, complete);
  while (auto record = walker.next()) out.push_back(std::move(*record));
  offset_ += walker.consumed();
  pending_.erase(0, walker.consumed());
}

std::vector<LogRecord> LogFollower::poll() {
  std::vector<LogRecord> out;
  if (!fd_.valid()) {
    reopen();
    if (!fd_.valid()) return out;
  }
  drain(out, false);
  struct stat now {};
  const bool gone = platform::sys().stat(path_.c_str(), &now) != 0;
  if (gone || now.st_ino != inode_ || now.st_dev != device_) {
    // Rotated away (or removed): what the old file holds is all it will.
    drain(out, true);
    reopen();
    if (fd_.valid()) drain(out, false);
  } else if (static_cast<uint64_t>(now.st_size) < offset_ + pending_.size()) {
    reopen();  // cut back: start again from its beginning
    drain(out, false);
  }
  return out;
}

}  // namespace zav::logread
