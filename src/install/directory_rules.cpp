/*
 * Checks the directories dialog's To and From fields and carries out one press of OK over them.
 * Paths are legacy "X:\a\b" texts: validPathName checks each component against short 8.3 or
 * long-name rules, and the two field checks turn an entry into a FieldCheck. pressDirectoriesOk
 * checks To first, creating a missing To after confirmation, then From, and updates
 * DirectoriesState only as each value is accepted. directoryAccess binds the callbacks to a
 * DriveMap: stat and mkdir act on the Linux path of each legacy path.
 */
#include "install/directory_rules.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>

#include "install/drive_map.h"
#include "install/strings.h"
#include "platform/syscalls.h"

namespace zav::install {
namespace {

// From each component on, the rest of a long-name path is at most this long.
constexpr size_t kLongPathRest = 254;

std::string cutTrailingBackslash(std::string_view text) {
  // Only one trailing "\" is cut: "C:\A\\" gives "C:\A\", and "C:\" gives "C:".
  if (text.size() > 0 && text.back() == '\\') text.remove_suffix(1);
  return std::string(text);
}

std::string withTrailingBackslash(std::string_view text) {
  std::string out(text);
  if (out.empty() || out.back() != '\\') out += '\\';
  return out;
}

bool hasDrivePrefix(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' &&
         std::isalpha(static_cast<unsigned char>(path[0]));
}

char driveLetter(std::string_view path) {
  return static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
}

bool validShortComponent(std::string_view name) {
  // Blanks and wildcards are refused. Then 1 to 8 characters, an optional single dot and at most 3
  // more: "README.TXT" passes, while "A.B.C", ".PROFILE" and "LONGNAME1.X" fail.
  if (name.find_first_of(" *?") != std::string_view::npos) return false;
  const size_t dot = name.find('.');
  if (dot == std::string_view::npos) return name.size() <= 8;
  if (name.find('.', dot + 1) != std::string_view::npos) return false;
  return dot >= 1 && dot <= 8 && name.size() - dot - 1 <= 3;
}

bool validLongComponent(std::string_view name) {
  return name.find_first_of("*?") == std::string_view::npos;
}

FieldCheck fail(int message, int title) {
  FieldCheck check;
  check.message = message;
  check.title = title;
  return check;
}

}  // namespace

bool sameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

bool validPathName(std::string_view path, NameKind kind) {
  if (!hasDrivePrefix(path)) return false;
  std::string_view rest = path.substr(2);
  // "C:" and "C:\" name the drive's root and pass without any component check.
  if (rest.empty() || rest == "\\") return true;
  if (rest.front() != '\\') return false;  // "C:dir" depends on a current directory
  size_t start = 3;                        // first character after "X:\"
  // A trailing "\" leaves an empty last component, which fails: "C:\A\" is invalid, "C:\A" is
  // valid.
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view name = path.substr(start, end - start);
    if (name.empty() || name == "." || name == ".." ||
        name.find('/') != std::string_view::npos)
      return false;
    for (char c : name) {
      if (static_cast<unsigned char>(c) < 0x20) return false;
    }
    if (kind == NameKind::Long) {
      // "C:\" followed by a 255-character name fails, since the rest from that component on is 255
      // > 254.
      if (!validLongComponent(name) || path.size() - start > kLongPathRest) return false;
    } else if (!validShortComponent(name)) {
      return false;
    }
    start = end + 1;
  }
  return true;
}

FieldCheck checkToDirectory(std::string_view entered, std::string_view previous,
                            const DriveKindLookup& driveKind) {
  if (entered.empty()) return fail(str::kToInvalid, str::kToTitle);
  const std::string to = cutTrailingBackslash(entered);
  const bool unchanged = sameText(to, cutTrailingBackslash(previous));
  std::optional<NameKind> kind;
  if (hasDrivePrefix(to)) kind = driveKind(driveLetter(to));
  // An entry with no known drive gets kToBadDrive when it differs from the opening value. When it
  // equals that value, it falls through and gets kToInvalid on the next line.
  if (!unchanged && !kind) return fail(str::kToBadDrive, str::kToTitle);
  if (!kind || !validPathName(to, *kind)) return fail(str::kToInvalid, str::kToTitle);
  FieldCheck check;
  check.ok = true;
  check.value = to;
  return check;
}

FieldCheck checkFromDirectory(std::string_view entered, std::string_view previous,
                              const std::function<bool(const std::string&)>& hasScript) {
  if (entered.empty()) return fail(str::kFromEmpty, str::kFromTitle);
  const std::string from = withTrailingBackslash(entered);
  // The script test is skipped when the entry matches the opening value regardless of case and
  // trailing "\", so "a:" equals a previous "A:\".
  if (!sameText(from, withTrailingBackslash(previous)) && !hasScript(from))
    return fail(str::kFromNoScript, str::kFromTitle);
  FieldCheck check;
  check.ok = true;
  check.value = from;
  return check;
}

namespace {

bool isDirectoryOn(const DriveMap& drives, const std::string& legacy) {
  auto host = drives.toHost(legacy);
  struct stat st{};
  return host.ok() && platform::sys().stat(host->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isFileOn(const DriveMap& drives, const std::string& legacy) {
  auto host = drives.toHost(legacy);
  struct stat st{};
  return host.ok() && platform::sys().stat(host->c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Creates every level of `legacy` ("C:\A\B") in turn; a level that exists is
// passed over.
bool createLevelsOn(const DriveMap& drives, const std::string& legacy) {
  // The search for "\" starts past "X:\", so the first level is "C:\A". The loop ends with the
  // full path, which must then be a directory.
  for (size_t at = legacy.find('\\', 3);; at = legacy.find('\\', at + 1)) {
    const std::string level = legacy.substr(0, at);
    if (!isDirectoryOn(drives, level)) {
      auto host = drives.toHost(level);
      // A mkdir that fails with EEXIST is not treated as an error here; the final isDirectoryOn
      // check decides whether the path became a directory.
      if (!host.ok() || (platform::sys().mkdir(host->c_str(), 0777) != 0 && errno != EEXIST))
        return false;
    }
    if (at == std::string::npos) return isDirectoryOn(drives, legacy);
  }
}

}  // namespace

DirectoryAccess directoryAccess(const DriveMap& drives) {
  DirectoryAccess access;
  access.driveKind = [&drives](char letter) -> std::optional<NameKind> {
    if (!drives.has(letter)) return std::nullopt;
    return drives.isHpfs(letter) ? NameKind::Long : NameKind::Short;
  };
  access.hasScript = [&drives](const std::string& dir) {
    // Looks for the lower-case script names, instnew.ini first; either one makes the directory
    // acceptable.
    return isFileOn(drives, dir + "instnew.ini") || isFileOn(drives, dir + "install.ini");
  };
  access.directoryExists = [&drives](const std::string& dir) { return isDirectoryOn(drives, dir); };
  access.createDirectory = [&drives](const std::string& dir) { return createLevelsOn(drives, dir); };
  return access;
}

OkOutcome pressDirectoriesOk(const std::string& from_text, const std::string& to_text,
                             DirectoriesState& state, const DirectoryAccess& access,
                             const DirectoriesBoxes& boxes) {
  const FieldCheck to = checkToDirectory(to_text, state.previous_to, access.driveKind);
  if (!to.ok) {
    // The message's argument is previous_to, the value the field gets back.
    boxes.warn(formatText(installString(to.message), {state.previous_to}), to.title);
    return OkOutcome::kToRestored;
  }
  if (!access.directoryExists(to.value)) {
    // A refused or failed creation returns kStays with the state unchanged, so both fields keep
    // what was typed.
    if (!boxes.confirmCreate(to.value)) return OkOutcome::kStays;
    if (!access.createDirectory(to.value)) {
      boxes.warn(installString(str::kCannotCreate) + to.value, str::kToTitle);
      return OkOutcome::kStays;
    }
  }
  // previous_to is updated before From is checked, so after a From failure the next press compares
  // To against the value just accepted.
  state.previous_to = to.value;
  const FieldCheck from = checkFromDirectory(from_text, state.previous_from, access.hasScript);
  if (!from.ok) {
    // Only the no-script message takes two arguments: the typed From text and the value the field
    // falls back to.
    const std::string text = from.message == str::kFromNoScript
                                 ? formatText(installString(str::kFromNoScript), {from_text, state.previous_from})
                                 : formatText(installString(from.message), {state.previous_from});
    boxes.warn(text, from.title);
    return OkOutcome::kFromRestored;
  }
  state.previous_from = from.value;
  state.from = from.value;
  state.to = to.value;
  return OkOutcome::kAccepted;
}

}  // namespace zav::install
