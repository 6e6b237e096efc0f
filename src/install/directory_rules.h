// The validation rules of the directories dialog as plain functions: what
// the To and From fields may hold, which message answers a bad value, and
// what a press of OK does. The rules look at the drive map and the file
// system only through the callbacks they are given (directoryAccess() binds
// them to a drive map), so they are tested without either.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zav::install {

class DriveMap;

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

// What the directories dialog needs to know about the machine.
struct DirectoryAccess {
  DriveKindLookup driveKind;
  std::function<bool(const std::string& dir)> hasScript;        // dir ends in "\"
  std::function<bool(const std::string& dir)> directoryExists;  // no trailing "\"
  std::function<bool(const std::string& dir)> createDirectory;  // every level
};

// The drive map's answers (letters, kinds, files and directories under its
// roots). Borrowed: `drives` outlives the result.
DirectoryAccess directoryAccess(const DriveMap& drives);

// The boxes a press of OK may show, whatever the front end.
struct DirectoriesBoxes {
  // A warning box with OK: `text` titled with string `title`.
  std::function<void(const std::string& text, int title)> warn;
  // The 926 question (OK and Cancel) for `dir`: true on OK.
  std::function<bool(const std::string& dir)> confirmCreate;
};

// The dialog's fields as a press of OK leaves them: the previous values it
// opened with (updated as values are accepted) and, once accepted, the new
// directories.
struct DirectoriesState {
  std::string previous_from, previous_to;
  std::string from, to;
};

enum class OkOutcome {
  kAccepted,      // state.from and state.to hold the accepted directories
  kToRestored,    // a To error was shown: the field gets previous_to back
  kFromRestored,  // a From error was shown: the field gets previous_from back
  kStays,         // the 926 question was cancelled, or the directory could not be made
};

// One press of OK in the directories dialog, in the window's or line mode:
// To first (924, 928), a missing To created after the 926 question (942 when
// that fails), then From (901, 903).
OkOutcome pressDirectoriesOk(const std::string& from_text, const std::string& to_text,
                             DirectoriesState& state, const DirectoryAccess& access,
                             const DirectoriesBoxes& boxes);

}  // namespace zav::install
