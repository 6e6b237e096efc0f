// Numeric settings from the environment: one rule and one message for all.
//
// A setting is a decimal number (fractions and exponents allowed) greater
// than 0. Unset or empty means "not set". Anything else that is not such a
// number, or is above the setting's largest value when that is refused, is
// ignored with one line on standard error,
//   "<program>: ignoring NAME=value (not <what>)"
// given once per name and value, and the caller keeps its default.
#pragma once

#include <chrono>
#include <optional>

namespace zav::platform {

// What a value above the setting's largest means.
enum class AboveMax {
  kRefuse,  // ignored with the message
  kClamp,   // taken as the largest ("for ever" for a time limit)
};

// The setting `name` if set to a number in (0, max] (or above, clamped).
// `what` completes the message: "a number of seconds", "a positive number".
std::optional<double> numberFromEnvironment(const char* name, double max, AboveMax above,
                                            const char* what);

// A number of seconds: numberFromEnvironment(name, max, above, "a number of seconds").
std::optional<double> secondsFromEnvironment(const char* name, double max,
                                             AboveMax above = AboveMax::kRefuse);

// Seconds as milliseconds, rounded up so that a short positive time never becomes 0.
std::chrono::milliseconds secondsToMillis(double seconds);

}  // namespace zav::platform
