// The installer's string table (identifiers 900 to 954): every text the
// windows, message boxes and the install log show. Both the engine and the
// front ends take their texts from here, so the two never drift apart.
#pragma once

#include <initializer_list>
#include <string>

namespace zav::install {

// The text of string `id`; "" for an identifier the table does not hold.
const char* installString(int id);

// Replaces each "%s" of `pattern` in turn by the next of `args` and "%%" by
// "%"; every other "%" (and a "%s" with no argument left) stays literal.
// Never a printf format, so texts from scripts are safe to pass.
std::string formatText(const std::string& pattern, std::initializer_list<std::string> args);

// String 909 ("%d%% Done") with `percent`.
std::string percentText(int percent);

}  // namespace zav::install
