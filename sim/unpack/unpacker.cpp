// The unpacker's member handling: names, directories, files, links.
#include "unpacker.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/atomic_file.h"
#include "platform/file_io.h"
#include "platform/read_file.h"
#include "platform/syscalls.h"

namespace zav::unpack {
namespace {

using platform::Status;
using platform::sys;

// Unpacks archive members one at a time into the target. Each name is split and checked, and its
// directories are walked or made without following links. Files are written through atomic
// temporaries and staged in a durable batch; links are made under temporary names and renamed into
// place. run opens the archive and the target, extract walks the headers and hands each to member,
// and every outcome passes through refuse or writeFailure into a ResultCode. waiting_ lets settle
// publish before a later member touches a staged name, links_ feeds the final recheck, and
// written_ counts all file data against limit_.
constexpr int kMaxLinksFollowed = 40;  // as the kernel's own limit
// Holes are filled in chunks of 64 KiB of zeros: a hole of 200 KiB takes four writes of 64, 64, 64
// and 8 KiB.
constexpr size_t kZeroChunk = 64u << 10;

// A quota hit counts as a full disk as well, so it gives kDiskFull rather than kWriteFailed.
bool noSpace(int err) { return err == ENOSPC || err == EDQUOT; }

// What lstat says is at `path`: 0 when nothing is there, else st_mode.
mode_t typeAt(const std::string& path) {
  // lstat, not stat: a link at path is reported as S_IFLNK and never followed. Any failure of
  // lstat reads as nothing being there.
  struct stat st {};
  if (sys().lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & S_IFMT;
}

// The target and its missing parents (mode 0755, as the installer makes
// directories); the target given may itself be a link the caller chose.
Status makeTarget(const std::string& path) {
  // Each prefix that ends just before a slash is made in turn, and then the whole path: for "/a/b"
  // the levels are "/a", then "/a/b". A doubled slash gives a repeated level, which EEXIST
  // absorbs.
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos < path.size() && path[pos] != '/') continue;
    const std::string level = path.substr(0, pos);
    if (sys().mkdir(level.c_str(), 0755) != 0 && errno != EEXIST) return Status::sysError("mkdir", level, errno);
  }
  struct stat st {};
  // stat, not lstat: a target that is a link to a directory is accepted.
  if (sys().stat(path.c_str(), &st) != 0) return Status::sysError("stat", path, errno);
  if (!S_ISDIR(st.st_mode)) return Status::error(ENOTDIR, path + ": not a directory");
  return {};
}

}  // namespace

// Walks the pieces between slashes, including an empty one after a trailing slash: "a/./b//c/"
// gives a, b, c. A name of only "." or "./" gives no parts and true, which member treats as the
// target directory itself.
bool splitMemberName(std::string_view name, std::vector<std::string>& parts) {
  parts.clear();
  if (name.empty() || name[0] == '/') return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    if (part == "..") return false;
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = end + 1;
  }
  return true;
}

// Trailing slashes are trimmed while more than one character remains: "out//" becomes "out", and
// "/" stays "/".
Unpacker::Unpacker(std::string target, long long limit, std::ostream& err)
    : root_(std::move(target)), limit_(limit), err_(err) {
  while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
}

// Joins the root and the first count parts: root "out", parts {a, b, c} and count 2 give
// "out/a/b".
std::string Unpacker::pathOf(const Parts& parts, size_t count) const {
  std::string path = root_;
  for (size_t i = 0; i < count; ++i) path += "/" + parts[i];
  return path;
}

// extract only notes kRefused and goes on with the next member, so a refusal never stops the
// unpack.
int Unpacker::refuse(std::string_view name, std::string_view why) {
  err_ << "UNPACK.EXE: refused member " << name << ": " << why << "\n";
  return kRefused;
}

// Any result other than kOk or kRefused ends extract's loop, so each call here ends the unpack.
int Unpacker::writeFailure(std::string_view name, int err, const std::string& message) {
  err_ << "UNPACK.EXE: " << name << ": " << message << "\n";
  return noSpace(err) ? kDiskFull : kWriteFailed;
}

// Only the first call for a directory clears it. Later files in the same directory therefore leave
// alone the temporaries this run has staged there.
void Unpacker::cleanOnce(const std::string& dir) {
  if (cleaned_.insert(dir).second) platform::removeStaleTemps(dir);
}

// The archive is opened before the target is made, so an unreadable source leaves the disk
// untouched. Only tar, GNU tar and zip are enabled, each optionally gzip-compressed.
int Unpacker::run(const std::string& source) {
  // A FIFO or a device named as the archive is refused, never waited on.
  auto fd = platform::openRegularFile(source);
  if (!fd.ok()) {
    err_ << "UNPACK.EXE: " << fd.status().message() << "\n";
    return kBadArchive;
  }
  if (Status made = makeTarget(root_); !made.ok()) {
    err_ << "UNPACK.EXE: cannot use target directory " << root_ << ": " << made.message() << "\n";
    return noSpace(made.err()) ? kDiskFull : kWriteFailed;
  }
  struct archive* in = archive_read_new();
  archive_read_support_format_tar(in);
  archive_read_support_format_gnutar(in);
  archive_read_support_format_zip(in);
  archive_read_support_filter_gzip(in);
  int result = kBadArchive;
  // 1 << 20 is the read block size, 1 MiB. The descriptor stays owned by fd and is closed when run
  // returns, after archive_read_free.
  if (archive_read_open_fd(in, fd->get(), 1 << 20) != ARCHIVE_OK) {
    err_ << "UNPACK.EXE: " << source << ": " << archive_error_string(in) << "\n";
  } else {
    result = extract(in);
  }
  archive_read_free(in);
  return result;
}

// Refusals only set a flag. The first other non-kOk result ends the loop. A header read with
// ARCHIVE_WARN is still used; only worse codes count as an unreadable archive.
int Unpacker::extract(struct archive* in) {
  bool refused = false;
  int failed = kOk;
  while (failed == kOk) {
    struct archive_entry* entry = nullptr;
    int r = archive_read_next_header(in, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) {
      err_ << "UNPACK.EXE: " << archive_error_string(in) << "\n";
      failed = kBadArchive;
      break;
    }
    const int done = member(in, entry);
    if (done == kRefused) refused = true;
    else failed = done;
  }
  // Also after a failure: the whole files before it are published, and the
  // links made so far must not lead outside.
  if (int published = publish(); failed == kOk) failed = published;
  // Runs after publish, so links are checked against the final files on disk. A removed link turns
  // an otherwise clean run into kRefused but never hides an earlier failure.
  if (recheckLinks() == kRefused) refused = true;
  if (failed != kOk) return failed;
  return refused ? kRefused : kOk;
}

// Each failure finish reports is written to err_, and the first one decides the result. waiting_
// is emptied in every case, so later members no longer wait on these names.
int Unpacker::publish() {
  int result = kOk;
  for (const auto& f : batch_.finish()) {
    const int r = writeFailure(f.what, f.status.err(), f.status.message());
    if (result == kOk) result = r;
  }
  waiting_.clear();
  return result;
}

// Every prefix of the name is tried, from parts[0] up to the whole name. For a/b/c, a file waiting
// at a/b makes the batch publish first, so the member then meets the real file on disk.
int Unpacker::settle(const Parts& parts) {
  if (waiting_.empty()) return kOk;
  for (size_t i = 1; i <= parts.size(); ++i) {
    if (waiting_.count(pathOf(parts, i))) return publish();
  }
  return kOk;
}

// The hard-link test comes before the type test, so a hard link's own file type is never used.
// Both the member's name and the linked name are settled, so the copy reads a file staged earlier
// only after it has been published.
int Unpacker::member(struct archive* in, struct archive_entry* entry) {
  const char* raw = archive_entry_pathname(entry);
  const std::string name = raw ? raw : "(no name)";
  Parts parts;
  if (!raw || !splitMemberName(name, parts)) return refuse(name, "absolute or holding \"..\"");
  if (int r = settle(parts); r != kOk) return r;
  const mode_t perm = archive_entry_perm(entry) & 0777;  // no set-uid, set-gid or sticky bit
  if (const char* hard = archive_entry_hardlink(entry)) {
    Parts from;
    // An empty linked name would be the target directory itself, so it is refused along with names
    // that leave the target.
    if (!splitMemberName(hard, from) || from.empty()) return refuse(name, "hard link leaving the target");
    if (int r = settle(from); r != kOk) return r;
    return parts.empty() ? refuse(name, "no name") : copyHardLink(parts, from, name);
  }
  const mode_t type = archive_entry_filetype(entry);
  if (type == AE_IFDIR) return makeDirectory(parts, perm, name);
  // The target directory itself is only ever a directory, and stays as it is.
  if (parts.empty()) return refuse(name, "names the target directory");
  if (type == AE_IFREG) {
    // A size that is not set counts as zero, so only the data blocks then decide the file's
    // length.
    const long long size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
    return writeFile(in, parts, perm, size, name);
  }
  if (type == AE_IFLNK) {
    const char* text = archive_entry_symlink(entry);
    return makeLink(parts, text ? text : "", name);
  }
  return refuse(name, "not a file, a directory or a link");
}

// Only parts[0] to parts[size-2] are walked; the last part is the member itself. After mkdir the
// type is read again, so a link that appears at the name between lstat and mkdir (mkdir then gives
// EEXIST) is still refused.
int Unpacker::enterParents(const Parts& parts, std::string_view name) {
  for (size_t i = 1; i < parts.size(); ++i) {
    const std::string dir = pathOf(parts, i);
    const mode_t type = typeAt(dir);
    if (type == S_IFDIR) continue;
    if (type != 0) return refuse(name, type == S_IFLNK ? "would be written through a link" : "a file is in the way");
    if (sys().mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
      return writeFailure(name, errno, Status::sysError("mkdir", dir, errno).message());
    if (typeAt(dir) != S_IFDIR) return refuse(name, "would be written through a link");
  }
  return kOk;
}

// Parents are entered first. A directory already at the name is kept with its mode, and anything
// else there is refused.
int Unpacker::makeDirectory(const Parts& parts, mode_t mode, std::string_view name) {
  if (parts.empty()) return kOk;  // the target: never changed
  if (int r = enterParents(parts, name); r != kOk) return r;
  const std::string path = pathOf(parts);
  const mode_t type = typeAt(path);
  if (type == S_IFDIR) return kOk;  // an existing directory keeps its mode
  if (type != 0) return refuse(name, "something else is in the directory's place");
  // The owner keeps every right, so the directory's own members can be
  // written and a later run can replace them.
  if (sys().mkdir(path.c_str(), mode | S_IRWXU) != 0 && errno != EEXIST)
    return writeFailure(name, errno, Status::sysError("mkdir", path, errno).message());
  return kOk;
}

// The data goes through an AtomicFileWriter, so the name keeps its old content until publish
// renames the temporary over it. Every return before stage leaves path as it was.
int Unpacker::writeFile(struct archive* in, const Parts& parts, mode_t mode, long long size,
                        std::string_view name) {
  if (int r = enterParents(parts, name); r != kOk) return r;
  const std::string path = pathOf(parts);
  // Only a directory blocks the file. A file or link at the name is replaced by the later rename,
  // which replaces a link itself and not what it points to.
  if (typeAt(path) == S_IFDIR) return refuse(name, "a directory is in the file's place");
  // parts.size() - 1 cannot underflow, because member refuses an empty name before calling this.
  cleanOnce(pathOf(parts, parts.size() - 1));
  auto w = platform::AtomicFileWriter::create(path, mode);
  if (!w.ok()) return writeFailure(name, w.err(), w.status().message());
  const std::string zeros(kZeroChunk, '\0');
  // Holes of a sparse member are written as zeros: the size check then
  // holds for every member alike.
  auto fillTo = [&](long long offset) -> Status {
    // Writes zeros from the writer's current size up to offset; an offset at or below that size
    // writes nothing. From size 10 to offset 70000, the chunks are 65536, then 4454. Each chunk is
    // counted against limit_ before it is written.
    while (static_cast<long long>(w->size()) < offset) {
      const size_t n = static_cast<size_t>(std::min<long long>(offset - static_cast<long long>(w->size()), kZeroChunk));
      if (limit_ >= 0 && (written_ += static_cast<long long>(n)) > limit_) return Status::error(ENOSPC, "no space left on the target drive");
      if (Status s = w->write(std::string_view(zeros.data(), n)); !s.ok()) return s;
    }
    return {};
  };
  while (true) {
    const void* buf = nullptr;
    size_t got = 0;
    la_int64_t offset = 0;
    const int r = archive_read_data_block(in, &buf, &got, &offset);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) {  // a warning on the data too: the file may not be whole
      err_ << "UNPACK.EXE: " << name << ": " << archive_error_string(in) << "\n";
      return kBadArchive;
    }
    if (Status s = fillTo(offset); !s.ok()) return writeFailure(name, s.err(), s.message());
    // written_ spans the whole run, not one file: with a limit of 100, two files of 60 bytes each
    // make the second one fail.
    if (limit_ >= 0 && (written_ += static_cast<long long>(got)) > limit_)
      return writeFailure(name, ENOSPC, "no space left on the target drive");
    if (Status s = w->write(std::string_view(static_cast<const char*>(buf), got)); !s.ok())
      return writeFailure(name, s.err(), s.message());
  }
  // Pads a trailing hole up to the size the header gives. A size at or below what was already
  // written adds nothing.
  if (Status s = fillTo(size); !s.ok()) return writeFailure(name, s.err(), s.message());
  return stage(std::move(*w), path, name);
}

// A staged file is not yet at its name. waiting_ records path so that settle can publish before a
// later member touches it, and a full batch is published at once.
int Unpacker::stage(platform::AtomicFileWriter w, const std::string& path, std::string_view name) {
  if (Status s = batch_.stage(std::move(w), std::string(name)); !s.ok()) return writeFailure(name, s.err(), s.message());
  waiting_.insert(path);
  return batch_.full() ? publish() : kOk;
}

// A hard link naming itself does nothing. Otherwise the linked file is read back from disk as
// already unpacked, so the copy gets that member's content and 0777 mode bits, and is staged like
// any file.
int Unpacker::copyHardLink(const Parts& parts, const Parts& from, std::string_view name) {
  if (from == parts) return kOk;
  // The file linked to is looked up as a member is written: no link on the way.
  for (size_t i = 1; i < from.size(); ++i) {
    // A missing parent or a link among the parents refuses the member. The last part is opened
    // with O_NOFOLLOW, so a link there fails to open too.
    if (typeAt(pathOf(from, i)) != S_IFDIR) return refuse(name, "hard link through a link or to nothing");
  }
  auto text = platform::openRegularFile(pathOf(from), O_NOFOLLOW);
  if (!text.ok()) return refuse(name, "hard link to something that is not a file of the archive");
  struct stat st {};
  if (sys().fstat(text->get(), &st) != 0) return writeFailure(name, errno, "fstat failed");
  if (int r = enterParents(parts, name); r != kOk) return r;
  const std::string path = pathOf(parts);
  if (typeAt(path) == S_IFDIR) return refuse(name, "a directory is in the file's place");
  cleanOnce(pathOf(parts, parts.size() - 1));
  auto w = platform::AtomicFileWriter::create(path, st.st_mode & 0777);
  if (!w.ok()) return writeFailure(name, w.err(), w.status().message());
  std::vector<char> buf(1u << 20);
  while (true) {
    auto n = platform::readSome(text->get(), buf.data(), buf.size(), pathOf(from));
    if (!n.ok()) return writeFailure(name, n.err(), n.status().message());
    if (*n == 0) break;
    if (limit_ >= 0 && (written_ += static_cast<long long>(*n)) > limit_)
      return writeFailure(name, ENOSPC, "no space left on the target drive");
    if (Status s = w->write(std::string_view(buf.data(), *n)); !s.ok()) return writeFailure(name, s.err(), s.message());
  }
  return stage(std::move(*w), path, name);
}

// Resolves text one component at a time against the disk. ".." pops a level and fails at the root.
// A plain name is pushed, and when it is a link on disk its own text is followed from the same
// directory. For example, at {a} the text "../b" ends at {b}, and at {} the text ".." fails.
bool Unpacker::followInside(Parts& at, std::string_view text, int& budget) const {
  if (text.empty() || text[0] == '/') return false;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view part = text.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (at.empty()) return false;
      at.pop_back();
      continue;
    }
    at.emplace_back(part);
    const std::string path = pathOf(at);
    if (typeAt(path) != S_IFLNK) continue;  // a directory, a file, or nothing yet
    // The budget is shared across the recursion, so it counts every link met on the whole walk,
    // and a link loop fails after kMaxLinksFollowed.
    if (--budget < 0) return false;
    char target[PATH_MAX];
    const ssize_t n = sys().readlink(path.c_str(), target, sizeof target);
    // A link text that fills the buffer may be cut short, so it is taken as leaving the target.
    if (n < 0 || static_cast<size_t>(n) >= sizeof target) return false;
    // The link's own name is dropped before its text is followed, because a relative link text
    // starts from the link's directory.
    at.pop_back();
    if (!followInside(at, std::string_view(target, static_cast<size_t>(n)), budget)) return false;
  }
  return true;
}

// Reads the link text from disk as it is now. The walk starts from the link's directory with a
// fresh budget.
bool Unpacker::linkStaysInside(const Parts& link) const {
  char target[PATH_MAX];
  const std::string path = pathOf(link);
  const ssize_t n = sys().readlink(path.c_str(), target, sizeof target);
  if (n < 0 || static_cast<size_t>(n) >= sizeof target) return false;
  Parts at(link.begin(), link.end() - 1);
  int budget = kMaxLinksFollowed;
  return followInside(at, std::string_view(target, static_cast<size_t>(n)), budget);
}

// The text is checked before anything is made, walking from the link's directory. A text leading
// to something not yet on disk passes, and recheckLinks later removes the link if it then leads
// outside. parts is not empty here, because member refuses an empty name.
int Unpacker::makeLink(const Parts& parts, const std::string& text, std::string_view name) {
  Parts at(parts.begin(), parts.end() - 1);
  int budget = kMaxLinksFollowed;
  if (!followInside(at, text, budget)) return refuse(name, "link leaving the target");
  if (int r = enterParents(parts, name); r != kOk) return r;
  const std::string path = pathOf(parts);
  if (typeAt(path) == S_IFDIR) return refuse(name, "a directory is in the link's place");
  cleanOnce(pathOf(parts, parts.size() - 1));
  // Made under a temporary name and renamed over the name, as files are.
  static unsigned counter = 0;
  std::string temp;
  for (int attempt = 0;; ++attempt) {
    temp = platform::tempPrefix(path) + std::to_string(getpid()) + "." + std::to_string(counter++);
    // symlink has no entry in the system-call table: a failure here is the
    // same as one of the rename below, which tests make fail.
    if (::symlink(text.c_str(), temp.c_str()) == 0) break;
    if (errno != EEXIST || attempt > 100)
      return writeFailure(name, errno, Status::sysError("symlink", temp, errno).message());
  }
  // rename puts the link over whatever non-directory is at path in one step, so the name is never
  // absent. On failure the temporary link is removed.
  if (sys().rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    (void)sys().unlink(temp.c_str());
    return writeFailure(name, err, Status::sysError("rename", path, err).message());
  }
  // Only links that were renamed into place are rechecked at the end.
  links_.push_back(parts);
  return kOk;
}

// A name that no longer holds a link, because a later member replaced it, is skipped. Each link
// that now leads outside is unlinked and reported by its name relative to the root, and the result
// is kRefused if any link was removed.
int Unpacker::recheckLinks() {
  // A later member may have changed what an earlier link leads through.
  int result = kOk;
  for (const Parts& link : links_) {
    const std::string path = pathOf(link);
    if (typeAt(path) != S_IFLNK || linkStaysInside(link)) continue;
    (void)sys().unlink(path.c_str());
    result = refuse(path.substr(root_.size() + 1), "link leaving the target once unpacked (removed)");
  }
  return result;
}

}  // namespace zav::unpack
