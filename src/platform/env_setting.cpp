// Numeric settings from the environment.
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

// One warning per name and value: settings read again and again (the time
// scale is read at every wait) do not repeat it.
void warnOnce(const char* name, const char* value, const char* what) {
  static std::mutex lock;
  static std::set<std::string> warned;
  std::lock_guard<std::mutex> guard(lock);
  if (!warned.insert(std::string(name) + "=" + value).second) return;
  std::fprintf(stderr, "%s: ignoring %s=%s (not %s)\n", program_invocation_short_name, name, value, what);
}

}  // namespace

std::optional<double> numberFromEnvironment(const char* name, double max, AboveMax above,
                                            const char* what) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  char* end = nullptr;
  const double number = std::strtod(value, &end);
  const bool parsed = end != value && *end == '\0' && !std::isnan(number) && number > 0.0;
  if (parsed && number <= max) return number;
  if (parsed && above == AboveMax::kClamp) return max;
  warnOnce(name, value, what);
  return std::nullopt;
}

std::optional<double> secondsFromEnvironment(const char* name, double max, AboveMax above) {
  return numberFromEnvironment(name, max, above, "a number of seconds");
}

// std::chrono::ceil rather than std::ceil: the relay client and the kernel
// library need nothing else of libm, and not loading it is part of their start.
std::chrono::milliseconds secondsToMillis(double seconds) {
  return std::chrono::ceil<std::chrono::milliseconds>(std::chrono::duration<double>(seconds));
}

}  // namespace zav::platform
