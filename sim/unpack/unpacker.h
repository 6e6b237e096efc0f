// Unpacker: the work of UNPACK.EXE, one archive (tar, tar.gz, zip) unpacked
// into a target directory, safe against a hostile archive and whole-or-
// nothing per file.
//
// - Only regular files, directories and symbolic links are made (a hard
//   link becomes a copy of the file it names); device nodes, FIFOs and
//   sockets are refused. Permissions keep the 0777 bits only (no set-uid,
//   set-gid or sticky bit); an existing directory, the target itself
//   included, is never changed; nothing is given away (no chown).
// - A member's name is refused when it is absolute or holds "..". Its
//   directories are walked without following a link: a link met on the way
//   refuses the member, so nothing is ever written through a link.
// - A link is refused when its text, followed from its directory through
//   the links already on disk, leaves the target; once everything is
//   unpacked, every link this run made is followed again against what is
//   then on disk, and one that leaves the target is removed.
// - A file is written to a temporary name beside it and checked; files are
//   published in batches: the file systems are synced once, each file is
//   renamed over its name in archive order, and synced once more. A batch
//   is published when it is full, before a member that touches the name of
//   a file still waiting in it (a link, a directory, a file under it, a
//   hard link to it), at the end, and when the unpack stops. Any failure to
//   write (a full disk included) stops the unpack and leaves that file old
//   (or none), its temporary removed; the whole files before it are
//   published. Temporaries an earlier, killed unpacker left are removed
//   from each directory before the first write into it.
//
// Every system call goes through the platform's table, so tests can make
// any write fail.
#pragma once

#include <sys/types.h>

#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/durable_batch.h"

struct archive;
struct archive_entry;

namespace zav::unpack {

// UNPACK.EXE's result codes.
enum ResultCode : int {
  kOk = 0,
  kUsage = 1,
  kDiskFull = 2,     // the target disk is full (or the room given is used up)
  kBadArchive = 3,   // the archive cannot be read
  kWriteFailed = 4,  // another failure to write
  kRefused = 5,      // unpacked, but unsafe members were refused
};

class Unpacker {
 public:
  // `target`: the directory to unpack into (made when missing). `limit`:
  // the bytes of file data that may be written (< 0: no limit); more fails
  // as a full disk would. Problems are reported, one line each, to `err`.
  Unpacker(std::string target, long long limit, std::ostream& err);

  // Unpacks the archive at `source` (a regular file); returns a ResultCode.
  int run(const std::string& source);

 private:
  using Parts = std::vector<std::string>;
  int extract(struct archive* in);
  // Publishes the batch; the first failure's result, else kOk.
  int publish();
  // Publishes the batch first when a waiting file has the name of
  // parts[0..i] for some i (the member itself, or a directory on its way).
  int settle(const Parts& parts);
  int member(struct archive* in, struct archive_entry* entry);
  int refuse(std::string_view name, std::string_view why);
  int writeFailure(std::string_view name, int err, const std::string& message);
  // Walks (and makes) the directories of `parts` without following links.
  int enterParents(const Parts& parts, std::string_view name);
  int makeDirectory(const Parts& parts, mode_t mode, std::string_view name);
  int writeFile(struct archive* in, const Parts& parts, mode_t mode, long long size, std::string_view name);
  // Puts the whole file `w` into the batch under `path`.
  int stage(platform::AtomicFileWriter w, const std::string& path, std::string_view name);
  int copyHardLink(const Parts& parts, const Parts& from, std::string_view name);
  int makeLink(const Parts& parts, const std::string& text, std::string_view name);
  // Whether `text`, followed from the directory `at` through the links on
  // disk, stays inside the target; `at` ends where it leads.
  bool followInside(Parts& at, std::string_view text, int& budget) const;
  bool linkStaysInside(const Parts& link) const;
  int recheckLinks();
  void cleanOnce(const std::string& dir);
  std::string pathOf(const Parts& parts, size_t count) const;
  std::string pathOf(const Parts& parts) const { return pathOf(parts, parts.size()); }

  std::string root_;
  long long limit_;
  long long written_ = 0;
  std::ostream& err_;
  std::set<std::string> cleaned_;  // directories cleared of stale temporaries
  std::vector<Parts> links_;       // the links this run made
  platform::DurableBatch batch_;   // whole files waiting to be published
  std::set<std::string> waiting_;  // their names
};

// A member name split into its components ("." and empty ones dropped);
// false when it is absolute or holds "..".
bool splitMemberName(std::string_view name, std::vector<std::string>& parts);

}  // namespace zav::unpack
