/*
 * Reads the program's own location from the /proc/self/exe link, and the working directory,
 * through the system-call table, refusing any answer that may have been cut short. Directory parts
 * come from string slicing alone, so programDir is simply dirName applied to programFile.
 */
#include "platform/program_path.h"

#include <climits>

#include "platform/syscalls.h"

namespace zav::platform {

std::string programFile() {
  char exe[PATH_MAX];
  const ssize_t n = sys().readlink("/proc/self/exe", exe, sizeof exe);
  // A name that fills the buffer may have been cut short: no name then.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof exe) return {};
  return std::string(exe, static_cast<size_t>(n));
}

std::string programDir() {
  const std::string file = programFile();
  return file.empty() ? std::string() : dirName(file);
}

std::string currentDir() {
  char here[PATH_MAX];
  return sys().getcwd(here, sizeof here) != nullptr ? std::string(here) : std::string();
}

std::string dirName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  path = path.substr(0, slash);
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path.empty() ? "/" : std::string(path);
}

}  // namespace zav::platform
