// File work of the installer on Linux paths: copying a file whole-or-not-at-
// all (temporary file, checked, synced, renamed; the drive's quota charged;
// a cancel honoured between chunks), writing a file's new content the same
// way, creating a directory with its parents, and removing the temporary
// files a killed earlier run left behind.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "install/drive_map.h"
#include "platform/durable_batch.h"
#include "platform/status.h"

namespace zav::install {

// Where a write lands, for the quota: the drive map and the drive letter.
struct QuotaTarget {
  const DriveMap* drives = nullptr;
  char letter = 0;
  // Whether the drive has a quota to charge at all.
  bool counted() const {
    const Drive* d = drives ? drives->find(letter) : nullptr;
    return d && d->quota_sectors;
  }
};

// A copy whose sync and rename are left to a batch: it is staged in `batch`
// (named `what` in the batch's failures) and replaces `to` when the batch
// finishes. Without a batch the copy is synced and renamed at once.
struct Deferred {
  platform::DurableBatch* batch = nullptr;
  std::string what;
};

// A source file as its existence test saw it: a copy from it opens it
// without looking at the name again.
struct SourceFile {
  std::string path;
  struct stat seen {};
};
// `path` looked at; nothing when it does not exist (or cannot be looked at).
std::optional<SourceFile> lookAt(const std::string& path);

// Copies `from` to the file `to` (replacing it). The new file has the
// source's permissions with the owner's write bit set (the read-only
// attribute cleared). ENOSPC when the disk or the drive's quota is full,
// ECANCELED when `cancel` became true between chunks; `to` is then
// untouched and no temporary file is left.
platform::Status copyFileAtomic(const std::string& from, const std::string& to, QuotaTarget quota,
                                const std::atomic<bool>* cancel = nullptr, Deferred deferred = {});
// The same from a source just looked at (a file refused on what lookAt saw
// is not opened at all).
platform::Status copyFileAtomic(const SourceFile& from, const std::string& to, QuotaTarget quota,
                                const std::atomic<bool>* cancel = nullptr, Deferred deferred = {});

// Writes `data` as the whole new content of `to` (same guarantees).
platform::Status writeFileAtomic(const std::string& to, std::string_view data, QuotaTarget quota);

// Removes the temporary files a killed earlier run (or unpacker) left in the
// directory of `path` (platform::removeStaleTemps: only temporaries of a
// process that is gone, never a user's file); done once a run for each
// directory, at its first write.
void removeStaleTemps(const std::string& path);
// The same for `dir`, done now.
void removeStaleTempsIn(const std::string& dir);

// Creates `path` level by level (mode 0755); a level that exists is passed
// over, any other failure stops the walk.
platform::Status makeLevels(const std::string& path);

bool pathExists(const std::string& path);
bool isDirectory(const std::string& path);
uint64_t fileSize(const std::string& path);  // 0 when missing

}  // namespace zav::install
