// Numeric settings from the environment, under one rule for every program:
// unset or empty gives the default; a value that is not a positive number is
// ignored with one line on standard error ("<program>: ignoring NAME=VALUE
// (not a positive number)"), said once per setting and process; a number
// above the setting's maximum counts as the maximum ("for ever" where the
// setting is a time). Fractions are allowed.
#pragma once

namespace zav::platform {

// The value of `name`, or `fallback` as above. REQUIRES: max > 0.
double positiveSetting(const char* name, double fallback, double max);

}  // namespace zav::platform
