/*
 * Converts wall-clock instants to local calendar fields and turns durations and deadlines into
 * bounded waits. scaled() divides by the ZAV_TIME_SCALE divisor and saturates at kLongestWait;
 * pollTimeout() and millisUntil() turn the time left into a poll(2) millisecond count.
 */
#include "platform/clock.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "platform/env_setting.h"
#include "platform/syscalls.h"

namespace zav::platform {

LocalDateTime toLocalDateTime(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  auto since = when.time_since_epoch();
  // floor keeps the sub-second remainder non-negative even before the epoch, so hundredths stays
  // within 0..99; 1234 ms past a second gives 23.
  auto secs = floor<seconds>(since);
  time_t t = static_cast<time_t>(secs.count());
  struct tm tm {};
  localtime_r(&t, &tm);
  LocalDateTime d;
  d.year = tm.tm_year + 1900;
  d.month = tm.tm_mon + 1;
  d.day = tm.tm_mday;
  d.hour = tm.tm_hour;
  d.minute = tm.tm_min;
  d.second = tm.tm_sec;
  d.hundredths = static_cast<int>(duration_cast<milliseconds>(since - secs).count() / 10);
  d.weekday = tm.tm_wday;
  d.utc_offset_minutes = static_cast<int>(tm.tm_gmtoff / 60);
  return d;
}

LocalDateTime localDateTime() { return toLocalDateTime(std::chrono::system_clock::now()); }

double timeScale() {
  // With the largest double as the maximum and kRefuse, any positive finite value is used;
  // anything else yields 1.0.
  return numberFromEnvironment("ZAV_TIME_SCALE", std::numeric_limits<double>::max(), AboveMax::kRefuse,
                               "a positive number")
      .value_or(1.0);
}

std::chrono::milliseconds scaled(std::chrono::milliseconds duration) {
  // Saturated: any longer wait is "for ever" to us, and every clock in
  // nanoseconds can still add it without overflowing.
  const double ms = static_cast<double>(duration.count()) / timeScale();
  // Zero and negative durations give 0. At scale 10, 500 ms gives 50; at scale 0.5 it gives 1000.
  if (!(ms > 0)) return std::chrono::milliseconds(0);
  return ms >= static_cast<double>(kLongestWait.count()) ? kLongestWait
                                                         : std::chrono::milliseconds(static_cast<long long>(ms));
}

void scaledSleep(std::chrono::milliseconds duration) {
  auto d = scaled(duration);
  if (d.count() > 0) sys().sleep(d);
}

int pollTimeout(std::chrono::steady_clock::duration left, std::chrono::milliseconds cap) {
  const auto limit = std::clamp(cap, std::chrono::milliseconds(0), kLongestPoll);
  // Compared before rounding: a century left must not overflow the rounding.
  if (left >= limit) return static_cast<int>(limit.count());
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left);
  // Rounding up means 1.2 ms left gives 2, and a deadline already past gives 0.
  return ms.count() <= 0 ? 0 : static_cast<int>(ms.count());
}

int millisUntil(std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds cap) {
  return pollTimeout(deadline - std::chrono::steady_clock::now(), cap);
}

}  // namespace zav::platform
