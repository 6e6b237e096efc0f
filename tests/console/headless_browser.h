// headless_browser.h - a real browser for the console's page tests: Debian's
// chromium, headless, driven over its DevTools pipe (--remote-debugging-pipe:
// JSON messages ended by a NUL byte, written to its descriptor 3 and read
// from its descriptor 4). The test opens one page and evaluates script in it.
//
// Sandbox off and a private profile: chromium runs as root in the CI
// container, where its sandbox cannot start; the profile lives in the test's
// temporary directory. The browser owns its process group and ends it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/unique_fd.h"

namespace zavtest {

class HeadlessBrowser {
 public:
  // The chromium program, "" when it is not installed.
  static std::string program();
  // CI (CI=true) must run the browser tests: a missing chromium fails them.
  static bool required();

  // Starts chromium with its profile in `profileDir`.
  explicit HeadlessBrowser(const std::string& profileDir);
  ~HeadlessBrowser();
  HeadlessBrowser(const HeadlessBrowser&) = delete;
  HeadlessBrowser& operator=(const HeadlessBrowser&) = delete;

  // Opens `url` in a new page of `width` x `height` and attaches to it.
  bool open(const std::string& url, std::string* error, int width = 1280, int height = 900);
  // The value of a script expression in the page (null when it threw).
  nlohmann::json evaluate(const std::string& expression);
  // Polls `expression` until it is true or `limit` passed; whether it was.
  bool waitFor(const std::string& expression, std::chrono::milliseconds limit = std::chrono::seconds(30));
  // The page as PNG bytes.
  std::string screenshot();

 private:
  nlohmann::json call(const std::string& method, const nlohmann::json& params, bool inPage);
  bool readMessage(nlohmann::json* message, std::chrono::steady_clock::time_point deadline);

  pid_t pid_ = -1;
  zav::platform::UniqueFd toBrowser_;
  zav::platform::UniqueFd fromBrowser_;
  std::string pending_;  // bytes read after the last whole message
  std::string session_;
  int nextId_ = 1;
};

}  // namespace zavtest

// In a test body: skips without chromium, except in CI, where it fails.
#define ZAV_REQUIRE_CHROMIUM()                                                                       \
  do {                                                                                               \
    if (::zavtest::HeadlessBrowser::program().empty()) {                                             \
      if (::zavtest::HeadlessBrowser::required())                                                    \
        FAIL() << "chromium is not installed; CI must run the browser tests (tools/setup.sh installs it)"; \
      GTEST_SKIP() << "chromium is not installed";                                                   \
    }                                                                                                \
  } while (false)
