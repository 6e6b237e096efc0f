// UNPACK.EXE SOURCE TARGET: unpacks the archive SOURCE (tar, tar.gz, zip)
// into the directory TARGET, creating it when missing.
//
// Members that are absolute, hold a ".." component, are links whose target
// leaves TARGET, or would be written through a link, are refused (reported
// on standard error); the others are unpacked. ZAV_UNPACK_LIMIT (bytes), when
// set, is the room left on the target drive: writing more fails as a full
// disk would.
//
// Result codes: 0 unpacked; 1 bad arguments; 2 the target disk is full (the
// member being written is removed); 3 the archive cannot be read; 4 another
// failure to write; 5 unpacked, but members were refused.
#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>

#include "platform/program_version.h"

namespace {

constexpr int kOk = 0, kUsage = 1, kDiskFull = 2, kBadArchive = 3, kWriteFailed = 4, kRefused = 5;

// Whether a relative path stays inside its root: not absolute, no "..".
bool staysInside(std::string_view path) {
  if (path.empty() || path[0] == '/') return false;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

// A symbolic link's target, seen from the member's directory, stays inside.
bool linkStaysInside(std::string_view member, std::string_view target) {
  if (target.empty() || target[0] == '/') return false;
  int depth = 0;
  for (char c : member) depth += c == '/';
  size_t start = 0;
  while (start <= target.size()) {
    size_t end = target.find('/', start);
    if (end == std::string_view::npos) end = target.size();
    std::string_view part = target.substr(start, end - start);
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return true;
}

bool makeDirs(const std::string& path) {
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos < path.size() && path[pos] != '/') continue;
    std::string level = path.substr(0, pos);
    if (mkdir(level.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

bool noSpace(int err) { return err == ENOSPC || err == EDQUOT; }

class Unpacker {
 public:
  explicit Unpacker(long long limit) : limit_(limit) {}
  int run(const char* source);

 private:
  int copyData(struct archive* in, struct archive* out, const char* name);
  long long limit_;  // < 0: none
  long long written_ = 0;
};

int Unpacker::copyData(struct archive* in, struct archive* out, const char* name) {
  const void* buf;
  size_t size;
  la_int64_t offset;
  while (true) {
    int r = archive_read_data_block(in, &buf, &size, &offset);
    if (r == ARCHIVE_EOF) return kOk;
    if (r < ARCHIVE_WARN) {
      std::cerr << "UNPACK.EXE: " << name << ": " << archive_error_string(in) << "\n";
      return kBadArchive;
    }
    written_ += static_cast<long long>(size);
    if (limit_ >= 0 && written_ > limit_) {
      std::cerr << "UNPACK.EXE: " << name << ": no space left on the target drive\n";
      return kDiskFull;
    }
    if (archive_write_data_block(out, buf, size, offset) < ARCHIVE_WARN) {
      int err = archive_errno(out);
      std::cerr << "UNPACK.EXE: " << name << ": " << archive_error_string(out) << "\n";
      return noSpace(err) ? kDiskFull : kWriteFailed;
    }
  }
}

int Unpacker::run(const char* source) {
  struct archive* in = archive_read_new();
  archive_read_support_format_tar(in);
  archive_read_support_format_gnutar(in);
  archive_read_support_format_zip(in);
  archive_read_support_filter_gzip(in);
  if (archive_read_open_filename(in, source, 1 << 20) != ARCHIVE_OK) {
    std::cerr << "UNPACK.EXE: " << source << ": " << archive_error_string(in) << "\n";
    archive_read_free(in);
    return kBadArchive;
  }
  struct archive* out = archive_write_disk_new();
  archive_write_disk_set_options(out, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                          ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                          ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                          ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS);
  int result = kOk;
  bool refused = false;
  struct archive_entry* entry;
  while (result == kOk) {
    int r = archive_read_next_header(in, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) {
      std::cerr << "UNPACK.EXE: " << source << ": " << archive_error_string(in) << "\n";
      result = kBadArchive;
      break;
    }
    const char* name = archive_entry_pathname(entry);
    const char* hardlink = archive_entry_hardlink(entry);
    const char* symlink = archive_entry_symlink(entry);
    bool safe = name && staysInside(name) && (!hardlink || staysInside(hardlink)) &&
                (!symlink || linkStaysInside(name, symlink));
    if (!safe) {
      std::cerr << "UNPACK.EXE: refused member " << (name ? name : "(no name)") << "\n";
      refused = true;
      continue;
    }
    if (archive_write_header(out, entry) < ARCHIVE_WARN) {
      int err = archive_errno(out);
      std::cerr << "UNPACK.EXE: " << name << ": " << archive_error_string(out) << "\n";
      if (noSpace(err)) result = kDiskFull;
      else refused = true;  // refused by the secure checks or not creatable
      continue;
    }
    if (archive_entry_size(entry) > 0) result = copyData(in, out, name);
    if (archive_write_finish_entry(out) < ARCHIVE_WARN && result == kOk)
      result = noSpace(archive_errno(out)) ? kDiskFull : kWriteFailed;
    if (result == kDiskFull || result == kWriteFailed) unlink(name);
  }
  archive_write_free(out);
  archive_read_free(in);
  if (result == kOk && refused) result = kRefused;
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (zav::platform::answerVersion("UNPACK.EXE", argc, argv)) return kOk;
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::cout << "usage: UNPACK.EXE SOURCE TARGET\n"
                 "Unpacks the tar, tar.gz or zip archive SOURCE into the directory TARGET.\n"
                 "Result codes: 0 done, 1 bad arguments, 2 target disk full, 3 archive unreadable,\n"
                 "4 other write failure, 5 done but unsafe members refused.\n"
                 "ZAV_UNPACK_LIMIT=BYTES: room left on the target drive.\n";
    return kOk;
  }
  if (argc != 3) {
    std::cerr << "UNPACK.EXE: expected SOURCE TARGET (try --help)\n";
    return kUsage;
  }
  long long limit = -1;
  if (const char* l = std::getenv("ZAV_UNPACK_LIMIT"); l && *l) limit = std::atoll(l);
  std::string source = argv[1];
  if (source[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) source = std::string(cwd) + "/" + source;
  }
  if (!makeDirs(argv[2]) || chdir(argv[2]) != 0) {
    std::cerr << "UNPACK.EXE: cannot use target directory " << argv[2] << ": " << std::strerror(errno) << "\n";
    return noSpace(errno) ? kDiskFull : kWriteFailed;
  }
  return Unpacker(limit).run(source.c_str());
}
