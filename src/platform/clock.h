// Local date and time with hundredths, and the ZAV_TIME_SCALE divisor that
// shortens start-up delays and retry waits so tests need not wait minutes.
#pragma once

#include <chrono>

namespace zav::platform {

struct LocalDateTime {
  int year = 0;        // e.g. 2026
  int month = 0;       // 1..12
  int day = 0;         // 1..31
  int hour = 0;        // 0..23
  int minute = 0;      // 0..59
  int second = 0;      // 0..60 (leap second)
  int hundredths = 0;  // 0..99
  int weekday = 0;     // 0 = Sunday
  int utc_offset_minutes = 0;  // east of UTC
};

LocalDateTime localDateTime();
LocalDateTime toLocalDateTime(std::chrono::system_clock::time_point when);

// The divisor from $ZAV_TIME_SCALE: a positive number (fractions allowed),
// 1 when unset or not a positive number. Read on every call.
double timeScale();

// The longest wait we ever make: a hundred years.
inline constexpr std::chrono::milliseconds kLongestWait{100LL * 366 * 24 * 3600 * 1000};

// `duration` divided by timeScale(), at most kLongestWait (never negative).
std::chrono::milliseconds scaled(std::chrono::milliseconds duration);

// Sleeps for scaled(duration) through the system-call table.
void scaledSleep(std::chrono::milliseconds duration);

// The largest wait a poll(2) time-out is given here (about twelve days);
// waits longer than that are made in slices.
inline constexpr std::chrono::milliseconds kLongestPoll{1 << 30};

// `left` as a poll(2) time-out: whole milliseconds, rounded up (a wait never
// ends just before its deadline), 0 when nothing is left, at most `cap` and
// never more than kLongestPoll.
int pollTimeout(std::chrono::steady_clock::duration left, std::chrono::milliseconds cap = kLongestPoll);

// The time left until `deadline` as a poll(2) time-out (see pollTimeout).
int millisUntil(std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds cap = kLongestPoll);

}  // namespace zav::platform
