// ScopedEnv: sets (or unsets) one environment variable for its own lifetime
// and puts back what was there before, so a test leaves the environment of
// the tests after it as it found it. Not thread-safe, like setenv itself:
// change the environment only while the test runs no threads of its own.
#ifndef ZAV_TOOLS_TESTMAIN_SCOPED_ENV_H
#define ZAV_TOOLS_TESTMAIN_SCOPED_ENV_H

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace zavtest {

class ScopedEnv {
 public:
  // Sets `name` to `value`; a null `value` unsets it.
  ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    set(value);
  }
  ScopedEnv(std::string name, const std::string& value) : ScopedEnv(std::move(name), value.c_str()) {}
  ~ScopedEnv() { set(old_ ? old_->c_str() : nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  // Changes the value again; the destructor still restores the first one.
  void set(const char* value) const {
    if (value) {
      ::setenv(name_.c_str(), value, 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace zavtest

#endif  // ZAV_TOOLS_TESTMAIN_SCOPED_ENV_H
