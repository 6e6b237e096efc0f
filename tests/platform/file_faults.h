// Helpers of the file-replacement tests: failFirst wraps a system-call
// table entry so that its first call fails with a chosen errno and later
// calls pass through; slurp and entries look at what is left on disk.
#pragma once

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace zav::platform {

inline std::string slurp(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline size_t entries(const std::string& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

template <class Fn>
Fn failFirst(Fn real, int err) {
  auto failed = std::make_shared<bool>(false);
  return [real, err, failed](auto... args) {
    if (!*failed) {
      *failed = true;
      errno = err;
      return static_cast<decltype(real(args...))>(-1);
    }
    return real(args...);
  };
}

}  // namespace zav::platform
