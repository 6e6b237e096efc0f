#include "platform/env_setting.h"

#include <errno.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

namespace zav::platform {

namespace {

// Settings are read again and again (the time scale at every wait): the
// warning is given once.
void warnOnce(const char* name, const char* value) {
  static std::mutex lock;
  static std::set<std::string> warned;
  std::lock_guard<std::mutex> guard(lock);
  if (!warned.insert(name).second) return;
  std::fprintf(stderr, "%s: ignoring %s=%s (not a positive number)\n", program_invocation_short_name, name, value);
}

}  // namespace

double positiveSetting(const char* name, double fallback, double max) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (end == text || *end != '\0' || std::isnan(value) || !(value > 0.0)) {
    warnOnce(name, text);
    return fallback;
  }
  return value < max ? value : max;
}

}  // namespace zav::platform
