// IniFile: a settings file of sections and keys ("[section]", "key = value",
// ';' or '#' comment lines), read once into memory. Section and key names
// are case-insensitive; values are trimmed; a later duplicate wins. Lines
// that are none of these are skipped, as profile readers do.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zavsvc {

class IniFile {
 public:
  static IniFile parse(std::string_view text);
  // nullopt when the file cannot be read.
  static std::optional<IniFile> load(const std::string& path);

  std::optional<std::string> get(std::string_view section, std::string_view key) const;
  // The value as a decimal integer (sign and leading blanks allowed, nothing
  // after the digits but blanks); `fallback` when missing, not a number, or
  // outside [low, high].
  int getInt(std::string_view section, std::string_view key, int fallback, int low, int high) const;

 private:
  std::map<std::string, std::string> values_;  // "section\nkey", lower-case
};

}  // namespace zavsvc
