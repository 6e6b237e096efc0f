// DriveMap: the installer's drive letters on Linux. ZAV_DRIVES gives each
// letter a directory ("A=/media/floppy,C=/srv/c:hpfs:free=4096"); a legacy
// path such as "C:\KORVAL\BIN" becomes a path under that directory, and ".."
// never climbs above it. Each drive carries its file-system kind (short 8.3
// names unless ":hpfs") and an optional quota of free 512-byte sectors that
// the installer's own writes use up, so a full disk can be tested without a
// small file system.
//
// The map is read once at start and then only looked up; the quota counters
// and the remembered directory listings are the changing parts, both safe
// to use from several threads and shared by copies of the map.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace zav::install {

struct Drive {
  char letter = 'C';             // upper case
  std::string root;              // absolute Linux directory, no trailing "/"
  bool hpfs = false;             // long names allowed
  std::optional<uint64_t> quota_sectors;  // ":free=N"
};

class DriveMap {
 public:
  // Parses the ZAV_DRIVES form. An empty text gives an empty map. EINVAL
  // with a message naming the bad entry otherwise.
  static platform::Result<DriveMap> parse(std::string_view text);
  // The map of $ZAV_DRIVES; when unset, "C" is the root directory "/".
  static platform::Result<DriveMap> fromEnvironment();

  const Drive* find(char letter) const;
  bool has(char letter) const { return find(letter) != nullptr; }
  bool isHpfs(char letter) const;
  std::vector<char> letters() const;

  // The Linux path of a legacy path. "X:..." names drive X; a path without
  // a drive is taken on `current` (its leading "\" optional). "\" and "/"
  // both separate; "." is dropped; ".." stops at the drive's root. A name
  // that does not exist with that case but with another is taken as it
  // exists (legacy file names ignore case). ENOENT: no such drive.
  platform::Result<std::string> toHost(std::string_view legacy, char current = 'C') const;

  // The legacy form ("C:\KORVAL") of a Linux path inside a drive; nothing
  // when it lies in none.
  std::optional<std::string> toLegacy(const std::string& host) const;

  // Quota accounting for the installer's own writes. `reserve` takes
  // `bytes` (rounded up to sectors) from the drive's quota; false when the
  // quota would go below zero (the write must fail with ENOSPC). Drives
  // without a quota always accept. `release` gives back what a failed or
  // replaced write had taken.
  bool reserve(char letter, uint64_t bytes) const;
  void release(char letter, uint64_t bytes) const;

  // Free 512-byte sectors of the drive: what is left of the quota, else
  // what the file system reports.
  uint64_t freeSectors(char letter) const;

  // While on, toHost matches names regardless of case against one listing
  // of each directory plus the names it has handed out since, rather than
  // reading the directory at every look-up (a copy of thousands of files
  // into one directory). For a phase where this process is the only writer
  // of the directories it looks in: forgetNames() whenever another program
  // or the user may have changed one.
  void rememberNames(bool on) const;
  void forgetNames() const;

 private:
  struct Entry {
    Drive drive;
    std::shared_ptr<std::atomic<int64_t>> left;  // sectors left of the quota
  };
  struct Listings;
  const Entry* entry(char letter) const;
  std::string matchCase(const std::string& dir, const std::string& name) const;
  std::vector<Entry> entries_;
  std::shared_ptr<Listings> listings_;
};

// Splits a legacy path into its drive letter (upper case, 0 when none).
char driveOf(std::string_view legacy);

// `path` made absolute the way the command processor reads it with
// `current` ("C:\KORVAL", absolute) as the current directory: "X:\..." stays
// as it is; "\..." lies on the current drive; "X:NAME" lies in the current
// directory when X is the current drive, else in X's root (the only
// directory of another drive the installer makes current); any other name
// lies in `current`. An empty path is `current` itself. "/" counts as "\".
std::string resolveLegacy(std::string_view path, std::string_view current);

}  // namespace zav::install
