#include "platform/runtime_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "platform/file_io.h"
#include "platform/syscalls.h"

namespace zav::platform {

namespace {

std::string chosenDir() {
  const char* own = std::getenv("ZAV_RUNTIME_DIR");
  if (own != nullptr && *own != '\0') return own;
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg != nullptr && *xdg != '\0') return std::string(xdg) + "/zav";
  return "/tmp/zav-" + std::to_string(::getuid());
}

bool trustedOwner(uid_t uid) { return uid == ::geteuid() || uid == 0; }

// Follows `path` component by component. A symbolic link that neither we
// nor root own could be re-pointed by its owner at any time, so it is
// refused wherever it stands; the links we trust are followed and their
// targets checked the same way. `found` receives what lstat said of the
// place `path` leads to, when that exists and is no link: it is what a
// stat of `path` would say, so callers need not ask again.
Status checkLinks(const std::string& path, std::string_view what, const std::string& dir, int depth,
                  std::optional<struct stat>& found) {
  if (depth > 40) return Status::error(ELOOP, std::string(what) + " " + dir + ": too many symbolic links");
  std::string prefix;
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos < path.size() && path[pos] != '/') continue;
    prefix = path.substr(0, pos);
    struct stat st {};
    if (sys().lstat(prefix.c_str(), &st) != 0) {
      if (errno == ENOENT) return {};  // nothing further to follow
      return Status::sysError("lstat", prefix, errno);
    }
    if (!S_ISLNK(st.st_mode)) {
      if (pos == path.size()) found = st;
      continue;
    }
    if (!trustedOwner(st.st_uid)) {
      return Status::error(EPERM, std::string(what) + " " + dir + ": symbolic link " + prefix +
                                      " is owned by uid " + std::to_string(st.st_uid));
    }
    char target[4096];
    ssize_t n = sys().readlink(prefix.c_str(), target, sizeof target - 1);
    if (n < 0) return Status::sysError("readlink", prefix, errno);
    std::string next(target, static_cast<size_t>(n));
    if (next.empty() || next.front() != '/') next = prefix.substr(0, prefix.rfind('/') + 1) + next;
    return checkLinks(next + path.substr(pos), what, dir, depth + 1, found);
  }
  return {};
}

// The directory's own part of checkPrivateDir, on what stat said of it.
Status checkOwnerAndMode(const std::string& dir, const struct stat& st, std::string_view what, bool rootMayOwn) {
  const std::string name = std::string(what) + " " + dir;
  if (!S_ISDIR(st.st_mode)) return Status::error(ENOTDIR, name + " is not a directory");
  if (st.st_uid != ::geteuid() && !(rootMayOwn && st.st_uid == 0)) {
    return Status::error(EPERM, name + " is owned by uid " + std::to_string(st.st_uid) + ", not by uid " +
                                    std::to_string(::geteuid()));
  }
  // Others must not be able to plant or replace our sockets, locks and logs.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return Status::error(EPERM, name + " is writable by group or others; use mode 0700");
  }
  return {};
}

}  // namespace

Status checkPrivateDir(const std::string& dir, std::string_view what, bool rootMayOwn) {
  std::optional<struct stat> found;
  if (Status s = checkLinks(dir, what, dir, 0, found); !s.ok()) return s;
  struct stat st {};
  if (found) {
    st = *found;
  } else if (sys().stat(dir.c_str(), &st) != 0) {
    return Status::sysError("stat", dir, errno);
  }
  return checkOwnerAndMode(dir, st, what, rootMayOwn);
}

Result<std::string> runtimeDir() {
  std::string dir = chosenDir();
  if (dir.front() != '/') {
    return Status::error(EINVAL, "runtime directory " + dir + " is not an absolute path");
  }
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  // Links first: never create directories through a link somebody else owns.
  std::optional<struct stat> found;
  if (Status s = checkLinks(dir, "runtime directory", dir, 0, found); !s.ok()) return s;
  // Usually it is there, and the walk over the links to it has looked at it
  // already. Every program looks it up for each resource it names.
  struct stat st {};
  if (found || sys().stat(dir.c_str(), &st) == 0) {
    if (found) st = *found;
    if (Status s = checkOwnerAndMode(dir, st, "runtime directory", false); !s.ok()) return s;
    return dir;
  }
  if (Status s = makeDirs(dir); !s.ok()) return s;
  if (Status s = checkPrivateDir(dir, "runtime directory", false); !s.ok()) return s;
  return dir;
}

Result<std::string> mapLegacyName(std::string_view root, std::string_view legacy_name) {
  auto refuse = [&](const char* why) {
    return Status::error(EINVAL, "resource name \"" + std::string(legacy_name) + "\": " + why);
  };
  std::string_view rest = legacy_name;
  if (!rest.empty() && rest.front() == '\\') rest.remove_prefix(1);
  if (rest.empty()) return refuse("empty");
  std::string path(root);
  // Both separators split: '/' must not smuggle in a component unchecked.
  while (true) {
    size_t end = rest.find_first_of("\\/");
    std::string_view part = rest.substr(0, end);
    if (part.empty()) return refuse("empty component");
    if (part == "." || part == "..") return refuse("'.' or '..' component");
    if (part.find('\0') != std::string_view::npos) return refuse("NUL byte");
    path += '/';
    path += part;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return path;
}

Result<std::string> resourcePath(std::string_view legacy_name) {
  Result<std::string> root = runtimeDir();
  if (!root.ok()) return root.status();
  Result<std::string> path = mapLegacyName(*root, legacy_name);
  if (!path.ok()) return path;
  std::string parent = path->substr(0, path->rfind('/'));
  if (Status s = makeDirs(parent); !s.ok()) return s;
  return path;
}

}  // namespace zav::platform
