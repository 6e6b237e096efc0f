// relay_fixture.h - shared by the relay and end-to-end tests: a private runtime
// directory per test, an alert listener at <rt>/BRLXSV, and program runs.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/child_process.h"
#include "platform/unique_fd.h"

namespace zavtest {

inline std::string envOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}
inline std::string binDir() { return envOr("ZAV_BIN_DIR", "build/bin"); }
// The lib folder beside bin when ZAV_LIB_DIR does not reach the test.
inline std::string libDir() { return envOr("ZAV_LIB_DIR", binDir() + "/../lib"); }

// A fresh runtime directory (and working directory) for one test.
class TempRuntime {
 public:
  TempRuntime() {
    char tmpl[] = "/tmp/zav-relay-test.XXXXXX";
    const char* made = mkdtemp(tmpl);
    if (made == nullptr) std::abort();
    root_ = made;
    rt_ = root_ + "/rt";
    work_ = root_ + "/work";
    std::filesystem::create_directory(rt_);
    std::filesystem::permissions(rt_, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    std::filesystem::create_directory(work_);
    setenv("ZAV_RUNTIME_DIR", rt_.c_str(), 1);
    setenv("ZAV_SNA_LIBRARY", (libDir() + "/libbrlxsv.so").c_str(), 1);
  }
  ~TempRuntime() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  const std::string& rt() const { return rt_; }
  const std::string& work() const { return work_; }

 private:
  std::string root_, rt_, work_;
};

// The host's end of the alerts: a datagram socket bound at <rt>/BRLXSV.
class AlertListener {
 public:
  explicit AlertListener(const std::string& rt) : path_(rt + "/BRLXSV") {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
    fd_.reset(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    EXPECT_EQ(0, bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr)) << std::strerror(errno);
  }
  ~AlertListener() { unlink(path_.c_str()); }

  // The next datagram, or empty when none arrives within `wait`.
  std::vector<unsigned char> next(std::chrono::milliseconds wait = std::chrono::milliseconds(3000)) {
    pollfd pfd{fd_.get(), POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(wait.count())) <= 0) return {};
    std::vector<unsigned char> data(65536);
    const ssize_t n = recv(fd_.get(), data.data(), data.size(), 0);
    data.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return data;
  }

 private:
  std::string path_;
  zav::platform::UniqueFd fd_;
};

inline zav::platform::CapturedRun run(const std::vector<std::string>& argv,
                                      std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  auto result = zav::platform::runCapture(argv, limit);
  EXPECT_TRUE(result.ok()) << result.status().message();
  return result.ok() ? *result : zav::platform::CapturedRun{};
}

}  // namespace zavtest
