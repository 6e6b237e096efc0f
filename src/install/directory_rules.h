// The validation rules of the directories dialog as plain functions: what
// the To and From fields may hold, and which message answers a bad value.
// They look at the drive map and the file system only through the
// callbacks they are given, so the rules are tested without either.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zav::install {

// How a drive names its files: short 8.3 names, or long names (HPFS).
enum class NameKind { Short, Long };

// The kind of drive `letter` (upper case), or nullopt when the drive map has
// no such drive.
using DriveKindLookup = std::function<std::optional<NameKind>(char letter)>;

// The outcome of one field's check. When `ok`, `value` is the accepted text
// (To without a trailing "\", From with one); otherwise `message` and
// `title` name the warning box (string table ids) and the field gets its
// previous value back.
struct FieldCheck {
  bool ok = false;
  std::string value;
  int message = 0;
  int title = 0;
};

// True when `path` ("X:" or "X:\a\b", no trailing "\") is a valid directory
// name on a drive of `kind`. Components "." and "..", empty components and
// "/" are never valid: the field names one directory below the drive's root.
bool validPathName(std::string_view path, NameKind kind);

// Checks the To field (rules for emptiness, the drive, the name). `previous`
// is the value the dialog opened with (no trailing "\").
FieldCheck checkToDirectory(std::string_view entered, std::string_view previous,
                            const DriveKindLookup& driveKind);

// Checks the From field. `hasScript(dir)` says whether `dir` (ending in "\")
// holds "instnew.ini" or "install.ini".
FieldCheck checkFromDirectory(std::string_view entered, std::string_view previous,
                              const std::function<bool(const std::string&)>& hasScript);

// Case-insensitive equality of two texts (ASCII).
bool sameText(std::string_view a, std::string_view b);

}  // namespace zav::install
