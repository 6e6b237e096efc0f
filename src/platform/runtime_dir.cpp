#include "platform/runtime_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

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

// Others must not be able to plant or replace our sockets, locks and memory.
Status checkOwnership(const std::string& dir) {
  struct stat st {};
  if (sys().stat(dir.c_str(), &st) != 0) return Status::sysError("stat", dir, errno);
  if (!S_ISDIR(st.st_mode)) {
    return Status::error(ENOTDIR, "runtime directory " + dir + " is not a directory");
  }
  if (st.st_uid != ::geteuid()) {
    return Status::error(EPERM, "runtime directory " + dir + " is owned by uid " +
                                    std::to_string(st.st_uid) + ", not by uid " +
                                    std::to_string(::geteuid()));
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return Status::error(EPERM, "runtime directory " + dir +
                                    " is writable by group or others; use mode 0700");
  }
  return {};
}

}  // namespace

Result<std::string> runtimeDir() {
  std::string dir = chosenDir();
  if (dir.front() != '/') {
    return Status::error(EINVAL, "runtime directory " + dir + " is not an absolute path");
  }
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (Status s = makeDirs(dir); !s.ok()) return s;
  if (Status s = checkOwnership(dir); !s.ok()) return s;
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
