// zavh_startup_delay.h - the start-up delay argument of the agent programs
// (the workstation agent and the service build read it alike).
#pragma once

#include <climits>

// The delay in minutes: the argument's leading decimal digits after blanks
// and an optional '+' (as atoi reads them, but saturating at INT_MAX instead
// of overflowing); 0 for none, a negative number or no digits.
inline long long zavStartupDelayMinutes(const char* arg) {
  if (arg == nullptr) return 0;
  while (*arg == ' ' || *arg == '\t') ++arg;
  if (*arg == '-') return 0;
  if (*arg == '+') ++arg;
  long long minutes = 0;
  for (; *arg >= '0' && *arg <= '9'; ++arg) {
    minutes = minutes * 10 + (*arg - '0');
    if (minutes > INT_MAX) return INT_MAX;
  }
  return minutes;
}
