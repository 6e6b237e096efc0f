// Drive map: parsing ZAV_DRIVES, mapping legacy paths, quota accounting.
#include "install/drive_map.h"

#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <system_error>

#include "platform/file_io.h"
#include "platform/syscalls.h"

namespace zav::install {
namespace {

using platform::Result;
using platform::Status;

// Compares ASCII letters without regard to case by upper-casing each byte as unsigned char.
// Strings of different lengths are never equal. It matches the option names "hpfs" and "free=".
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// Always returns at least one piece and keeps empty pieces: "a,,b" gives "a", "", "b", and ""
// gives one empty piece. The pieces are views into `s`, so `s` must outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t end = s.find(sep, start);
    out.push_back(s.substr(start, end == std::string_view::npos ? s.npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

// For example, "c=/srv/c:hpfs:free=4096" gives letter 'C', root "/srv/c", hpfs set and a quota of
// 4096 sectors. Options follow the directory after colons, so the directory itself cannot contain
// ':'.
Result<Drive> parseEntry(std::string_view item) {
  auto bad = [&](const char* why) {
    return Status::error(EINVAL, "ZAV_DRIVES: " + std::string(why) + ": '" + std::string(item) + "'");
  };
  // The size test comes first, so item[1] is only read when it exists. It also demands at least
  // one character after "=".
  if (item.size() < 3 || item[1] != '=' || !std::isalpha(static_cast<unsigned char>(item[0])))
    return bad("expected LETTER=DIRECTORY");
  Drive d;
  d.letter = static_cast<char>(std::toupper(static_cast<unsigned char>(item[0])));
  auto parts = split(item.substr(2), ':');
  // split always returns at least one piece, so parts[0] exists even for "C=".
  d.root = std::string(parts[0]);
  if (d.root.empty() || d.root[0] != '/') return bad("the directory must be absolute");
  while (d.root.size() > 1 && d.root.back() == '/') d.root.pop_back();
  // An empty root stands for "/": toHost turns an empty result back into "/", and freeSectors asks
  // statvfs about "/".
  if (d.root == "/") d.root.clear();  // "/" + component
  for (size_t i = 1; i < parts.size(); ++i) {
    std::string_view p = parts[i];
    if (iequals(p, "hpfs")) {
      d.hpfs = true;
    } else if (p.size() > 5 && iequals(p.substr(0, 5), "free=")) {
      std::string n(p.substr(5));
      char* end = nullptr;
      errno = 0;
      unsigned long long v = std::strtoull(n.c_str(), &end, 10);
      // Rejects an out-of-range value (ERANGE), trailing characters, a leading '-' that strtoull
      // would wrap to a huge value, and anything above 2^50 sectors, which keeps the quota within
      // the int64_t counter.
      if (errno != 0 || *end != '\0' || n[0] == '-' || v > (1ULL << 50)) return bad("bad free=N");
      d.quota_sectors = v;
    } else {
      return bad("unknown option");
    }
  }
  return d;
}

std::string lowerCase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Calls `fn(name)` for each entry of `dir` until it returns true; an
// unreadable directory has none.
template <class Fn>
void forEachEntry(const std::string& dir, Fn fn) {
  // A directory that cannot be listed yields no entries, so callers fall back to the name as
  // given.
  auto names = platform::listDirectory(dir);
  if (!names.ok()) return;
  for (const std::string& name : *names) {
    if (fn(name.c_str())) return;
  }
}

// One directory as this process knows it: its names as they are, and the
// first of them for each lower-case form.
struct Listing {
  std::unordered_set<std::string> names;
  std::unordered_map<std::string, std::string> by_lower;
  void add(const std::string& name) {
    names.insert(name);
    // try_emplace keeps the first spelling: adding "Readme" then "README" leaves
    // by_lower["readme"] == "Readme".
    by_lower.try_emplace(lowerCase(name), name);
  }
};

}  // namespace

// Shared through shared_ptr by every copy of the map; the mutex guards both `on` and `dirs`.
struct DriveMap::Listings {
  std::mutex mutex;
  bool on = false;
  std::unordered_map<std::string, Listing> dirs;
};

// Dropping the cached listings on every switch means a phase turned on starts from fresh reads,
// and turning it off frees them.
void DriveMap::rememberNames(bool on) const {
  // A map made without parse has no listings_, and then these calls do nothing.
  if (!listings_) return;
  std::lock_guard lock(listings_->mutex);
  listings_->on = on;
  listings_->dirs.clear();
}

void DriveMap::forgetNames() const {
  if (!listings_) return;
  std::lock_guard lock(listings_->mutex);
  listings_->dirs.clear();
}

// The entry of `dir` whose name equals `name` ignoring case, or `name`;
// the name itself when it is there as it is.
std::string DriveMap::matchCase(const std::string& dir, const std::string& name) const {
  // An empty directory is a drive whose root is "/".
  const std::string where = dir.empty() ? "/" : dir;
  if (listings_) {
    std::lock_guard lock(listings_->mutex);
    if (listings_->on) {
      // The first look-up in a directory reads it once, under the lock; later look-ups use only
      // the cached listing.
      auto [it, fresh] = listings_->dirs.try_emplace(where);
      Listing& listing = it->second;
      if (fresh) forEachEntry(where, [&](const char* entry) { listing.add(entry); return false; });
      // An exact match wins even when another spelling of the same name is also present.
      if (listing.names.count(name)) return name;
      auto found = listing.by_lower.find(lowerCase(name));
      if (found != listing.by_lower.end()) return found->second;
      // Later look-ups for this name in any case then return this spelling.
      listing.add(name);  // not there yet: the name the caller will create
      return name;
    }
  }
  // Without the cache, lstat checks the exact name first so no directory has to be read; lstat
  // also counts a dangling symlink as present.
  struct stat st{};
  if (platform::sys().lstat((where + "/" + name).c_str(), &st) == 0) return name;
  std::string found = name;
  // Otherwise the first entry equal to `name` ignoring case is taken. With no match, `name` is
  // returned unchanged.
  forEachEntry(where, [&](const char* entry) {
    if (::strcasecmp(entry, name.c_str()) != 0) return false;
    found = entry;
    return true;
  });
  return found;
}

// "c:\x" gives 'C'; "\x", "x" and "" give 0.
char driveOf(std::string_view legacy) {
  if (legacy.size() >= 2 && legacy[1] == ':' && std::isalpha(static_cast<unsigned char>(legacy[0])))
    return static_cast<char>(std::toupper(static_cast<unsigned char>(legacy[0])));
  return 0;
}

// With current "C:\KORVAL": "BIN" gives "C:\KORVAL\BIN", "\TMP" gives "C:\TMP", "C:BIN" gives
// "C:\KORVAL\BIN", and "D:X" gives "D:\X".
std::string resolveLegacy(std::string_view path, std::string_view current) {
  const char here = driveOf(current);
  auto isSlash = [](char c) { return c == '\\' || c == '/'; };
  // Joins with one backslash unless `dir` already ends in one: under("D:\", "X") is "D:\X", and an
  // empty `rest` returns `dir` unchanged.
  auto under = [&](std::string_view dir, std::string_view rest) {
    std::string out(dir);
    if (rest.empty()) return out;
    if (out.empty() || !isSlash(out.back())) out += '\\';
    return out + std::string(rest);
  };
  if (char letter = driveOf(path)) {
    std::string_view rest = path.substr(2);
    if (!rest.empty() && isSlash(rest[0])) return std::string(path);
    if (letter == here) return under(current, rest);
    return under(std::string(1, letter) + ":\\", rest);
  }
  // When `current` names no drive, a path without a drive is returned as it is.
  if (!here) return std::string(path);
  if (!path.empty() && isSlash(path[0])) return std::string(1, here) + ":" + std::string(path);
  return under(current, path);
}

Result<DriveMap> DriveMap::parse(std::string_view text) {
  DriveMap map;
  // Listings are created even for an empty map, so rememberNames works on it.
  map.listings_ = std::make_shared<Listings>();
  if (text.empty()) return map;
  for (std::string_view item : split(text, ',')) {
    // Empty items are skipped, so "C=/,,D=/d," is accepted.
    if (item.empty()) continue;
    auto d = parseEntry(item);
    if (!d.ok()) return d.status();
    // Letters are compared upper-cased, so "c=/a,C=/b" is refused.
    if (map.find(d->letter))
      return Status::error(EINVAL, std::string("ZAV_DRIVES: drive ") + d->letter + " given twice");
    // The counter starts at the quota, or at 0 without one. Because it sits behind a shared_ptr,
    // copies of the map draw on the same quota.
    Entry e{*d, std::make_shared<std::atomic<int64_t>>(
                    static_cast<int64_t>(d->quota_sectors.value_or(0)))};
    map.entries_.push_back(std::move(e));
  }
  return map;
}

Result<DriveMap> DriveMap::fromEnvironment() {
  const char* text = std::getenv("ZAV_DRIVES");
  // When the variable is unset, C is "/". When it is set but empty, the map is empty.
  return parse(text ? text : "C=/");
}

const DriveMap::Entry* DriveMap::entry(char letter) const {
  // The letter is upper-cased, so look-ups ignore case.
  char up = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  for (const Entry& e : entries_) {
    if (e.drive.letter == up) return &e;
  }
  return nullptr;
}

const Drive* DriveMap::find(char letter) const {
  const Entry* e = entry(letter);
  return e ? &e->drive : nullptr;
}

bool DriveMap::isHpfs(char letter) const {
  const Drive* d = find(letter);
  return d && d->hpfs;
}

std::vector<char> DriveMap::letters() const {
  std::vector<char> out;
  for (const Entry& e : entries_) out.push_back(e.drive.letter);
  return out;
}

Result<std::string> DriveMap::toHost(std::string_view legacy, char current) const {
  char letter = driveOf(legacy);
  // "D:X" is taken from D's root; this function keeps no current directory for each drive.
  if (letter) {
    legacy.remove_prefix(2);
  } else {
    letter = current;
  }
  const Drive* d = find(letter);
  if (!d) return Status::error(ENOENT, std::string("no drive ") + letter + ": in the drive map");
  std::vector<std::string> parts;
  size_t start = 0;
  // The `<=` makes the text after the last separator count as a component. For example, with root
  // "/srv/c", "C:\A\..\..\BIN" keeps only BIN and gives "/srv/c/BIN".
  while (start <= legacy.size()) {
    size_t end = legacy.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = legacy.size();
    std::string_view part = legacy.substr(start, end - start);
    if (part == "..") {
      // ".." at the root is ignored, so the path never leaves the drive's directory.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.emplace_back(part);
    }
    start = end + 1;
  }
  std::string path = d->root;
  // Each component is matched against the directory built so far, so case is corrected level by
  // level. A component that does not exist keeps its spelling, and so do the levels under it.
  for (const std::string& p : parts) path += "/" + matchCase(path, p);
  // A root of "/" with no components.
  if (path.empty()) path = "/";
  return path;
}

std::optional<std::string> DriveMap::toLegacy(const std::string& host) const {
  for (const Entry& e : entries_) {
    const std::string& root = e.drive.root;
    // Drives are tried in ZAV_DRIVES order and the first match wins. An empty root, which stands
    // for "/", is a prefix of every path.
    if (host.compare(0, root.size(), root) != 0) continue;
    // The next character must be '/', so "/srv/cc" does not lie in the root "/srv/c".
    if (host.size() > root.size() && host[root.size()] != '/') continue;
    std::string rest = host.substr(root.size());
    for (char& c : rest) {
      if (c == '/') c = '\\';
    }
    // The root itself gives "C:\", and "/srv/c/BIN/X" gives "C:\BIN\X".
    if (rest.empty() || rest[0] != '\\') rest.insert(rest.begin(), '\\');
    return std::string(1, e.drive.letter) + ":" + rest;
  }
  return std::nullopt;
}

bool DriveMap::reserve(char letter, uint64_t bytes) const {
  const Entry* e = entry(letter);
  // The test is whether the optional is set, so "free=0" is a quota of zero and refuses every
  // non-empty write.
  if (!e || !e->drive.quota_sectors) return true;
  // Bytes are rounded up to whole sectors: 0 bytes is 0 sectors, 1 to 512 bytes is 1, and 513 is
  // 2.
  int64_t sectors = static_cast<int64_t>((bytes + 511) / 512);
  int64_t left = e->left->load();
  // On failure, compare_exchange_weak reloads `left`, so the limit is checked again against the
  // current count. Competing threads can therefore never take the counter below zero.
  do {
    if (left < sectors) return false;
  } while (!e->left->compare_exchange_weak(left, left - sectors));
  return true;
}

void DriveMap::release(char letter, uint64_t bytes) const {
  const Entry* e = entry(letter);
  if (!e || !e->drive.quota_sectors) return;
  // Uses the same rounding as reserve, so a reserve followed by a release of the same bytes
  // cancels out.
  e->left->fetch_add(static_cast<int64_t>((bytes + 511) / 512));
}

uint64_t DriveMap::freeSectors(char letter) const {
  const Entry* e = entry(letter);
  if (!e) return 0;
  if (e->drive.quota_sectors) return static_cast<uint64_t>(std::max<int64_t>(0, e->left->load()));
  struct statvfs st{};
  std::string root = e->drive.root.empty() ? "/" : e->drive.root;
  if (platform::sys().statvfs(root.c_str(), &st) != 0) return 0;
  // Blocks available to unprivileged users, times the fragment size, in 512-byte sectors. A
  // failing statvfs reports 0.
  return static_cast<uint64_t>(st.f_bavail) * st.f_frsize / 512;
}

}  // namespace zav::install
