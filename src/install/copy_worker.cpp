// The copy thread's steps.
#include "install/copy_worker.h"

#include <algorithm>

#include "install/strings.h"
#include "platform/clock.h"
#include "platform/fifo_event.h"

namespace zav::install {

// Cuts after the last "\", "/" or ":". "A:PROG.EXE" gives "PROG.EXE", and a name with none of
// these comes back whole.
std::string baseName(const std::string& legacy) {
  size_t slash = legacy.find_last_of("\\/:");
  return slash == std::string::npos ? legacy : legacy.substr(slash + 1);
}

void CopyWorker::start() { thread_ = std::thread([this] { run(); }); }

// The flag is set before the unpacker is killed and the prompt woken, so the woken thread sees
// cancelled() and returns instead of asking for the diskette again.
void CopyWorker::stop() {
  s_.cancel->store(true);
  unpacker_.kill();
  {
    std::lock_guard lock(mutex_);
    answer_ready_ = true;
  }
  answered_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::string CopyWorker::source() const {
  std::lock_guard lock(mutex_);
  return s_.source;
}

void CopyWorker::accept(const std::string& entered) {
  // An empty entry means the root of A:. A trailing "\" is added so that source() + name forms a
  // path.
  std::string dir = entered.empty() ? "A:\\" : entered;
  if (dir.back() != '\\') dir += '\\';
  {
    std::lock_guard lock(mutex_);
    s_.source = dir;
    answer_ready_ = true;
  }
  answered_.notify_all();
}

void CopyWorker::cancel() {
  s_.cancel->store(true);
  {
    std::lock_guard lock(mutex_);
    answer_ready_ = true;
  }
  answered_.notify_all();
}

void CopyWorker::sleepUnlessCancelled(std::chrono::milliseconds d) {
  std::unique_lock lock(mutex_);
  // Returns early only when the flag is set and a notify wakes the wait, as cancel() and stop()
  // do. A flag set without a notify is seen only at the timeout.
  answered_.wait_for(lock, d, [this] { return cancelled(); });
}

void CopyWorker::stopNetwork() {
  queue_.post(UiMessage::status("Stopping the Korvalent Network Interface..."));
  // The pause follows only a successful post of the event semaphore. The interface is signalled,
  // and nothing waits for an answer beyond this pause.
  if (s_.actions->stop_network && !s_.network_semaphore.empty() &&
      platform::postFifoEvent(s_.network_semaphore).ok())
    sleepUnlessCancelled(platform::scaled(s_.network_wait));
}

bool CopyWorker::waitForSource(int disk, const std::string& name, std::string& legacy,
                               SourceFile& found) {
  while (true) {
    legacy = source() + name;
    auto host = s_.drives->toHost(legacy);
    // The existence test's look is the one the copy goes by.
    if (auto seen = host.ok() ? lookAt(*host) : std::nullopt) {
      found = std::move(*seen);
      return true;
    }
    // The user may take a while, or stop here for good: what is copied so far lands now.
    publishStaged();
    const auto& labels = s_.actions->labels;
    // Labels are indexed by diskette number from 1, so disk 2 shows labels[1]. A disk beyond the
    // script's labels is shown by its number.
    std::string label = static_cast<size_t>(disk) <= labels.size() ? labels[static_cast<size_t>(disk - 1)]
                                                                   : std::to_string(disk);
    {
      std::lock_guard lock(mutex_);
      // Cleared before the prompt is posted, so an answer that comes right after the post is not
      // lost, and a stale answer from an earlier prompt cannot end this wait.
      answer_ready_ = false;
    }
    queue_.post(UiMessage::needDisk(formatText(installString(str::kInsertDisk), {label}), disk, legacy, source()));
    std::unique_lock lock(mutex_);
    answered_.wait(lock, [this] { return answer_ready_; });
    // After accept() the loop forms the path again from the new source directory and looks again.
    if (cancelled()) return false;
    s_.drives->forgetNames();  // another diskette, or the same one changed
  }
}

void CopyWorker::failed(const std::string& verb, const std::string& what, const std::string& why) {
  s_.log("Unable to " + verb + " " + what + ": " + why);
  failures_.push_back(what);
}

bool CopyWorker::copyEntry(const FileEntry& e, const std::string& legacy, const SourceFile& from,
                           const std::string& target) {
  queue_.post(UiMessage::status(formatText(installString(str::kCopying), {legacy, target})));
  // The destination keeps the source's last component. Target "C:\KORVAL" with source
  // "DISK1\PROG.EXE" gives "C:\KORVAL\PROG.EXE".
  std::string dest_legacy = target + "\\" + baseName(e.source);
  const std::string what = legacy + " to " + dest_legacy;
  auto dest = s_.drives->toHost(dest_legacy);
  if (!dest.ok()) {
    failed("copy", what, dest.status().message());
    // A per-file failure returns true: it is recorded, and the work goes on with the next entry.
    return true;
  }
  // A file copied twice in one batch: the first copy lands before the second starts.
  if (batch_.pending(*dest)) publishStaged();
  platform::Status st = copyFileAtomic(from, *dest, {s_.drives, driveOf(dest_legacy)}, s_.cancel,
                                       {&batch_, what});
  if (st.ok()) {
    if (batch_.full()) publishStaged();
    // A successful copy still returns false once an earlier publish has found the disk full.
    return !disk_full_.load();
  }
  if (st.err() == ECANCELED) return false;
  // A full disk ends all work. It is logged but not added to failures_; run() reports it through
  // UM_DISK_FULL instead.
  if (st.err() == ENOSPC || st.err() == EDQUOT) {
    s_.log("Unable to copy " + what + ": " + st.message());
    disk_full_.store(true);
    return false;
  }
  failed("copy", what, st.message());
  return true;
}

bool CopyWorker::unpackEntry(const std::string& legacy, const std::string& path,
                             const std::string& target) {
  queue_.post(UiMessage::status(formatText(installString(str::kUnpacking), {legacy, target})));
  // The archive may hold names copied just before; those land first.
  publishStaged();
  const std::string what = legacy + " to " + target;
  auto dest = s_.drives->toHost(target);
  if (!dest.ok()) {
    failed("unpack", what, dest.status().message());
    return true;
  }
  char drive = driveOf(target);
  std::vector<std::string> env;
  if (const Drive* d = s_.drives->find(drive); d && d->quota_sectors)
    env.push_back("ZAV_UNPACK_LIMIT=" + std::to_string(s_.drives->freeSectors(drive) * 512));
  auto r = unpacker_.run({s_.unpacker, path, *dest}, env);
  s_.drives->forgetNames();  // the unpacker has written names of its own
  if (cancelled()) return false;
  if (!r.ok()) {
    failed("unpack", what, r.status().message());
    return true;
  }
  if (r->success()) return true;
  const std::string why = "UNPACK.EXE ended with " + r->describe();
  // Exit code 2 or 4 counts as a full disk only when fewer than 2048 sectors are free on the
  // install-to drive. Otherwise it is an ordinary failed entry.
  if (r->exited() && (r->code() == 2 || r->code() == 4) &&
      s_.drives->freeSectors(driveOf(s_.install_to)) < 2048) {
    s_.log("Unable to unpack " + what + ": " + why);
    disk_full_.store(true);
    return false;
  }
  failed("unpack", what, why);
  return true;
}

bool CopyWorker::doEntry(int disk, const FileEntry& e) {
  // A relative target lies in the install-to directory, the current one.
  std::string target = resolveLegacy(e.target, s_.install_to);
  while (target.size() > 3 && target.back() == '\\') target.pop_back();
  std::string legacy;
  SourceFile from;
  switch (e.kind) {
    case FileKind::kListed:
      // Listed entries copy nothing but still count toward the percent figure.
      return true;
    case FileKind::kCopyIfPresent: {
      legacy = source() + e.source;
      auto host = s_.drives->toHost(legacy);
      auto seen = host.ok() ? lookAt(*host) : std::nullopt;
      // A copy-if-present entry never asks for a diskette: a missing source is passed over without
      // a log line.
      if (!seen) return true;
      return copyEntry(e, legacy, *seen, target);
    }
    case FileKind::kCopy:
      if (!waitForSource(disk, e.source, legacy, from)) return false;
      return copyEntry(e, legacy, from, target);
    case FileKind::kUnpack:
      if (!waitForSource(disk, e.source, legacy, from)) return false;
      return unpackEntry(legacy, from.path, target);
  }
  return true;
}

void CopyWorker::publishStaged() {
  for (auto& f : batch_.finish()) {
    // Copies that fail at publish are sorted like direct copy failures: a full disk sets
    // disk_full_, and any other error joins failures_.
    if (f.status.err() == ENOSPC || f.status.err() == EDQUOT) {
      s_.log("Unable to copy " + f.what + ": " + f.status.message());
      disk_full_.store(true);
    } else {
      failed("copy", f.what, f.status.message());
    }
  }
}

void CopyWorker::run() {
  // Only this thread writes the directories it copies into until it ends.
  struct Listings {
    const DriveMap* drives;
    // Name remembering is on only while this thread runs. The destructor turns it off on every
    // return path.
    explicit Listings(const DriveMap* d) : drives(d) { drives->rememberNames(true); }
    ~Listings() { drives->rememberNames(false); }
  } listings(s_.drives);
  stopNetwork();
  size_t total = 0;
  // total counts the entries of every list in disks, including lists beyond the label count. When
  // total is 0, the inner loop never runs, so the division below never sees it.
  for (const auto& list : s_.actions->disks) total += list.size();
  size_t done = 0;
  std::string last_percent;
  const size_t disks = std::min<size_t>(s_.actions->labels.size(), kMaxDisks);
  for (size_t d = 0; d < disks && !cancelled(); ++d) {
    for (const FileEntry& e : s_.actions->disks[d]) {
      if (cancelled()) break;
      if (!doEntry(static_cast<int>(d + 1), e)) break;
      // The same figure again says nothing (a package of many small files).
      std::string percent = percentText(static_cast<int>(done * 100 / total));
      if (percent != last_percent) queue_.post(UiMessage::percent(percent));
      last_percent = std::move(percent);
      ++done;
    }
    // Each diskette's copies land before the next diskette begins. A cancel or a full disk stops
    // the work after this publish.
    publishStaged();
    if (cancelled() || disk_full_.load()) break;
  }
  publishStaged();
  if (disk_full_.load()) {
    queue_.post(UiMessage::diskFull());
    return;
  }
  // A short pause before closing, skipped on cancel. A disk-full run posts UM_DISK_FULL instead of
  // UM_CLOSE.
  if (!cancelled()) sleepUnlessCancelled(platform::scaled(std::chrono::milliseconds(500)));
  queue_.post(UiMessage::close());
}

}  // namespace zav::install
