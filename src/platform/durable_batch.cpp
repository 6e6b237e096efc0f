// DurableBatch: stage unsynced, sync once, rename all, sync once more.
#include "platform/durable_batch.h"

#include <fcntl.h>

#include <cerrno>

#include "platform/file_io.h"
#include "platform/syscalls.h"

namespace zav::platform {

Status DurableBatch::stage(AtomicFileWriter w, std::string what, std::function<void()> undo) {
  if (Status s = w.seal(); !s.ok()) return s;
  if (!file_systems_.count(w.device())) {
    auto dir = openFile(directoryOf(w.target()), O_RDONLY | O_DIRECTORY);
    if (!dir.ok()) return dir.status();
    file_systems_.emplace(w.device(), std::move(*dir));
  }
  bytes_ += w.size();
  targets_.insert(w.target());
  staged_.push_back({std::move(w), std::move(what), std::move(undo)});
  return {};
}

bool DurableBatch::pending(const std::string& target) const { return targets_.count(target) != 0; }

Status DurableBatch::syncAll() {
  for (auto& [dev, dir] : file_systems_)
    if (sys().syncfs(dir.get()) != 0) return Status::sysError("syncfs", "staged files", errno);
  return {};
}

std::vector<DurableBatch::Failure> DurableBatch::finish() {
  std::vector<Failure> failed;
  // Data first: a rename must never make a name point at unwritten blocks.
  Status synced = empty() ? Status{} : syncAll();
  for (Staged& s : staged_) {
    Status st = synced.ok() ? s.writer.publish() : synced;
    if (st.ok()) continue;
    s.writer.abort();
    if (s.undo) s.undo();
    failed.push_back({std::move(s.what), std::move(st)});
  }
  // Then the renames; a failure here leaves each name old or new, whole.
  if (synced.ok() && !empty()) (void)syncAll();
  staged_.clear();
  targets_.clear();
  file_systems_.clear();
  bytes_ = 0;
  return failed;
}

}  // namespace zav::platform
